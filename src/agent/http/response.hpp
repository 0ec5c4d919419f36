// Replies: JSON, raw bytes, files streamed from disk, and an action that runs
// once the reply has been sent (or the connection was lost).
#pragma once

#include "common/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::http {

class Response {
  public:
    int status = 200;
    std::string content_type;
    // Sent as the body unless `file` is set.
    std::string body;
    // When set, the body is this file, streamed from disk in pieces.
    std::optional<std::filesystem::path> file;
    // Runs after the reply was written (successfully or not). Must not throw.
    std::function<void()> after_send;

    // Replaces every header of that name (case-insensitive).
    void set_header(std::string_view name, std::string value);
    void remove_header(std::string_view name);
    std::optional<std::string> header(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept {
        return headers_;
    }

    // `value` as JSON text, "application/json".
    static Response json(int status, const Json& value);
    // {"detail": detail}.
    static Response detail(int status, std::string_view detail);
    static Response bytes(int status, std::string content_type, std::string body);
    static Response empty(int status);
    // A file download: status 200, the file streamed from disk with
    // `content_type`, as an attachment named `download_name` (any text: see
    // content_disposition_attachment).
    static Response file_download(std::filesystem::path path, std::string content_type,
                                  std::string_view download_name);

  private:
    std::vector<std::pair<std::string, std::string>> headers_;
};

// {"success": true} followed by the members of `payload` (an object), in order.
Json success_body(const Json& payload = Json::object());
// A JSON reply with success_body(payload).
Response success(int status, const Json& payload = Json::object());

// JSON text as the agent writes it: non-ASCII characters as themselves,
// invalid UTF-8 replaced by U+FFFD.
std::string dump_json(const Json& value);

// A Content-Disposition value safe for any file name:
//   attachment; filename="<ASCII fallback>"; filename*=UTF-8''<percent-encoded>
// The fallback replaces every byte outside printable ASCII, and '"', '\\',
// ';' and '%', by '_'; the extended form percent-encodes all but RFC 5987
// attr-chars. CR/LF can never reach the header.
std::string content_disposition_attachment(std::string_view filename);

} // namespace orvik::http
