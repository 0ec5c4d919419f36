// IPP plumbing for the CUPS printing layer: a connection to the server that
// libcups is pointed at (CUPS_SERVER, client.conf or the default), owned
// requests and responses, and the translation of CUPS failures into
// WindowsError. libcups keeps its server name and last error per thread, so
// everything here is safe to use from several threads, each with its own
// connection.
#pragma once

#include "platform/windows_printing.hpp"

#include <cups/cups.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvik::platform::cups {

struct HttpClose {
    void operator()(http_t* http) const noexcept { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* message) const noexcept { ippDelete(message); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// "<operation> failed: <detail>", with the Windows code chosen by the caller.
WindowsError failure(std::uint32_t code, const std::string& operation, const std::string& detail);

// The Windows code for a failed IPP request: `not_found` for a missing
// printer or job, ERROR_ACCESS_DENIED when the server refused the request
// (any other client error), ERROR_GEN_FAILURE when it could not be asked or
// failed itself.
std::uint32_t windows_code(ipp_status_t status, std::uint32_t not_found);

// A new connection; throws WindowsError naming `operation` when the server
// cannot be reached.
Http connect(const std::string& operation);

// "ipp://localhost/printers/<queue>", escaped.
std::string printer_uri(const std::string& queue);

// A request with the operation attributes every request carries
// (charset, language, requesting-user-name) and, when `queue` is not empty,
// printer-uri.
Ipp new_request(ipp_op_t operation, const std::string& queue = {});

// Adds requested-attributes.
void request_attributes(ipp_t* request, const std::vector<const char*>& names);

// The answer to one request: its IPP status (also for a transport failure,
// which libcups reports as an IPP status) and the response, which may be
// null.
struct Answer {
    ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
    std::string message;
    Ipp response;
    bool ok() const { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }
};
Answer send(http_t* http, Ipp request);

// Sends and throws WindowsError (windows_code with `not_found`) unless the
// server answered with success.
Ipp send_or_throw(http_t* http, Ipp request, const std::string& operation, std::uint32_t not_found);

// --- Reading attributes of a response (missing attributes give the
// fallback). ---
std::string text_of(ipp_t* message, const char* name, const std::string& fallback = {});
std::vector<std::string> texts_of(ipp_t* message, const char* name);
int integer_of(ipp_t* message, const char* name, int fallback);
bool boolean_of(ipp_t* message, const char* name, bool fallback);
bool has_value(ipp_t* message, const char* name);

} // namespace orvik::platform::cups
