/*
 * Points stdout and stderr at the NUL device when the process has no usable ones, as can happen
 * without a console. The two are checked separately, so a working redirection of one is kept.
 */
#include "platform/standard_streams.hpp"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace orvik::platform {

namespace {

bool stream_missing(FILE* stream, DWORD standard_handle) {
    HANDLE handle = GetStdHandle(standard_handle);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || _fileno(stream) < 0;
}

void attach_null_device(FILE* stream, DWORD standard_handle) {
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "NUL", "w", stream) == 0 && reopened) {
        // The C stream and the Win32 standard handle are separate records, so callers of
        // GetStdHandle need this second update.
        SetStdHandle(standard_handle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(reopened))));
    }
}

} // namespace

void repair_standard_streams() {
    if (stream_missing(stdout, STD_OUTPUT_HANDLE)) {
        attach_null_device(stdout, STD_OUTPUT_HANDLE);
    }
    if (stream_missing(stderr, STD_ERROR_HANDLE)) {
        attach_null_device(stderr, STD_ERROR_HANDLE);
    }
}

} // namespace orvik::platform
