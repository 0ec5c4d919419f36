// The buffers of spooler queries and the records in them.
#pragma once

#include "platform/win32/printing/text.hpp"

#include <cstddef>
#include <vector>

namespace orvik::platform::win32::printing {

// Runs a spooler query that reports the buffer size it needs: first without a
// buffer, then with the size asked for, again while the answer keeps growing
// (a job or printer added between two calls). The vector's storage comes from
// operator new and so is aligned for the records the spooler writes into it.
template <class Query> std::vector<BYTE> query_spooler(const char* operation, Query query) {
    constexpr int ATTEMPTS = 5;
    std::vector<BYTE> buffer;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        DWORD needed = 0;
        SetLastError(ERROR_SUCCESS);
        if (query(buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                  &needed)) {
            return buffer;
        }
        const DWORD code = last_error();
        if (code != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) {
            throw windows_error(operation, code);
        }
        buffer.assign(needed, 0);
    }
    throw windows_error(operation, ERROR_INSUFFICIENT_BUFFER);
}

template <class Record>
const Record& first_record(const std::vector<BYTE>& buffer, const char* operation) {
    if (buffer.size() < sizeof(Record)) {
        throw windows_error(operation, ERROR_GEN_FAILURE);
    }
    return *reinterpret_cast<const Record*>(buffer.data());
}

template <class Record>
const Record* records(const std::vector<BYTE>& buffer, DWORD count, const char* operation) {
    if (buffer.size() < static_cast<std::size_t>(count) * sizeof(Record)) {
        throw windows_error(operation, ERROR_GEN_FAILURE);
    }
    return reinterpret_cast<const Record*>(buffer.data());
}

// Our copy of a job record, its texts in UTF-8.
JOB_INFO_1 job_of(const JOB_INFO_1W& job);

} // namespace orvik::platform::win32::printing
