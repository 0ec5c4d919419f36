/*
 * Wraps one loopback TCP connection for a test client. The constructor connects, send() pushes
 * bytes out, and closed_within() does the reading, appending to received_ and noting the end in
 * closed_. received_within() calls it in short slices and searches everything collected so far, so
 * text split over two reads is still found. A failed connection leaves fd_ at -1.
 */
#include "support/raw_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvik::testing {

RawSocket::RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawSocket::RawSocket(RawSocket&& other) noexcept
    : fd_(other.fd_), closed_(other.closed_), received_(std::move(other.received_)) {
    // Disowns the descriptor so that the moved-from object's destructor does not close it too.
    other.fd_ = -1;
}

RawSocket::~RawSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawSocket::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return fd_ >= 0;
}

bool RawSocket::closed_within(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!closed_ && fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the clock check, which ends the loop once
        // no whole millisecond is left.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            closed_ = true; // an orderly close or a reset
        } else {
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return closed_ || fd_ < 0;
}

bool RawSocket::received_within(std::string_view text, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (received_.find(text) == std::string::npos && !closed_ &&
           std::chrono::steady_clock::now() < until) {
        closed_within(std::chrono::milliseconds(20));
    }
    return received_.find(text) != std::string::npos;
}

} // namespace orvik::testing
