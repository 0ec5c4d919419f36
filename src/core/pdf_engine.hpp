// The PDF imposition engine: stateless operations that turn a PDF (or an
// image) into a new PDF ready for printing. Every operation that writes a PDF
// creates its own uniquely named ".pdf" file in the system's temporary folder
// (std::filesystem::temp_directory_path, so TMPDIR is honoured) and hands its
// path to the caller, who owns and removes it. Inputs are never changed; on
// failure the operation's own output is removed before the error leaves.
//
// Geometry is in PDF points (1/72 inch), origin at a page's top-left corner,
// y growing downward.
//
// Errors: orvik::InvalidValueError (Arabic message) for refusals of the
// user's choices, orvik::NotFoundError for missing merge inputs, and
// orvik::MupdfError (a std::runtime_error, src/core/mupdf_error.hpp) for
// anything the PDF library reports; among them orvik::WorkStopped
// (core/work_bound.hpp) when the engine's memory budget refuses the work or
// the thread's work bound stops it between pages or inside a render. A PDF
// whose page tree claims more pages than the file has objects is refused as
// damaged (core/page_count.hpp).
//
// All operations may run at the same time on several threads, each call
// with its own files.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

struct FileInfo;

// mm × 72 ÷ 25.4, multiplied first.
double mm_to_points(double mm);

struct PaperSizePt {
    double width;
    double height;
};

// Portrait sizes in points of every paper of config::PAPER_SIZES_MM.
const std::map<std::string, PaperSizePt, std::less<>>& PAPER_SIZES_PT();

// Sheet (width, height) for a paper name (unknown names give A4) and an
// orientation ("landscape" swaps the sides; anything else is portrait).
PaperSizePt sheet_size(std::string_view paper_size, std::string_view orientation);

// scale ÷ 100, with 0 counting as 100, clamped to 0.1 … 5.0.
double scale_factor(int scale);

// Zero-based page indices named by a page-range text ("" means every page).
// Accepts Arabic-Indic and extended Arabic-Indic digits, the Arabic comma and
// en/em dashes. Throws InvalidValueError on a malformed part or a page
// outside 1 … page_count.
std::vector<int> selected_pages(int page_count, std::string_view value);

class PdfEngine {
  public:
    PdfEngine() = delete;

    // Keeps the selected pages in order; numbering_mode other than "off"
    // adds a 24-point strip under each page with its number from `start`.
    // Returns input_pdf itself when page_range is "" and mode is "off".
    static std::filesystem::path select_and_number(const std::filesystem::path& input_pdf,
                                                   std::string_view page_range,
                                                   std::string_view mode, int start);

    // Every page alone on a sheet, fitted into the sheet scaled about its centre.
    static std::filesystem::path apply_sheet_layout(const std::filesystem::path& input_pdf,
                                                    std::string_view paper_size = "A4",
                                                    std::string_view orientation = "portrait",
                                                    int scale = 100);

    // A one-page PDF with the image fitted and centred on the sheet. Accepts
    // BMP, GIF, JPEG, PNG, TIFF and WebP (see image_decoder.hpp).
    static std::filesystem::path image_to_pdf(const std::filesystem::path& image_path,
                                              std::string_view paper_size = "A4",
                                              std::string_view orientation = "portrait");

    // Several pages per sheet in a grid. Returns input_pdf itself when slides is 1.
    static std::filesystem::path apply_nup(const std::filesystem::path& input_pdf, int slides,
                                           std::string_view paper_size = "A4",
                                           std::string_view orientation = "portrait",
                                           bool border = false, double margin_mm = 0.0,
                                           std::string_view order = "horizontal",
                                           std::string_view direction = "rtl", int scale = 100);

    // Folded-booklet imposition on a landscape sheet of the paper.
    static std::filesystem::path
    apply_booklet(const std::filesystem::path& input_pdf, std::string_view paper_size = "A4",
                  bool pad_pages = true, std::string_view direction = "right", int scale = 100);

    // Selection and numbering, then exactly one layout. Intermediates are
    // removed; the input never is. The input may be an image file, named
    // with an image extension (".jpg", ".png", …): it is laid out as one page of the
    // image's own proportions, so that each layout fits the image itself
    // into its place on the requested paper.
    static std::filesystem::path prepare_for_print(const FileInfo& fi);

    // Concatenates the PDFs in order into output_path (parents created).
    // Writes to a temporary file beside output_path and renames it, so no
    // partial output is ever visible there. Returns output_path.
    // `shown_names[i]`, when given, names input i in a refusal and tells its
    // kind by its extension (for a path that has none of its own, such as
    // an opened file's); otherwise its file name does.
    static std::filesystem::path merge_pdfs(const std::vector<std::filesystem::path>& pdf_paths,
                                            const std::filesystem::path& output_path,
                                            const std::vector<std::string>& shown_names = {});
};

} // namespace orvik
