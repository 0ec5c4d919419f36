// Page bitmaps for printing. A page is rendered once, straight at the size
// it is drawn at, in bands: one display list per page, the bands rendered
// from it on several threads and handed over one at a time in order, so that
// no bitmap of the whole page is ever needed. Grey jobs get the exact BT.601
// luma of the RGB drawing (a page drawn only in greys is drawn in grey at
// once, which gives the same pixels). A PrintDocument belongs to the thread
// that opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace orvik {

// 8-bit samples, `channels` 3 (R, G, B) or 1 (grey), rows without padding.
struct PrintBitmap {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> samples; // width × height × channels
};

// ITU-R BT.601 luma (0.299 R + 0.587 G + 0.114 B, rounded) of every pixel;
// reuses the samples' storage. A grey bitmap is returned unchanged.
PrintBitmap to_grey(PrintBitmap bitmap);

struct PixelSize {
    int width = 0;
    int height = 0;
};

// The order bands reach the device in: rows from the top, or columns from
// the right (a landscape side, which a printer feeds turned a quarter so
// that the page's right edge comes first).
enum class BandOrder { top_to_bottom, right_to_left };

struct BandPlan {
    PixelSize size; // the page's bitmap, both at least 1
    bool grey = false;
    BandOrder order = BandOrder::top_to_bottom;
    // Rendering threads: 1 draws the bands on the calling thread, between
    // the sink's calls; more are helpers that draw ahead while the sink
    // takes the bands. 0 leaves it to the page: several helpers (as the
    // machine offers, up to a few) for a page that draws images, else one.
    int threads = 0;
};

// One band of a page's bitmap, borrowed for the duration of the call that
// receives it: its place in the page's bitmap and its samples.
struct PrintBand {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int channels = 3;
    std::size_t stride = 0;
    const std::uint8_t* samples = nullptr;
};

using BandSink = std::function<void(const PrintBand& band)>;

class PrintDocument {
  public:
    // Errors are MupdfError (or WorkStopped when memory runs out).
    explicit PrintDocument(const std::filesystem::path& pdf_path);
    ~PrintDocument();
    PrintDocument(const PrintDocument&) = delete;
    PrintDocument& operator=(const PrintDocument&) = delete;

    int page_count() const;

    // The size of the page's bitmap rendered at `dpi` in both directions
    // (its displayed bounds scaled and rounded out to whole pixels).
    PixelSize page_pixels(int page_index, int dpi) const;

    // The page rendered stretched to exactly plan.size, band after band in
    // plan.order, each handed to `sink` on the calling thread. The bands tile
    // the bitmap without gaps or overlaps. An error of the sink or of
    // rendering stops the page and passes to the caller.
    void render_page(int page_index, const BandPlan& plan, const BandSink& sink) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvik
