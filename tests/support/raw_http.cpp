/*
 * Exchanges hand-written HTTP text over a RawSocket and takes replies apart by plain searches, so
 * tests see the bytes as they were sent. raw_exchange reads a single connection to its close,
 * while read_raw_reply cuts one reply at a time out of the socket's growing buffer, with the
 * caller's offset marking where the next one begins. Header values, including the Content-Length
 * that sizes a body, come from raw_header.
 */
#include "support/raw_http.hpp"

#include "support/raw_socket.hpp"

#include <chrono>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvik::testing {

namespace {

std::string lower(std::string text) {
    // std::tolower is defined only for unsigned char values and EOF, so each char is converted
    // before the call.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string raw_exchange(int port, const std::string& request) {
    RawSocket socket(port);
    if (!socket.connected() || !socket.send(request)) {
        throw std::runtime_error("cannot send a raw request to port " + std::to_string(port));
    }
    socket.closed_within(std::chrono::minutes(2));
    return socket.received();
}

std::string raw_header(const std::string& reply, const std::string& name) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    const std::string wanted = lower(name) + ":";
    // Starting at the first CRLF skips the status line. A head without any CRLF has no headers and
    // gives an empty string.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
        // The colon is part of the comparison, so a longer header name that merely begins with
        // `name` does not match.
        if (lower(line.substr(0, wanted.size())) == wanted) {
            const std::size_t value = line.find_first_not_of(' ', wanted.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = end;
    }
    return {};
}

std::optional<RawReply> read_raw_reply(RawSocket& socket, std::size_t& offset,
                                       std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    // Reads in steps of 20 ms until the condition holds. After a close it is tested once more,
    // because the last read may have completed the reply. The head and the body share one
    // deadline.
    const auto wait_for = [&](const auto& arrived) {
        while (!arrived()) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            if (socket.closed_within(std::chrono::milliseconds(20)) && !arrived()) {
                return false;
            }
        }
        return true;
    };
    std::size_t head_end = std::string::npos;
    if (!wait_for([&] {
            head_end = socket.received().find("\r\n\r\n", offset);
            return head_end != std::string::npos;
        })) {
        return std::nullopt;
    }
    RawReply reply;
    reply.head = socket.received().substr(offset, head_end - offset);
    const std::string length = reply.header("Content-Length");
    // Without a Content-Length the body counts as empty, and the next reply is taken to start
    // right after the head.
    const std::size_t body_bytes = length.empty() ? 0 : std::stoul(length);
    const std::size_t body_start = head_end + 4;
    if (!wait_for([&] { return socket.received().size() >= body_start + body_bytes; })) {
        return std::nullopt;
    }
    reply.body = socket.received().substr(body_start, body_bytes);
    // "HTTP/1.1 200" is 12 characters with the code at index 9. Any other start leaves the status
    // at 0.
    if (reply.head.rfind("HTTP/1.1 ", 0) == 0 && reply.head.size() >= 12) {
        reply.status = std::stoi(reply.head.substr(9, 3));
    }
    // The offset moves only here, so after nullopt it still points at the start of the unfinished
    // reply.
    offset = body_start + body_bytes;
    return reply;
}

} // namespace orvik::testing
