#include "core/pdf_reader.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/mupdf_handles.hpp"

namespace orvik {
namespace {
using FzDevice = MupdfHandle<fz_device, fz_drop_device>;
} // namespace

struct PdfReader::Impl {
    fz_context* ctx;
    FzDocument document;

    FzPage load_page(int page_index) const {
        return FzPage(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                          return fz_load_page(c, document.get(), page_index);
                      }));
    }

    FzPixmap render(int page_index, double zoom) const {
        FzPage page = load_page(page_index);
        const fz_matrix ctm = fz_scale(static_cast<float>(zoom), static_cast<float>(zoom));
        return FzPixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_new_pixmap_from_page(c, page.get(), ctm, fz_device_rgb(c), 0);
                        }));
    }
};

PdfReader::PdfReader(const std::filesystem::path& pdf_path) {
    fz_context* ctx = mupdf_context();
    const std::string name = pdf_path.string();
    impl_ =
        std::make_unique<Impl>(Impl{ctx, FzDocument(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                                                        return fz_open_document(c, name.c_str());
                                                    }))});
}

PdfReader::~PdfReader() = default;

int PdfReader::page_count() const {
    return mupdf_guard(impl_->ctx,
                       [&](fz_context* c) { return fz_count_pages(c, impl_->document.get()); });
}

PageSize PdfReader::page_size(int page_index) const {
    FzPage page = impl_->load_page(page_index);
    const fz_rect bounds =
        mupdf_guard(impl_->ctx, [&](fz_context* c) { return fz_bound_page(c, page.get()); });
    return {bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};
}

RgbBitmap PdfReader::render_rgb(int page_index, double zoom) const {
    RgbBitmap bitmap;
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
    std::uint8_t* samples = storage(bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_pixmap_with_bbox_and_data(c, fz_device_rgb(c), bbox, nullptr,
                                                                0, samples);
                    }));
    mupdf_guard(ctx, [&](fz_context* c) { fz_clear_pixmap_with_value(c, pixmap.get(), 0xFF); });
    FzDevice device(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_draw_device(c, ctm, pixmap.get());
                    }));
    mupdf_guard(ctx, [&](fz_context* c) {
        fz_run_page(c, page.get(), device.get(), fz_identity, nullptr);
        fz_close_device(c, device.get());
    });
}

std::string PdfReader::render_png(int page_index, double zoom) const {
    FzPixmap pixmap = impl_->render(page_index, zoom);
    FzBuffer png(impl_->ctx, mupdf_guard(impl_->ctx, [&](fz_context* c) {
                     return fz_new_buffer_from_pixmap_as_png(c, pixmap.get(),
                                                             fz_default_color_params);
                 }));
    unsigned char* data = nullptr;
    const std::size_t size = mupdf_guard(
        impl_->ctx, [&](fz_context* c) { return fz_buffer_storage(c, png.get(), &data); });
    return std::string(reinterpret_cast<const char*>(data), size);
}

int pdf_page_count(const std::filesystem::path& pdf_path) {
    return PdfReader(pdf_path).page_count();
}

} // namespace orvik
