/*
 * Builds PDF, PNG and multipart/form-data inputs in code, and reads or lists files so that tests
 * can check results. A PDF starts as a list of object bodies that pdf_of_objects numbers and
 * indexes; pdf_bytes rebuilds the list with another filler length until the file has the requested
 * size. PNGs come from rendering such a PDF. A multipart body is laid out once as a sequence of
 * segments, and size and produce then walk that same sequence, so the two must agree on how long a
 * segment is.
 */
#include "support/document_fixtures.hpp"

#include "common/random.hpp"
#include "core/pdf_reader.hpp"
#include "core/temporary_files.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvik::testing {

namespace fs = std::filesystem;

namespace {

// An object's number is its place in the vector plus one, so the references written here depend on
// the order of the push_back calls: 1 is the catalog, 2 the page tree, and page p (from 0) takes 3
// + 2p with its content stream at 4 + 2p. Two pages give Kids 3 and 5 and streams 4 and 6. A
// negative padding leaves the filler object out, while zero still adds one with an empty stream.
std::string pdf_without_padding(const PdfShape& shape, std::int64_t padding) {
    std::vector<std::string> objects;
    std::ostringstream kids;
    const int first_page = 3;
    for (int page = 0; page < shape.pages; ++page) {
        kids << (first_page + 2 * page) << " 0 R ";
    }
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids.str() + "] /Count " +
                      std::to_string(shape.pages) + " >>");
    for (int page = 0; page < shape.pages; ++page) {
        // The grey level follows the page index, so index 3 is filled with 0.3 and index 10 looks
        // like index 0 again. The content is built before its object because Length must state its
        // byte count.
        std::ostringstream content;
        content << "0." << (page % 10) << " g 20 20 " << shape.width / 2 << " " << shape.height / 2
                << " re f";
        std::ostringstream page_object;
        page_object << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << shape.width << " "
                    << shape.height << "] /Contents " << (first_page + 2 * page + 1) << " 0 R >>";
        objects.push_back(page_object.str());
        objects.push_back("<< /Length " + std::to_string(content.str().size()) + " >>\nstream\n" +
                          content.str() + "\nendstream");
    }
    // Coming last, the filler changes no other object's number or offset and moves just the xref
    // table behind it.
    if (padding >= 0) {
        objects.push_back("<< /Length " + std::to_string(padding) + " >>\nstream\n" +
                          std::string(static_cast<std::size_t>(padding), 'x') + "\nendstream");
    }
    return pdf_of_objects(objects);
}

} // namespace

std::string pdf_of_objects(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t index = 0; index < objects.size(); ++index) {
        // The xref table needs the byte where the object's own "N 0 obj" line starts, so the
        // offset is taken before appending. The first is 9, the length of the header line.
        offsets.push_back(out.size());
        out += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Entry 0 heads the list of free objects, which is why the counts here and in Size are one
    // more than the number of objects.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        // The format fixes an xref entry at 20 bytes, and the space before the newline is part of
        // that: offset 9 becomes 0000000009 00000 n, a space and a newline.
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// With exact_size set, the filler object is there even if its stream ends up empty. The smallest
// reachable size is therefore that of the PDF with zero padding, and a smaller request throws
// invalid_argument.
std::string pdf_bytes(const PdfShape& shape) {
    if (!shape.exact_size) {
        return pdf_without_padding(shape, -1);
    }
    // The padding's length changes the digits of later offsets; converge.
    std::int64_t padding = 0;
    // A longer filler also lengthens the printed Length and startxref numbers, so the first
    // correction can overshoot. If 2000 bytes are wanted and the empty filler gives 900, padding
    // becomes 1100, Length grows from one digit to four, startxref from three to four, and the
    // result is 2004; the next round takes 4 off and hits 2000. A size next to such a digit change
    // can be out of reach, and the limit on rounds turns that into an exception.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string candidate = pdf_without_padding(shape, padding);
        const auto size = static_cast<std::int64_t>(candidate.size());
        if (size == *shape.exact_size) {
            return candidate;
        }
        padding += *shape.exact_size - size;
        if (padding < 0) {
            throw std::invalid_argument("exact_size too small for the PDF");
        }
    }
    throw std::runtime_error("could not pad the PDF to its exact size");
}

// Replaces what the file held before. Missing parent folders are not created: the open fails, the
// write then fails too, and the check below throws.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string png_bytes(int width_points, int height_points) {
    // PdfReader is given a path, so the PDF has to go through a file. The reader is a temporary
    // that is gone before dir is destroyed.
    const TempDir dir;
    const fs::path pdf = dir.path() / "image.pdf";
    write_file(pdf, pdf_bytes({1, static_cast<double>(width_points),
                               static_cast<double>(height_points), std::nullopt}));
    return PdfReader(pdf).render_png(0, 1.0);
}

// Reads fixed positions: after the 8-byte signature and the 8 bytes of chunk length and type, the
// width is at 16 and the height at 20, so 24 bytes are enough. Shorter input or input without the
// letters PNG after the first byte gives 0 by 0.
PngSize png_size(const std::string& png) {
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) {
        return {};
    }
    // The casts keep bytes of 0x80 and above from turning negative and filling the higher bits.
    // Bytes 00 00 02 53 give 2 * 256 + 83 = 595.
    auto big_endian = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    return {static_cast<int>(big_endian(16)), static_cast<int>(big_endian(20))};
}

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an end iterator and so an empty
    // list. The order of entries is unspecified, so sort before comparing lists.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        entries.push_back(entry.path());
    }
    return entries;
}

std::vector<fs::path> leftover_temporaries() {
    std::vector<fs::path> entries = entries_of(process_temp_folder());
    // The whole name must match, so a file called x.owner still counts as left over.
    std::erase_if(entries, [](const fs::path& entry) { return entry.filename() == ".owner"; });
    return entries;
}

// Turns the items into segments in sending order. A source_file wins over generated_size, which
// wins over content. File and generated items become three segments (header, payload, line end) so
// that the payload need not be in memory; a content item is one literal.
MultipartBody::MultipartBody(std::vector<FormItem> items)
    : boundary_("----orvik-test-" + new_uuid4()) {
    for (const FormItem& item : items) {
        std::string header =
            "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
        if (item.filename) {
            header +=
                "; filename=\"" + *item.filename + "\"\r\nContent-Type: application/octet-stream";
        }
        header += "\r\n\r\n";
        if (item.source_file) {
            // The file's length is fixed here and its bytes are read later, in produce. The file
            // must stay in place and keep at least this length until then; file_size throws if it
            // is missing now.
            segments_.push_back({header, 0, {}, {}});
            segments_.push_back({{},
                                 static_cast<std::int64_t>(fs::file_size(*item.source_file)),
                                 {},
                                 *item.source_file});
            segments_.push_back({"\r\n", 0, {}, {}});
        } else if (item.generated_size) {
            segments_.push_back({header, 0, {}, {}});
            segments_.push_back({{}, *item.generated_size, item.prefix, {}});
            segments_.push_back({"\r\n", 0, {}, {}});
        } else {
            segments_.push_back({header + item.content + "\r\n", 0, {}, {}});
        }
    }
    // The closing delimiter has two more dashes at its end. With no items it is the entire body.
    segments_.push_back({"--" + boundary_ + "--\r\n", 0, {}, {}});
}

std::string MultipartBody::content_type() const {
    return "multipart/form-data; boundary=" + boundary_;
}

// Computed from the segments without producing a byte. A header of 120 bytes with 5000 generated
// bytes and its line end counts 5122. An empty source file has generated 0 and an empty literal,
// so it adds nothing.
std::int64_t MultipartBody::size() const {
    std::int64_t total = 0;
    for (const Segment& segment : segments_) {
        total += segment.generated > 0 ? segment.generated
                                       : static_cast<std::int64_t>(segment.literal.size());
    }
    return total;
}

// The bytes depend on their position in the body alone, so ranges asked for separately join into
// the same body as one large request. The sink may be called many times per request, and a range
// reaching past the end is cut there without an error.
void MultipartBody::produce(std::int64_t offset, std::int64_t length,
                            const std::function<void(const char*, std::size_t)>& sink) const {
    // Built once and shared by later calls. As 65536 is not a multiple of 26, the alphabet breaks
    // at the block's end: p is followed by a.
    static const std::string pattern = [] {
        std::string bytes(65536, '\0');
        for (std::size_t index = 0; index < bytes.size(); ++index) {
            bytes[index] = static_cast<char>('a' + index % 26);
        }
        return bytes;
    }();
    std::int64_t start = 0;
    for (const Segment& segment : segments_) {
        const std::int64_t segment_size = segment.generated > 0
                                              ? segment.generated
                                              : static_cast<std::int64_t>(segment.literal.size());
        // The overlap of the request with this segment, in body positions. For a segment at 100 to
        // 150 and a request for 100 bytes from 120, it is 120 to 150, and inside starts at 20.
        // Without an overlap, from is not below to and the loop is skipped.
        const std::int64_t from = std::max(offset, start);
        const std::int64_t to = std::min(offset + length, start + segment_size);
        for (std::int64_t at = from; at < to;) {
            const std::int64_t inside = at - start;
            std::int64_t count = to - at;
            if (!segment.file.empty()) {
                std::ifstream file(segment.file, std::ios::binary);
                file.seekg(inside);
                // At most 1 MiB is held at a time. A short read is passed on and the loop
                // continues behind it; reading nothing means the file has shrunk or cannot be
                // read, and throwing keeps the loop from running forever.
                std::string piece(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 20)),
                                  '\0');
                file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
                count = static_cast<std::int64_t>(file.gcount());
                if (count <= 0) {
                    throw std::runtime_error("short read of " + segment.file.string());
                }
                sink(piece.data(), static_cast<std::size_t>(count));
            } else if (segment.generated == 0) {
                sink(segment.literal.data() + inside, static_cast<std::size_t>(count));
            } else if (inside < static_cast<std::int64_t>(segment.prefix.size())) {
                // Stops at the prefix's end so that the next round goes on with the pattern. A
                // prefix longer than the generated size is cut by count.
                count = std::min<std::int64_t>(
                    count, static_cast<std::int64_t>(segment.prefix.size()) - inside);
                sink(segment.prefix.data() + inside, static_cast<std::size_t>(count));
            } else {
                // The phase counts from the segment's start, prefix included, so after a 5-byte
                // prefix the pattern begins with f. At inside 70000 the phase is 4464 and at most
                // 61072 bytes go out before the block wraps.
                const auto phase = static_cast<std::size_t>(inside % 65536);
                count = std::min<std::int64_t>(count, static_cast<std::int64_t>(65536 - phase));
                sink(pattern.data() + phase, static_cast<std::size_t>(count));
            }
            at += count;
        }
        start += segment_size;
    }
}

// Holds the full body in memory, generated and file content included, so it suits small bodies.
std::string MultipartBody::whole() const {
    std::string body;
    produce(0, size(), [&](const char* data, std::size_t count) { body.append(data, count); });
    return body;
}

} // namespace orvik::testing
