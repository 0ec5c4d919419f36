// The Windows headers for the printing interface's files, included after
// platform/windows_printing.hpp: its constants carry names that the Windows
// headers define as macros. The interface keeps the Windows names for its
// operations; the headers map them to the A or W functions, and only the W
// functions are called here.
#pragma once

#include "platform/windows_printing.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX // the C++ library may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

// The interface keeps the Windows names for its operations; the headers map
// them to the A or W functions. Only the W functions are called here.
#undef OpenPrinter
#undef GetPrinter
#undef EnumPrinters
#undef GetDefaultPrinter
#undef DeviceCapabilities
#undef DocumentProperties
#undef GetJob
#undef SetJob
#undef EnumJobs
#undef CreateDC
#undef StartDoc
