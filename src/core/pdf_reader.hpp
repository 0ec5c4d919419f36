// Read-only access to a PDF for page counts, previews and printing, on the
// engine's thread-safe MuPDF contexts. A PdfReader belongs to the thread that
// opened it. Errors are orvik::MupdfError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvik {

struct PageSize {
    double width;  // points, as displayed (rotation applied)
    double height; // points
};

// 8-bit RGB samples without alpha, row after row, no padding.
struct RgbBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples; // width × height × 3
};

class PdfReader {
  public:
    explicit PdfReader(const std::filesystem::path& pdf_path);
    ~PdfReader();
    PdfReader(const PdfReader&) = delete;
    PdfReader& operator=(const PdfReader&) = delete;

    int page_count() const;
    PageSize page_size(int page_index) const;
    // The page rendered at `zoom` pixels per point in both directions.
    RgbBitmap render_rgb(int page_index, double zoom) const;
    // The same bitmap drawn straight into memory the caller owns:
    // `storage(width, height)` is called once, before drawing, and returns room
    // for width × height × 3 bytes that stays valid until this call returns.
    void render_rgb_into(int page_index, double zoom,
                         const std::function<std::uint8_t*(int width, int height)>& storage) const;
    // The same, encoded as PNG.
    std::string render_png(int page_index, double zoom) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Convenience: open, count, close.
int pdf_page_count(const std::filesystem::path& pdf_path);

} // namespace orvik
