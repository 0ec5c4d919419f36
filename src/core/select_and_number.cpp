// Page selection and numbering.
#include "core/mupdf_context.hpp"
#include "core/page_copy.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"
#include "core/work_bound.hpp"

namespace orvik {
namespace {

// Height in points added to each numbered page beyond its own area, so that the number does not
// cover the page's content.
constexpr double NUMBER_STRIP = 24.0;

} // namespace

std::filesystem::path PdfEngine::select_and_number(const std::filesystem::path& input_pdf,
                                                   std::string_view page_range,
                                                   std::string_view mode, int start) {
    if (page_range.empty() && mode == "off") {
        // Nothing to change: the caller gets its own input path back, whereas the other cases
        // return a new temporary file.
        return input_pdf;
    }
    // Until release() at the end, an exception from a step below, such as a stopped work bound,
    // deletes this file.
    TemporaryFile output_file(create_temp_pdf());
    fz_context* ctx = mupdf_context();
    {
        SourcePdf source(ctx, input_pdf);
        OutputPdf output(ctx);
        const std::vector<int> selection = selected_pages(source.page_count(), page_range);
        if (mode == "off") {
            PageCopier copier(ctx, source.get(), output.get());
            for (int index : selection) {
                copier.append(index);
            }
            copier.finish();
        } else {
            PageFormMaker forms(ctx, source.get(), output.get());
            // Counts output pages, not source pages: pages 3 and 5 selected with start 1 are
            // numbered 1 and 2.
            long long number = start;
            for (int index : selection) {
                check_work_bound();
                const PageForm form = forms.make(index);
                const double w = form.width;
                const double h = form.height;
                SheetPage page(ctx, output, w, h + NUMBER_STRIP);
                page.place(form, make_rect(0, 0, w, h));
                // For a page 800 points high the sheet is 824 high and the number's box runs from
                // 805 to 823.
                page.write_centred_number(make_rect(0, h + 5, w, h + 23), number++);
                page.finish();
            }
        }
        output.save(output_file.path(), true);
    }
    return output_file.release();
}

} // namespace orvik
