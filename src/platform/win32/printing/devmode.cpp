#include "platform/win32/printing/devmode.hpp"

#include "platform/win32/printing/text.hpp"

#include <algorithm>
#include <cstring>

namespace orvik::platform::win32::printing {

namespace {

WORD word_at(const BYTE* bytes, std::size_t offset) {
    WORD value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

DEVMODEW public_part(const std::vector<BYTE>& bytes) {
    DEVMODEW fields{};
    const std::size_t public_bytes = word_at(bytes.data(), offsetof(DEVMODEW, dmSize));
    std::memcpy(&fields, bytes.data(), std::min(public_bytes, sizeof(DEVMODEW)));
    return fields;
}

void store_public_part(const DEVMODEW& fields, std::vector<BYTE>& bytes) {
    std::memcpy(bytes.data(), &fields, std::min<std::size_t>(fields.dmSize, sizeof(DEVMODEW)));
}

// A DEVMODE with the public part only, for callers that never had one.
std::vector<BYTE> minimal_devmode(std::wstring_view device) {
    DEVMODEW fields{};
    copy_to_field(device, fields.dmDeviceName);
    fields.dmSpecVersion = DM_SPECVERSION;
    fields.dmSize = sizeof(DEVMODEW);
    std::vector<BYTE> bytes(sizeof(DEVMODEW));
    std::memcpy(bytes.data(), &fields, sizeof(fields));
    return bytes;
}

} // namespace

// The DEVMODE's whole length, or 0 when `available` bytes hold no valid one.
std::size_t devmode_length(const BYTE* bytes, std::size_t available) {
    if (available < DEVMODE_HEADER_BYTES) {
        return 0;
    }
    const std::size_t public_bytes = word_at(bytes, offsetof(DEVMODEW, dmSize));
    const std::size_t length = public_bytes + word_at(bytes, offsetof(DEVMODEW, dmDriverExtra));
    if (public_bytes < DEVMODE_HEADER_BYTES || length > available) {
        return 0;
    }
    return length;
}

// Our DEVMODE from `length` valid bytes.
DEVMODE devmode_of(const BYTE* bytes, std::size_t length) {
    DEVMODE devmode;
    devmode.driver.assign(bytes, bytes + length);
    const DEVMODEW fields = public_part(devmode.driver);
    devmode.dmFields = fields.dmFields;
    devmode.dmOrientation = fields.dmOrientation;
    devmode.dmPaperSize = fields.dmPaperSize;
    devmode.dmPaperLength = fields.dmPaperLength;
    devmode.dmPaperWidth = fields.dmPaperWidth;
    devmode.dmScale = fields.dmScale;
    devmode.dmCopies = fields.dmCopies;
    devmode.dmColor = fields.dmColor;
    devmode.dmDuplex = fields.dmDuplex;
    devmode.dmFormName = narrow(bounded(fields.dmFormName, CCHFORMNAME));
    return devmode;
}

std::optional<DEVMODE> devmode_of(const DEVMODEW* windows_devmode) {
    if (windows_devmode == nullptr) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(windows_devmode);
    // The spooler's own DEVMODE: its header says how long it is.
    const std::size_t length = devmode_length(bytes, std::size_t{windows_devmode->dmSize} +
                                                         windows_devmode->dmDriverExtra);
    if (length == 0) {
        return std::nullopt;
    }
    return devmode_of(bytes, length);
}

// The bytes to hand to Windows: the driver's copy (or a minimal DEVMODE) with
// the named fields written in. At least sizeof(DEVMODEW) long, zero-padded,
// so a driver that reads a whole DEVMODEW stays inside the buffer.
std::vector<BYTE> windows_devmode(const DEVMODE& devmode, std::wstring_view device,
                                  const char* operation) {
    std::vector<BYTE> bytes;
    if (devmode.driver.empty()) {
        bytes = minimal_devmode(device);
    } else {
        const std::size_t length = devmode_length(devmode.driver.data(), devmode.driver.size());
        if (length == 0) {
            throw windows_error(operation, ERROR_INVALID_PARAMETER);
        }
        bytes.assign(devmode.driver.data(), devmode.driver.data() + length);
    }
    bytes.resize(std::max(bytes.size(), sizeof(DEVMODEW)), 0);

    DEVMODEW fields = public_part(bytes);
    fields.dmFields = devmode.dmFields;
    fields.dmOrientation = devmode.dmOrientation;
    fields.dmPaperSize = devmode.dmPaperSize;
    fields.dmPaperLength = devmode.dmPaperLength;
    fields.dmPaperWidth = devmode.dmPaperWidth;
    fields.dmScale = devmode.dmScale;
    fields.dmCopies = devmode.dmCopies;
    fields.dmColor = devmode.dmColor;
    fields.dmDuplex = devmode.dmDuplex;
    // Rewritten only when changed, so the driver's exact characters survive.
    if (narrow(bounded(fields.dmFormName, CCHFORMNAME)) != devmode.dmFormName) {
        copy_to_field(widen(devmode.dmFormName, operation), fields.dmFormName);
    }
    store_public_part(fields, bytes);
    return bytes;
}

DEVMODEW* as_devmode(std::vector<BYTE>& bytes) {
    return reinterpret_cast<DEVMODEW*>(bytes.data());
}

const DEVMODEW* as_devmode(const std::vector<BYTE>& bytes) {
    return reinterpret_cast<const DEVMODEW*>(bytes.data());
}

} // namespace orvik::platform::win32::printing
