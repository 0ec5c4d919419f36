// The preparation pipeline and merging.
#include "common/ascii_text.hpp"
#include "common/errors.hpp"
#include "config/settings.hpp"
#include "core/file_processor.hpp"
#include "core/image_page.hpp"
#include "core/mupdf_context.hpp"
#include "core/page_copy.hpp"
#include "core/page_count.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"
#include "platform/file_paths.hpp"

#include <algorithm>
#include <system_error>

namespace orvik {
namespace {

// The flags outrank layout_mode: booklet set together with 4 slides per page still gives
// "booklet". With neither flag in force layout_mode passes through unchanged, and
// prepare_for_print treats any name it does not know as the plain sheet layout.
std::string layout_of(const FileInfo& fi) {
    if (fi.booklet) {
        return "booklet";
    }
    if (fi.slides_per_page > 1) {
        return "n_up";
    }
    return fi.layout_mode;
}

// An image file by its name, as uploads are stored and checked.
bool is_image_file(const std::filesystem::path& path) {
    const std::string extension = lower_ascii(path.extension().string());
    return !extension.empty() && config::IMAGE_EXTENSIONS.contains(extension.substr(1));
}

// An image is laid out as a page of its own proportions, as large as fits
// the sheet of its layout (the leaf for a booklet), so that every layout
// fits the image itself into its place.
PaperSizePt image_page_bounds(const FileInfo& fi, const std::string& layout) {
    if (layout == "booklet") {
        const PaperSizePt paper = sheet_size(fi.booklet_paper_size, "portrait");
        return {std::max(paper.width, paper.height) / 2, std::min(paper.width, paper.height)};
    }
    return sheet_size(fi.paper_size, fi.orientation);
}

// Appends every page of one merge input to `output`. `shown_name` names it
// in a refusal and tells its kind by its extension.
void append_merge_input(fz_context* ctx, const std::filesystem::path& path,
                        const std::string& shown_name, OutputPdf& output) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        throw NotFoundError(path.string());
    }
    const std::string invalid = "ملف PDF غير صالح للدمج: " + shown_name;
    const std::string name = platform::utf8_of(path);
    FzStream stream(ctx,
                    mupdf_guard(ctx, [&](fz_context* c) { return fz_open_file(c, name.c_str()); }));
    FzDocument document(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_open_document_with_stream(c, shown_name.c_str(),
                                                                stream.get());
                        }));
    pdf_document* pdf =
        mupdf_guard(ctx, [&](fz_context* c) { return pdf_specifics(c, document.get()); });
    if (pdf == nullptr) {
        throw InvalidValueError(invalid);
    }
    const int count = checked_pdf_page_count(ctx, pdf);
    if (count <= 0) {
        throw InvalidValueError(invalid);
    }
    PageCopier copier(ctx, pdf, output.get());
    for (int index = 0; index < count; ++index) {
        copier.append(index);
    }
    copier.finish();
}

} // namespace

std::filesystem::path PdfEngine::prepare_for_print(const FileInfo& fi) {
    const EngineMemoryRelease release;
    const std::string layout = layout_of(fi);
    TemporaryFile image_page(is_image_file(fi.name.empty() ? fi.path : fi.name)
                                 ? image_page_pdf(fi.path, image_page_bounds(fi, layout))
                                 : std::filesystem::path{});
    const std::filesystem::path& source = image_page.path().empty() ? fi.path : image_page.path();
    const std::filesystem::path selected =
        select_and_number(source, fi.page_range, fi.numbering_mode, fi.numbering_start);
    // The selection output is this call's own; the input is never removed.
    TemporaryFile intermediate(selected != source ? selected : std::filesystem::path{});
    if (layout == "booklet") {
        return apply_booklet(selected, fi.booklet_paper_size, fi.booklet_pad_pages,
                             fi.booklet_direction, fi.scale);
    }
    if (layout == "n_up") {
        const std::filesystem::path result =
            apply_nup(selected, fi.slides_per_page, fi.paper_size, fi.orientation, fi.slide_border,
                      fi.slide_margin, fi.slide_order, fi.slide_direction, fi.scale);
        if (result == selected) {
            // Only with inconsistent layout fields: the selection is the result.
            intermediate.release();
            if (selected == image_page.path()) {
                image_page.release();
            }
        }
        return result;
    }
    return apply_sheet_layout(selected, fi.paper_size, fi.orientation, fi.scale);
}

std::filesystem::path PdfEngine::merge_pdfs(const std::vector<std::filesystem::path>& pdf_paths,
                                            const std::filesystem::path& output_path,
                                            const std::vector<std::string>& shown_names) {
    if (pdf_paths.empty()) {
        throw InvalidValueError("لا توجد ملفات PDF للدمج");
    }
    const EngineMemoryRelease release;
    std::filesystem::path folder = output_path.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder);
    } else {
        folder = ".";
    }
    // Saved beside the target and renamed into place, so the target holds
    // either nothing or the complete result.
    TemporaryFile partial(create_temp_pdf(folder));
    fz_context* ctx = mupdf_context();
    try {
        {
            OutputPdf output(ctx);
            for (std::size_t index = 0; index < pdf_paths.size(); ++index) {
                const std::string shown = index < shown_names.size()
                                              ? shown_names[index]
                                              : platform::utf8_of(pdf_paths[index].filename());
                append_merge_input(ctx, pdf_paths[index], shown, output);
            }
            output.save(partial.path(), true);
        }
        std::filesystem::rename(partial.path(), output_path);
        partial.release();
    } catch (...) {
        remove_quietly(output_path);
        throw;
    }
    return output_path;
}

} // namespace orvik
