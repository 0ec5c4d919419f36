/*
 * Builds replies by filling a Response's public fields, while extra headers live in a private list
 * kept free of names that differ only in case. The JSON builders end in bytes, with dump_json
 * producing the text, and file_download sets a path in place of a body. The helpers at the top
 * turn any file name into the two forms a Content-Disposition header carries.
 */
#include "agent/http/response.hpp"

#include "agent/http/header_name.hpp"

namespace orvik::http {

namespace {

// The quote, '*' and '%' are left out because the extended form uses them as its own syntax, so
// percent_encode must escape them.
bool is_attr_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string ascii_fallback(std::string_view filename) {
    std::string fallback;
    for (unsigned char c : filename) {
        if (c >= 0x80) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing: "é" is C3 A9,
            // where C3 gives '_' and A9 is skipped.
            if ((c & 0xC0) != 0x80) {
                fallback.push_back('_'); // one mark per multi-byte character
            }
        } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == ';' || c == '%') {
            fallback.push_back('_');
        } else {
            fallback.push_back(static_cast<char>(c));
        }
    }
    // An empty name, or one made only of continuation bytes, would otherwise leave the quotes
    // empty.
    return fallback.empty() ? std::string("download") : fallback;
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (is_attr_char(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            // Works byte by byte, so "é" (C3 A9) becomes %C3%A9 and a space becomes %20.
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

} // namespace

// The new entry goes to the end of the list, even when it replaces an earlier one. The
// content_type field is separate and is not changed from here.
void Response::set_header(std::string_view name, std::string value) {
    remove_header(name);
    headers_.emplace_back(std::string(name), std::move(value));
}

void Response::remove_header(std::string_view name) {
    std::erase_if(headers_,
                  [name](const auto& entry) { return same_header_name(entry.first, name); });
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (same_header_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

Response Response::json(int status, const Json& value) {
    return bytes(status, "application/json", dump_json(value));
}

Response Response::detail(int status, std::string_view detail) {
    return json(status, Json{{"detail", detail}});
}

Response Response::bytes(int status, std::string content_type, std::string body) {
    Response response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

Response Response::empty(int status) {
    Response response;
    response.status = status;
    return response;
}

// The file is not opened or checked here; only its path is stored, and body stays empty.
Response Response::file_download(std::filesystem::path path, std::string content_type,
                                 std::string_view download_name) {
    Response response;
    response.status = 200;
    response.content_type = std::move(content_type);
    response.file = std::move(path);
    response.set_header("Content-Disposition", content_disposition_attachment(download_name));
    return response;
}

Json success_body(const Json& payload) {
    Json body{{"success", true}};
    if (payload.is_object()) {
        for (const auto& [key, value] : payload.items()) {
            // Assignment overwrites, so a "success" member in the payload replaces the true set
            // above. A payload that is not an object adds nothing.
            body[key] = value;
        }
    }
    return body;
}

Response success(int status, const Json& payload) {
    return Response::json(status, success_body(payload));
}

std::string dump_json(const Json& value) {
    // An indent of -1 gives compact text on one line. The replace handler matters because the
    // library's default throws on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string content_disposition_attachment(std::string_view filename) {
    return "attachment; filename=\"" + ascii_fallback(filename) + "\"; filename*=UTF-8''" +
           percent_encode(filename);
}

} // namespace orvik::http
