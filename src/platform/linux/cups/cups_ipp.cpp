/*
 * Opens connections to the CUPS server, builds and sends IPP requests, and reads typed values out
 * of the responses. A caller connects, builds a request with new_request, adds its own attributes
 * and hands it to send, which takes ownership of it, or to send_or_throw, which also turns an
 * unsuccessful status into a WindowsError. The typed readers look attributes up through find, so a
 * null response, a missing attribute and an out-of-band value all end in the fallback.
 */
#include "platform/linux/cups/cups_ipp.hpp"

#include <array>

namespace orvik::platform::cups {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 30000;

// The status name stands in when libcups has no text, so that a message built from this does not
// end in nothing.
std::string last_error_text() {
    const char* text = cupsLastErrorString();
    return text != nullptr && *text != '\0' ? text : ippErrorString(cupsLastError());
}

// The value tag of an attribute, or IPP_TAG_ZERO when it is missing or
// carries an out-of-band value such as no-value.
ipp_attribute_t* find(ipp_t* message, const char* name) {
    // Lets the readers be called on Answer::response without a test, since it may be null.
    if (message == nullptr) {
        return nullptr;
    }
    ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
    if (attribute == nullptr || ippGetCount(attribute) == 0) {
        return nullptr;
    }
    switch (ippGetValueTag(attribute)) {
    case IPP_TAG_NOVALUE:
    case IPP_TAG_UNKNOWN:
    case IPP_TAG_UNSUPPORTED_VALUE:
    case IPP_TAG_NOTSETTABLE:
    case IPP_TAG_DELETEATTR:
    case IPP_TAG_DEFAULT:
        return nullptr;
    default:
        return attribute;
    }
}

} // namespace

WindowsError failure(std::uint32_t code, const std::string& operation, const std::string& detail) {
    return WindowsError(code, operation + " failed: " + detail);
}

// Not-found has to be tested first: it is 0x0406 and lies inside the client error range 0x0400 to
// 0x04FF, so the range test would turn it into ERROR_ACCESS_DENIED.
std::uint32_t windows_code(ipp_status_t status, std::uint32_t not_found) {
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        return not_found;
    }
    if (status >= IPP_STATUS_ERROR_BAD_REQUEST && status < IPP_STATUS_ERROR_INTERNAL) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_GEN_FAILURE;
}

Http connect(const std::string& operation) {
    // AF_UNSPEC allows IPv4 and IPv6, and the 1 asks for a blocking connection. A failed attempt
    // gives null, which HttpClose is not called for.
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           CONNECT_TIMEOUT_MS, nullptr));
    if (!http) {
        throw failure(ERROR_GEN_FAILURE, operation,
                      std::string("cannot reach the CUPS server ") + cupsServer() + ": " +
                          last_error_text());
    }
    return http;
}

std::string printer_uri(const std::string& queue) {
    std::array<char, HTTP_MAX_URI> uri{};
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri.data(), static_cast<int>(uri.size()), "ipp", nullptr,
                     "localhost", 0, "/printers/%s", queue.c_str());
    return uri.data();
}

// ippNewRequest puts charset and language first, and IPP expects the target URI right after them,
// so printer-uri is added before the user name and before anything the caller adds.
Ipp new_request(ipp_op_t operation, const std::string& queue) {
    Ipp request(ippNewRequest(operation));
    if (!queue.empty()) {
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     printer_uri(queue).c_str());
    }
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

void request_attributes(ipp_t* request, const std::vector<const char*>& names) {
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(names.size()), nullptr, names.data());
}

Answer send(http_t* http, Ipp request) {
    Answer answer;
    // cupsDoRequest takes the request and frees it.
    answer.response.reset(cupsDoRequest(http, request.release(), "/"));
    // Status and text are taken right after the request, because a later libcups call on this
    // thread can overwrite both.
    answer.status = cupsLastError();
    answer.message = last_error_text();
    return answer;
}

Ipp send_or_throw(http_t* http, Ipp request, const std::string& operation,
                  std::uint32_t not_found) {
    Answer answer = send(http, std::move(request));
    if (!answer.ok()) {
        throw failure(windows_code(answer.status, not_found), operation, answer.message);
    }
    // The response is a member of a local, which a plain return would try to copy, so it has to be
    // moved explicitly.
    return std::move(answer.response);
}

std::string text_of(ipp_t* message, const char* name, const std::string& fallback) {
    ipp_attribute_t* attribute = find(message, name);
    // ippGetString gives null for a value that is not a string, which then yields the fallback as
    // well. Only the first value is read.
    const char* text = attribute != nullptr ? ippGetString(attribute, 0, nullptr) : nullptr;
    return text != nullptr ? text : fallback;
}

std::vector<std::string> texts_of(ipp_t* message, const char* name) {
    std::vector<std::string> texts;
    if (ipp_attribute_t* attribute = find(message, name)) {
        const int count = ippGetCount(attribute);
        for (int index = 0; index < count; ++index) {
            if (const char* text = ippGetString(attribute, index, nullptr)) {
                texts.emplace_back(text);
            }
        }
    }
    return texts;
}

int integer_of(ipp_t* message, const char* name, int fallback) {
    ipp_attribute_t* attribute = find(message, name);
    if (attribute == nullptr) {
        return fallback;
    }
    const ipp_tag_t tag = ippGetValueTag(attribute);
    // Enums such as printer-state are read as integers too. Any other type, a range for example,
    // gives the fallback.
    return tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM ? ippGetInteger(attribute, 0) : fallback;
}

bool boolean_of(ipp_t* message, const char* name, bool fallback) {
    ipp_attribute_t* attribute = find(message, name);
    if (attribute == nullptr || ippGetValueTag(attribute) != IPP_TAG_BOOLEAN) {
        return fallback;
    }
    return ippGetBoolean(attribute, 0) != 0;
}

bool has_value(ipp_t* message, const char* name) {
    return find(message, name) != nullptr;
}

} // namespace orvik::platform::cups
