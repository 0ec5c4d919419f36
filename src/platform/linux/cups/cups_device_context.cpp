#include "platform/linux/cups/cups_device_context.hpp"

#include "platform/linux/cups/cups_ipp.hpp"

#include <cstdlib>

namespace orvik::platform::cups {

namespace {

constexpr int DEFAULT_DPI = 300;
// Sizes of one medium told apart by less than this (hundredths of a
// millimetre) are the same medium: PPD sizes are whole points.
constexpr int SIZE_TOLERANCE = 100;

// The margins the queue reports for `media`: of the media-col-database
// entries of its size, the one with the widest margins (a bordered variant
// before a borderless one); without such an entry, the widest margins the
// queue supports.
MediaMargins margins_for(const QueueAttributes& queue, const pwg_media_t& media) {
    const MediaEntry* chosen = nullptr;
    const auto total = [](const MediaMargins& margins) {
        return margins.left + margins.right + margins.top + margins.bottom;
    };
    for (const MediaEntry& entry : queue.media_database) {
        if (std::abs(entry.width - media.width) <= SIZE_TOLERANCE &&
            std::abs(entry.length - media.length) <= SIZE_TOLERANCE &&
            (chosen == nullptr || total(entry.margins) > total(chosen->margins))) {
            chosen = &entry;
        }
    }
    return chosen != nullptr ? chosen->margins : queue.largest_margins;
}

WindowsError out_of_order(const char* operation, const char* reason) {
    return failure(ERROR_INVALID_PARAMETER, operation, reason);
}

} // namespace

CupsDeviceContext::CupsDeviceContext(const std::string& queue, const DEVMODE& devmode)
    : queue_(queue) {
    const Http http = connect("CreateDC");
    const QueueAttributes attributes =
        read_queue(http.get(), queue, QueueDetail::with_media_database, "CreateDC");
    ticket_ = ticket_for(attributes, devmode);
    dpi_ = attributes.resolution_default > 0 ? attributes.resolution_default : DEFAULT_DPI;

    pwg_media_t* media = pwgMediaForPWG(ticket_.media.c_str());
    if (media == nullptr) {
        throw failure(ERROR_INVALID_PARAMETER, "CreateDC",
                      "the medium \"" + ticket_.media + "\" has no known size");
    }
    if (cupsRasterInitPWGHeader(&header_, media, ticket_.color ? "srgb_8" : "sgray_8", dpi_, dpi_,
                                ticket_.sides.c_str(), nullptr) == 0) {
        throw failure(ERROR_INVALID_PARAMETER, "CreateDC",
                      "cannot describe a raster side for \"" + ticket_.media + "\"");
    }
    layout_ = layout_for(header_.cupsWidth, header_.cupsHeight, margins_for(attributes, *media),
                         dpi_, ticket_.landscape, ticket_.color ? 3 : 1);
}

int CupsDeviceContext::device_caps(int index) const {
    switch (index) {
    case HORZRES:
        return static_cast<int>(layout_.horizontal());
    case VERTRES:
        return static_cast<int>(layout_.vertical());
    case LOGPIXELSX:
        return dpi_;
    default:
        return 0;
    }
}

void CupsDeviceContext::require_document(const char* operation) const {
    if (!document_) {
        throw out_of_order(operation, "no document is open on this device context");
    }
}

int CupsDeviceContext::start_doc(const std::string& title) {
    if (document_) {
        throw out_of_order("StartDoc", "a document is already open on this device context");
    }
    document_ = std::make_unique<SpoolDocument>(queue_, title, ticket_);
    return document_->job_id();
}

void CupsDeviceContext::start_page() {
    require_document("StartPage");
    if (page_) {
        throw out_of_order("StartPage", "the previous page was not ended");
    }
    // libcups may adjust the header it writes; the template stays as it is.
    cups_page_header2_t header = header_;
    document_->start_side(header);
    SpoolDocument* document = document_.get();
    page_.emplace(layout_, [document](const std::uint8_t* row, std::size_t bytes) {
        document->write_row(row, bytes);
    });
}

void CupsDeviceContext::draw(int x, int y, int width, int height, const BitmapView& bitmap) {
    if (!page_) {
        throw out_of_order("StretchDIBits", "no page is open on this device context");
    }
    if (width != bitmap.width || height != bitmap.height) {
        throw out_of_order("StretchDIBits",
                           "the destination rectangle must have the size of the bitmap");
    }
    page_->draw(x, y, bitmap);
}

void CupsDeviceContext::end_page() {
    if (!page_) {
        throw out_of_order("EndPage", "no page is open on this device context");
    }
    PageWriter page = std::move(*page_);
    page_.reset();
    page.finish();
}

void CupsDeviceContext::end_doc() {
    require_document("EndDoc");
    if (page_) {
        end_page();
    }
    // A document that fails to finish stays open, so that AbortDoc can
    // withdraw its job.
    document_->finish();
    document_.reset();
}

void CupsDeviceContext::abort_doc() {
    require_document("AbortDoc");
    page_.reset();
    const std::unique_ptr<SpoolDocument> document = std::move(document_);
    document->cancel();
}

} // namespace orvik::platform::cups
