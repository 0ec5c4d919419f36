// Folded-booklet imposition.
#include "common/errors.hpp"
#include "core/mupdf_context.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"
#include "core/work_bound.hpp"

#include <algorithm>
#include <utility>

namespace orvik {

// Puts two source pages side by side on each landscape side, ordered so that the stack folds into
// a booklet. The page count is first brought to a multiple of 4, because one folded sheet carries
// four pages; without pad_pages any other count throws.
std::filesystem::path PdfEngine::apply_booklet(const std::filesystem::path& input_pdf,
                                               std::string_view paper_size, bool pad_pages,
                                               std::string_view direction, int scale) {
    TemporaryFile output_file(create_temp_pdf());
    fz_context* ctx = mupdf_context();
    {
        SourcePdf source(ctx, input_pdf);
        const int real_pages = source.page_count();
        int n = real_pages;
        if (!pad_pages && n % 4 != 0) {
            throw InvalidValueError(
                "الكتيب يحتاج عدد صفحات من مضاعفات 4؛ فعّل إضافة الصفحات البيضاء");
        }
        // Padding pages are blank: indices at or past real_pages draw nothing.
        while (n % 4 != 0) {
            // Five pages become eight, the last three blank.
            ++n;
        }
        const PaperSizePt paper = sheet_size(paper_size, "portrait");
        // The longer edge is taken as the width whatever orientation the size came in, and the
        // fold lies at L, half of it.
        const double W = std::max(paper.width, paper.height);
        const double H = std::min(paper.width, paper.height);
        const double L = W / 2;

        std::vector<std::pair<int, int>> pairs;
        bool alternate = true;
        for (int left = 0, right = n - 1; left < right; ++left, --right) {
            // Pairs the outermost remaining pages and swaps their order on every other side, so
            // that front and back of a sheet match. For n = 8 the zero-based pairs are (7,0),
            // (1,6), (5,2), (3,4); the first two form the outer sheet.
            pairs.emplace_back(alternate ? std::pair{right, left} : std::pair{left, right});
            alternate = !alternate;
        }

        const double f = scale_factor(scale);
        const double tw = L * f;
        const double th = H * f;
        const double vg = (H - th) / 2;
        // Centres the scaled area in its half: a factor of 0.9 leaves 5% of the half's width free
        // on either side.
        const double hg = (L - tw) / 2;
        const fz_rect left_rect = make_rect(hg, vg, hg + tw, vg + th);
        const fz_rect right_rect = make_rect(L + hg, vg, L + hg + tw, vg + th);

        OutputPdf output(ctx);
        PageFormMaker forms(ctx, source.get(), output.get());
        auto form_of = [&](int index) {
            return index < real_pages ? forms.make(index) : PageForm{};
        };
        // "left" swaps the halves, putting page 0 on the left half of the first side; any other
        // value leaves it on the right.
        const bool mirrored = direction == "left";
        for (const auto& [first, second] : pairs) {
            check_work_bound();
            const int on_left = mirrored ? second : first;
            const int on_right = mirrored ? first : second;
            SheetPage page(ctx, output, W, H);
            page.place(form_of(on_left), left_rect);
            page.place(form_of(on_right), right_rect);
            page.finish();
        }
        // Saving comes before the end of this block, which destroys the source and output objects
        // before the path is handed over.
        output.save(output_file.path(), false);
    }
    return output_file.release();
}

} // namespace orvik
