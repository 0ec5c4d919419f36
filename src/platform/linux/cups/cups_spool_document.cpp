/*
 * Streams one print job to the server while its pages are still being produced. The constructor
 * creates the job and opens a single Send-Document request; then each side is started and given
 * all its rows, and finish closes the request. Page headers from the raster stream and row data
 * from the side object both end in send, which keeps the first failure in write_error_. While
 * done_ is false, destruction cancels the job.
 */
#include "platform/linux/cups/cups_spool_document.hpp"

#include <algorithm>
#include <system_error>

namespace orvik::platform::cups {

namespace {

constexpr const char* PWG_RASTER = "image/pwg-raster";

std::string last_error_text() {
    const char* text = cupsLastErrorString();
    return text != nullptr && *text != '\0' ? text : ippErrorString(cupsLastError());
}

// Why writing into the open document failed: libcups's last error belongs to
// the last IPP request, not to this connection, so it is not asked.
std::string write_failure_text(http_t* http, http_status_t status) {
    // The socket error is the most exact cause and is asked first. HTTP_STATUS_ERROR is libcups's
    // own value, not a server's reply, so only what remains is reported as a refusal.
    const int error = httpError(http);
    if (error != 0) {
        return "the connection to the CUPS server failed: " +
               std::error_code(error, std::generic_category()).message();
    }
    if (status == HTTP_STATUS_ERROR) {
        return "the connection to the CUPS server was lost";
    }
    return std::string("the CUPS server refused the document: ") + httpStatus(status);
}

void add_keyword(ipp_t* request, const char* name, const std::string& value) {
    if (!value.empty()) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value.c_str());
    }
}

} // namespace

SpoolDocument::SpoolDocument(const std::string& queue, const std::string& title,
                             const PrintTicket& ticket)
    : queue_(queue), http_(connect("StartDoc")) {
    Ipp request = new_request(IPP_OP_CREATE_JOB, queue);
    // IPP wants operation attributes ahead of the job group, so the title goes in before media and
    // the rest.
    if (!title.empty()) {
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                     title.c_str());
    }
    add_keyword(request.get(), "media", ticket.media);
    add_keyword(request.get(), "sides", ticket.sides);
    add_keyword(request.get(), "print-color-mode", ticket.color ? "color" : "monochrome");
    ippAddInteger(request.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 1);
    const Ipp response =
        send_or_throw(http_.get(), std::move(request), "StartDoc", ERROR_INVALID_PRINTER_NAME);
    job_id_ = integer_of(response.get(), "job-id", 0);
    if (job_id_ <= 0) {
        done_ = true;
        throw failure(ERROR_GEN_FAILURE, "StartDoc", "the CUPS server gave no job id");
    }

    // From here on the server holds a job. The destructor does not run when a constructor throws,
    // so a failure has to cancel the job here; an error from cancel is dropped so that the first
    // one reaches the caller.
    try {
        if (cupsStartDocument(http_.get(), queue.c_str(), job_id_, title.c_str(), PWG_RASTER, 1) !=
            HTTP_STATUS_CONTINUE) {
            throw failure(ERROR_GEN_FAILURE, "StartDoc", last_error_text());
        }
        // Opening already writes the raster's sync word through the callback, so the document
        // request must be open first. The stream keeps this as its context: the object must stay
        // at its address.
        raster_.reset(
            cupsRasterOpenIO(&SpoolDocument::write_to_request, this, CUPS_RASTER_WRITE_PWG));
        if (!raster_) {
            throw failure(ERROR_GEN_FAILURE, "StartDoc", last_error_text());
        }
    } catch (...) {
        try {
            cancel();
        } catch (...) {
        }
        throw;
    }
}

SpoolDocument::~SpoolDocument() {
    if (!done_) {
        try {
            cancel();
        } catch (...) {
        }
    }
}

ssize_t SpoolDocument::write_to_request(void* context, unsigned char* buffer, std::size_t length) {
    return static_cast<SpoolDocument*>(context)->send(buffer, length) ? static_cast<ssize_t>(length)
                                                                      : -1;
}

bool SpoolDocument::send(const std::uint8_t* bytes, std::size_t length) {
    const http_status_t status =
        cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes), length);
    if (status != HTTP_STATUS_CONTINUE) {
        if (!write_error_) {
            write_error_ = write_failure_text(http_.get(), status);
        }
        return false;
    }
    return true;
}

void SpoolDocument::start_side(cups_page_header2_t& header) {
    // A reader counts rows by the page header, so after a short side it would take the next header
    // for pixels.
    if (side_ && !side_->complete()) {
        throw failure(ERROR_INVALID_PARAMETER, "StartPage", "the previous side is not complete");
    }
    side_.reset();
    if (!raster_ || cupsRasterWriteHeader2(raster_.get(), &header) == 0) {
        throw failure(ERROR_GEN_FAILURE, "StartPage", write_error_.value_or(last_error_text()));
    }
    // Whole-byte samples make the pixel size below exact: 24 bits give (24 + 7) / 8 = 3 bytes,
    // grey's 8 bits give 1.
    if (header.cupsBitsPerColor != 8) {
        throw failure(ERROR_INVALID_PARAMETER, "StartPage", "sides are written with 8-bit samples");
    }
    // PWG raster sides are chunky: every line holds whole pixels.
    side_.emplace(
        header.cupsBytesPerLine,
        std::max<std::size_t>(1, (std::size_t{header.cupsBitsPerPixel} + 7) / 8), header.cupsHeight,
        [this](const std::uint8_t* bytes, std::size_t length) { send_side_bytes(bytes, length); });
}

void SpoolDocument::send_side_bytes(const std::uint8_t* bytes, std::size_t length) {
    if (!send(bytes, length)) {
        throw failure(ERROR_GEN_FAILURE, "Sending a page to CUPS",
                      write_error_.value_or(last_error_text()));
    }
}

void SpoolDocument::write_row(const std::uint8_t* row, std::size_t bytes) {
    // add_row gets no length, so the size is checked here: 2480 RGB pixels need exactly 7440
    // bytes.
    if (!side_ || side_->complete() || bytes != side_->bytes_per_line()) {
        throw failure(ERROR_INVALID_PARAMETER, "Sending a page to CUPS",
                      "the row does not belong to the side being written");
    }
    side_->add_row(row);
}

void SpoolDocument::finish() {
    // Closed first, so that a failure in its last writes is in write_error_ before that is tested.
    raster_.reset();
    if (write_error_) {
        throw failure(ERROR_GEN_FAILURE, "EndDoc", *write_error_);
    }
    if (side_ && !side_->complete()) {
        throw failure(ERROR_INVALID_PARAMETER, "EndDoc", "the last side is not complete");
    }
    const ipp_status_t status = cupsFinishDocument(http_.get(), queue_.c_str());
    // Statuses up to this one are successes, such as ok with substituted attributes. On a throw
    // done_ stays false, and the job can still be canceled.
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        throw failure(windows_code(status, ERROR_NOT_FOUND), "EndDoc", last_error_text());
    }
    done_ = true;
}

void SpoolDocument::cancel() {
    // Closing the raster may still write through http_, so it goes before the connection.
    raster_.reset();
    // Closing the connection drops the unfinished Send-Document request.
    http_.reset();
    // Set before the request, which may throw: the destructor must not cancel a second time.
    done_ = true;
    const Http http = connect("AbortDoc");
    Ipp request = new_request(IPP_OP_CANCEL_JOB, queue_);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id_);
    send_or_throw(http.get(), std::move(request), "AbortDoc", ERROR_NOT_FOUND);
}

} // namespace orvik::platform::cups
