// A printer device context over CUPS: bound to one queue and one DEVMODE at
// creation, it spools one job at a time (StartDoc … EndDoc) as a PWG raster
// document with one raster side per StartPage … EndPage. Used by one thread
// at a time.
#pragma once

#include "platform/linux/cups/cups_mapping.hpp"
#include "platform/linux/cups/cups_page_writer.hpp"
#include "platform/linux/cups/cups_spool_document.hpp"
#include "platform/windows_printing.hpp"

#include <cups/raster.h>

#include <memory>
#include <optional>
#include <string>

namespace orvik::platform::cups {

class CupsDeviceContext {
  public:
    // Reads the queue's resolution and the margins of the DEVMODE's medium;
    // throws WindowsError naming CreateDC.
    CupsDeviceContext(const std::string& queue, const DEVMODE& devmode);

    // HORZRES, VERTRES or LOGPIXELSX; 0 for any other index.
    int device_caps(int index) const;

    int start_doc(const std::string& title);
    void start_page();
    void draw(int x, int y, int width, int height, const BitmapView& bitmap);
    void end_page();
    void end_doc();
    void abort_doc();

  private:
    void require_document(const char* operation) const;

    std::string queue_;
    PrintTicket ticket_;
    int dpi_ = 0;
    cups_page_header2_t header_{};
    PageLayout layout_;
    std::unique_ptr<SpoolDocument> document_;
    // Declared after the document it writes into, so that it goes first.
    std::optional<PageWriter> page_;
};

} // namespace orvik::platform::cups
