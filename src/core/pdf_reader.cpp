/*
 * Opens a PDF once and answers questions about its pages by loading the page afresh on each
 * request. Rendering follows one path in two variants: load the page, scale its bounds to a pixel
 * box, make a white pixmap of that box and draw into it. The variants differ in who owns the
 * samples: MuPDF for PNG output, the caller for raw RGB. The context taken at opening serves all
 * later calls, so a reader must stay on its opening thread.
 */
#include "core/pdf_reader.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/mupdf_handles.hpp"
#include "core/page_count.hpp"
#include "core/png_writer.hpp"
#include "core/work_bound.hpp"
#include "platform/file_paths.hpp"

namespace orvik {
namespace {
using FzDevice = MupdfHandle<fz_device, fz_drop_device>;
} // namespace

struct PdfReader::Impl {
    fz_context* ctx;
    FzDocument document;

    // Takes a zero-based index, and the returned handle owns the page. Nothing is cached, so
    // asking for a page's size and then its picture loads it twice.
    FzPage load_page(int page_index) const {
        return FzPage(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                          return fz_load_page(c, document.get(), page_index);
                      }));
    }

    // The page drawn into `pixmap` (already cleared) with this thread's work
    // cookie, so that a bound that says stop ends the drawing.
    void draw(const FzPage& page, fz_matrix ctm, const FzPixmap& pixmap) const {
        // Checked before the device is made, so a bound that has already run out costs no drawing.
        check_work_bound();
        FzDevice device(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_new_draw_device(c, ctm, pixmap.get());
                        }));
        fz_cookie* cookie = current_work_cookie();
        mupdf_guard(ctx, [&](fz_context* c) {
            // The zoom is already in the device's matrix, so the page runs with the identity;
            // passing ctm here as well would turn a zoom of 2 into 4.
            fz_run_page(c, page.get(), device.get(), fz_identity, cookie);
            // Closing flushes what the device still buffers, which dropping the handle does not
            // do, and it can fail, hence its place inside the guard.
            fz_close_device(c, device.get());
        });
        // An aborted run may end without an error and with half a picture.
        check_work_bound();
    }

    FzPixmap render(int page_index, double zoom) const {
        FzPage page = load_page(page_index);
        const fz_matrix ctm = fz_scale(static_cast<float>(zoom), static_cast<float>(zoom));
        const fz_irect bbox = mupdf_guard(ctx, [&](fz_context* c) {
            // Rounds outward to whole pixels: 595 x 842 points at zoom 2 give 1190 x 1684, while a
            // width of 595.28 at zoom 1 gives 596.
            return fz_round_rect(fz_transform_rect(fz_bound_page(c, page.get()), ctm));
        });
        FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_new_pixmap_with_bbox(c, fz_device_rgb(c), bbox, nullptr, 0);
                        }));
        // New pixmap memory is not initialised, and a PDF page seldom paints its own background,
        // so the white paper has to come from here.
        mupdf_guard(ctx, [&](fz_context* c) { fz_clear_pixmap_with_value(c, pixmap.get(), 0xFF); });
        draw(page, ctm, pixmap);
        return pixmap;
    }
};

PdfReader::PdfReader(const std::filesystem::path& pdf_path) {
    fz_context* ctx = mupdf_context();
    // MuPDF takes file names as UTF-8 on every platform.
    const std::string name = platform::utf8_of(pdf_path);
    impl_ =
        std::make_unique<Impl>(Impl{ctx, FzDocument(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                                                        return fz_open_document(c, name.c_str());
                                                    }))});
}

// Defined here because unique_ptr can only delete Impl where the type is complete.
PdfReader::~PdfReader() = default;

int PdfReader::page_count() const {
    return checked_page_count(impl_->ctx, impl_->document.get());
}

PageSize PdfReader::page_size(int page_index) const {
    FzPage page = impl_->load_page(page_index);
    const fz_rect bounds =
        mupdf_guard(impl_->ctx, [&](fz_context* c) { return fz_bound_page(c, page.get()); });
    // Differences rather than x1 and y1, so the size is right wherever the box begins.
    return {bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};
}

RgbBitmap PdfReader::render_rgb(int page_index, double zoom) const {
    RgbBitmap bitmap;
    // The vector can only be sized once the page's pixel box is known, so that happens in the
    // callback; it is not resized afterwards, which keeps the pointer valid while drawing.
    render_rgb_into(page_index, zoom, [&](int width, int height) {
        bitmap.width = width;
        bitmap.height = height;
        bitmap.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              3);
        return bitmap.samples.data();
    });
    return bitmap;
}

// As fz_new_pixmap_from_page, but on the caller's samples.
void PdfReader::render_rgb_into(
    int page_index, double zoom,
    const std::function<std::uint8_t*(int width, int height)>& storage) const {
    fz_context* ctx = impl_->ctx;
    FzPage page = impl_->load_page(page_index);
    const fz_matrix ctm = fz_scale(static_cast<float>(zoom), static_cast<float>(zoom));
    const fz_irect bbox = mupdf_guard(ctx, [&](fz_context* c) {
        return fz_round_rect(fz_transform_rect(fz_bound_page(c, page.get()), ctm));
    });
    // Runs after the page has loaded and its box is known, so a page that fails to load never asks
    // the caller for memory.
    std::uint8_t* samples = storage(bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        // The pixmap borrows the samples and leaves them alone when dropped. Its
                        // rows are width × 3 bytes with no gap, matching the room the caller was
                        // asked for.
                        return fz_new_pixmap_with_bbox_and_data(c, fz_device_rgb(c), bbox, nullptr,
                                                                0, samples);
                    }));
    mupdf_guard(ctx, [&](fz_context* c) { fz_clear_pixmap_with_value(c, pixmap.get(), 0xFF); });
    impl_->draw(page, ctm, pixmap);
}

std::string PdfReader::render_png(int page_index, double zoom) const {
    FzPixmap pixmap = impl_->render(page_index, zoom);
    fz_pixmap* drawn = pixmap.get();
    // The rows only point into the pixmap, which must therefore live until encode_png returns.
    const RgbRows rows = mupdf_guard(impl_->ctx, [&](fz_context* c) {
        return RgbRows{fz_pixmap_width(c, drawn), fz_pixmap_height(c, drawn),
                       fz_pixmap_samples(c, drawn), fz_pixmap_stride(c, drawn)};
    });
    return encode_png(rows);
}

int pdf_page_count(const std::filesystem::path& pdf_path) {
    return PdfReader(pdf_path).page_count();
}

} // namespace orvik
