// Owners for MuPDF objects: each drops its object with the context that made
// it. Dropping never throws.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <utility>

namespace orvik {

// The drop function is part of the type, so an instance stores just the context and the object,
// and handles for different MuPDF types cannot be mixed up.
template <typename T, void (*Drop)(fz_context*, T*)> class MupdfHandle {
  public:
    MupdfHandle() = default;
    MupdfHandle(fz_context* ctx, T* object) noexcept : ctx_(ctx), object_(object) {}
    ~MupdfHandle() { reset(); }
    // The source keeps its context but holds null afterwards, so its destructor drops nothing and
    // the object has one owner.
    MupdfHandle(MupdfHandle&& other) noexcept
        : ctx_(other.ctx_), object_(std::exchange(other.object_, nullptr)) {}
    MupdfHandle& operator=(MupdfHandle&& other) noexcept {
        // Without this test a self-move would drop the object in reset() and leave the handle
        // empty.
        if (this != &other) {
            reset();
            ctx_ = other.ctx_;
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    MupdfHandle(const MupdfHandle&) = delete;
    MupdfHandle& operator=(const MupdfHandle&) = delete;

    T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // The member is cleared before Drop runs, so a second reset or the destructor finds null and
    // the object is dropped once. An empty handle makes no library call.
    void reset() noexcept {
        if (object_ != nullptr) {
            Drop(ctx_, std::exchange(object_, nullptr));
        }
    }

  private:
    fz_context* ctx_ = nullptr;
    T* object_ = nullptr;
};

using FzDocument = MupdfHandle<fz_document, fz_drop_document>;
using FzPage = MupdfHandle<fz_page, fz_drop_page>;
using FzBuffer = MupdfHandle<fz_buffer, fz_drop_buffer>;
using FzImage = MupdfHandle<fz_image, fz_drop_image>;
using FzPixmap = MupdfHandle<fz_pixmap, fz_drop_pixmap>;
using FzStextPage = MupdfHandle<fz_stext_page, fz_drop_stext_page>;
using FzStream = MupdfHandle<fz_stream, fz_drop_stream>;
using PdfDocument = MupdfHandle<pdf_document, pdf_drop_document>;
using PdfObject = MupdfHandle<pdf_obj, pdf_drop_obj>;
using PdfGraftMap = MupdfHandle<pdf_graft_map, pdf_drop_graft_map>;

} // namespace orvik
