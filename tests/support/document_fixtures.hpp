// Small inputs for the document tests, made in the test itself: PDFs of a
// given page count and size (optionally padded to an exact byte size), PNG
// images, and multipart bodies that can be streamed without holding them.
#pragma once

#include "support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

struct PdfShape {
    int pages = 1;
    double width = 595.0; // points
    double height = 842.0;
    // When set, an unreferenced stream object pads the file to exactly this size.
    std::optional<std::int64_t> exact_size = std::nullopt;
};

// A valid PDF as bytes: each page shows a filled rectangle.
std::string pdf_bytes(const PdfShape& shape = {});
// A PDF whose objects, in order from 1, are `objects` (object 1 the
// catalog), with a valid xref table.
std::string pdf_of_objects(const std::vector<std::string>& objects);
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// A PNG of a one-page PDF rendered through MuPDF.
std::string png_bytes(int width_points = 40, int height_points = 30);

// Width and height from a PNG's header.
struct PngSize {
    int width = 0;
    int height = 0;
};
PngSize png_size(const std::string& png);

// Files and folders directly inside `folder` (none when it does not exist).
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder);
// What this process's temporary folder holds besides its owner lock.
std::vector<std::filesystem::path> leftover_temporaries();

// One part of a multipart/form-data body. File content is either `content`
// or `generated_size` bytes of a repeating pattern produced while sending.
struct FormItem {
    std::string name;
    std::optional<std::string> filename; // absent: a text field
    std::string content;
    std::optional<std::int64_t> generated_size;
    std::string prefix; // first bytes of generated content
    // When set, the content is streamed from this file instead.
    std::optional<std::filesystem::path> source_file;
};

class MultipartBody {
  public:
    explicit MultipartBody(std::vector<FormItem> items);
    std::string content_type() const;
    std::int64_t size() const;
    // Writes bytes [offset, offset + length) through `sink`.
    void produce(std::int64_t offset, std::int64_t length,
                 const std::function<void(const char*, std::size_t)>& sink) const;
    std::string whole() const;

  private:
    struct Segment {
        std::string literal;
        std::int64_t generated = 0;
        std::string prefix;
        std::filesystem::path file;
    };
    std::string boundary_;
    std::vector<Segment> segments_;
};

} // namespace orvik::testing
