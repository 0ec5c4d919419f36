// One page per sheet, and several pages per sheet (N-up).
#include "common/errors.hpp"
#include "core/mupdf_context.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"
#include "core/work_bound.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvik {
namespace {

// The cell at (x0, y0) of size w × h, scaled by `factor` about its centre.
fz_rect scaled_about_centre(double x0, double y0, double w, double h, double factor) {
    // Factor 1 gives the cell itself. With x0 = 0, w = 600 and factor 0.5 the result runs from 150
    // to 450; a factor above 1 reaches past the cell equally on both sides.
    return make_rect(x0 + (w - w * factor) / 2, y0 + (h - h * factor) / 2,
                     x0 + (w + w * factor) / 2, y0 + (h + h * factor) / 2);
}

// Six gives 3 columns by 2 rows and nine gives 3 by 3. Other counts use two columns, so 4 becomes
// 2 by 2, and 5 becomes 2 by 3 with one cell left over.
int nup_columns(int slides) {
    return slides == 6 || slides == 9 ? 3 : 2;
}

} // namespace

std::filesystem::path PdfEngine::apply_sheet_layout(const std::filesystem::path& input_pdf,
                                                    std::string_view paper_size,
                                                    std::string_view orientation, int scale) {
    TemporaryFile output_file(create_temp_pdf());
    fz_context* ctx = mupdf_context();
    {
        SourcePdf source(ctx, input_pdf);
        const PaperSizePt sheet = sheet_size(paper_size, orientation);
        const double factor = scale_factor(scale);
        OutputPdf output(ctx);
        PageFormMaker forms(ctx, source.get(), output.get());
        // One target serves the whole document, because each sheet has the same size whatever the
        // size of its source page.
        const fz_rect target = scaled_about_centre(0, 0, sheet.width, sheet.height, factor);
        const int count = source.page_count();
        for (int index = 0; index < count; ++index) {
            check_work_bound();
            const PageForm form = forms.make(index);
            SheetPage page(ctx, output, sheet.width, sheet.height);
            page.place(form, target);
            page.finish();
        }
        output.save(output_file.path(), false);
    }
    // The inner block has already destroyed the source and output objects, so the file is handed
    // over only after they are done with it.
    return output_file.release();
}

std::filesystem::path PdfEngine::apply_nup(const std::filesystem::path& input_pdf, int slides,
                                           std::string_view paper_size,
                                           std::string_view orientation, bool border,
                                           double margin_mm, std::string_view order,
                                           std::string_view direction, int scale) {
    if (slides == 1) {
        // One page per sheet needs no grid, so the input path comes back and the other layout
        // arguments have no effect.
        return input_pdf;
    }
    if (slides < 1) {
        // Groups of no pages would never advance through the document.
        throw std::invalid_argument("pages per sheet must be at least 1");
    }
    TemporaryFile output_file(create_temp_pdf());
    fz_context* ctx = mupdf_context();
    {
        SourcePdf source(ctx, input_pdf);
        const PaperSizePt sheet = sheet_size(paper_size, orientation);
        const int columns = nup_columns(slides);
        // Rounds up so that a partly filled last row still gets its space: 5 slides in 2 columns
        // give (5 + 1) / 2 = 3 rows.
        const int rows = (slides + columns - 1) / columns;
        const double m = std::max(0.0, mm_to_points(margin_mm));
        // A margin stands before each column and after the last, likewise for rows: 3 columns with
        // a margin of 10 points use 40 points of the width. The cells need something left over.
        if (m * (columns + 1) >= sheet.width || m * (rows + 1) >= sheet.height) {
            throw InvalidValueError("هامش الشرائح أكبر من المساحة المتاحة في الورقة؛ قلّل الهامش");
        }
        // What remains is positive after the check above but may be under one point, hence the
        // floor. A sheet 600 wide with 3 columns and a margin of 10 gives cells of 560 / 3, about
        // 186.7.
        const double cw = std::max(1.0, sheet.width - m * (columns + 1)) / columns;
        const double ch = std::max(1.0, sheet.height - m * (rows + 1)) / rows;
        const double factor = scale_factor(scale);
        const bool vertical = order == "vertical";
        const bool rtl = direction == "rtl";

        OutputPdf output(ctx);
        PageFormMaker forms(ctx, source.get(), output.get());
        const int count = source.page_count();
        // Ten pages at 4 per sheet start sheets at 0, 4 and 8; the last holds two pages, and its
        // unused cells get no outline.
        for (int first = 0; first < count; first += slides) {
            check_work_bound();
            SheetPage page(ctx, output, sheet.width, sheet.height);
            for (int i = 0; i < slides && first + i < count; ++i) {
                // Vertical order fills a column before moving to the next, the other order fills a
                // row. With 6 slides (3 columns, 2 rows), i = 2 lands in column 1, row 0 when
                // vertical, otherwise in column 2, row 0.
                int column = vertical ? i / rows : i % columns;
                const int row = vertical ? i % rows : i / columns;
                if (rtl) {
                    // Mirroring the finished column index works for both orders: of three columns,
                    // 0 becomes 2 and 1 stays.
                    column = columns - 1 - column;
                }
                const double x0 = m + column * (cw + m);
                const double y0 = m + row * (ch + m);
                const fz_rect target = scaled_about_centre(x0, y0, cw, ch, factor);
                page.place(forms.make(first + i), target);
                if (border) {
                    page.stroke_outline(target);
                }
            }
            page.finish();
        }
        output.save(output_file.path(), false);
    }
    return output_file.release();
}

} // namespace orvik
