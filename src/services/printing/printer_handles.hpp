// Owners of the printer handles and device contexts that printing opens.
// Closing through close() reports a failure; the destructor closes
// whatever is still open and ignores failures.
#pragma once

#include "platform/windows_printing.hpp"

#include <string>

namespace orvik {

class OpenedPrinter {
  public:
    OpenedPrinter(platform::WindowsPrinting& api, const std::string& printer_name)
        : api_(api), handle_(api.OpenPrinter(printer_name)) {}
    ~OpenedPrinter() {
        if (open_) {
            try {
                api_.ClosePrinter(handle_);
            } catch (...) {
            }
        }
    }
    OpenedPrinter(const OpenedPrinter&) = delete;
    OpenedPrinter& operator=(const OpenedPrinter&) = delete;

    platform::PrinterHandle get() const noexcept { return handle_; }
    // Closes now; throws what ClosePrinter throws (the handle counts as closed).
    void close() {
        open_ = false;
        api_.ClosePrinter(handle_);
    }

  private:
    platform::WindowsPrinting& api_;
    platform::PrinterHandle handle_;
    bool open_ = true;
};

} // namespace orvik
