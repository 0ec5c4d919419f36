// A DEVMODE is dmSize bytes of public fields followed by dmDriverExtra bytes
// of the driver's own. Older drivers use a shorter public part; fields past
// dmSize read as zero and are not written.
#pragma once

#include "platform/win32/printing/windows_headers.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvik::platform::win32::printing {

// Up to and including dmFields: what every DEVMODE must have.
constexpr std::size_t DEVMODE_HEADER_BYTES = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);

// The DEVMODE's whole length, or 0 when `available` bytes hold no valid one.
std::size_t devmode_length(const BYTE* bytes, std::size_t available);

// Our DEVMODE from `length` valid bytes.
DEVMODE devmode_of(const BYTE* bytes, std::size_t length);

std::optional<DEVMODE> devmode_of(const DEVMODEW* windows_devmode);

// The bytes to hand to Windows: the driver's copy (or a minimal DEVMODE) with
// the named fields written in. At least sizeof(DEVMODEW) long, zero-padded,
// so a driver that reads a whole DEVMODEW stays inside the buffer.
std::vector<BYTE> windows_devmode(const DEVMODE& devmode, std::wstring_view device,
                                  const char* operation);

DEVMODEW* as_devmode(std::vector<BYTE>& bytes);

const DEVMODEW* as_devmode(const std::vector<BYTE>& bytes);

} // namespace orvik::platform::win32::printing
