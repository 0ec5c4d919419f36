// One CUPS job being spooled: Create-Job with the ticket, then a single
// image/pwg-raster document sent with Send-Document while its sides are
// written (a chunked request that stays open until finish). The object owns
// its connection; an unfinished job is cancelled when it goes.
#pragma once

#include "platform/linux/cups/cups_ipp.hpp"
#include "platform/linux/cups/cups_mapping.hpp"
#include "platform/linux/cups/pwg_row_encoder.hpp"

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvik::platform::cups {

struct RasterClose {
    void operator()(cups_raster_t* raster) const noexcept { cupsRasterClose(raster); }
};
using Raster = std::unique_ptr<cups_raster_t, RasterClose>;

class SpoolDocument {
  public:
    // Creates the job and opens its document; throws WindowsError naming
    // StartDoc.
    SpoolDocument(const std::string& queue, const std::string& title, const PrintTicket& ticket);
    ~SpoolDocument();
    SpoolDocument(const SpoolDocument&) = delete;
    SpoolDocument& operator=(const SpoolDocument&) = delete;

    int job_id() const { return job_id_; }

    // libcups writes the side's header; the side's rows, one after the
    // other, are compressed by the encoder into the same document.
    void start_side(cups_page_header2_t& header);
    void write_row(const std::uint8_t* row, std::size_t bytes);

    // Ends the document and reads the server's answer; throws WindowsError
    // naming EndDoc when the server did not take the whole document.
    void finish();

    // Withdraws the job (Cancel-Job on a connection of its own); throws
    // WindowsError naming AbortDoc when the server refuses.
    void cancel();

  private:
    // libcups writes the raster through this, into the open request.
    static ssize_t write_to_request(void* context, unsigned char* buffer, std::size_t length);
    // Into the open request; false (the reason kept) when that fails.
    bool send(const std::uint8_t* bytes, std::size_t length);
    void send_side_bytes(const std::uint8_t* bytes, std::size_t length);

    std::string queue_;
    Http http_;
    int job_id_ = 0;
    Raster raster_;
    std::optional<PwgRowEncoder> side_;
    // Why writing into the document failed, once it did.
    std::optional<std::string> write_error_;
    bool done_ = false;
};

} // namespace orvik::platform::cups
