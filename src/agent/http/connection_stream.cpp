#include "agent/http/connection_stream.hpp"

#include <algorithm>
#include <cstring>

namespace orvik::http {

namespace {

// One receive fills at most this much; a reply is sent in pieces of it.
constexpr std::size_t BUFFER_BYTES = 65536;
// A large body is received this much at a time, straight into a buffer of
// its own.
constexpr std::size_t LARGE_RECEIVE_BYTES = 1048576;
// How long a closing connection drops what its peer still sends, and the
// slices in which it asks whether to stop earlier.
constexpr std::chrono::milliseconds LINGER_TIME{2000};
constexpr std::chrono::milliseconds LINGER_SLICE{100};

} // namespace

ConnectionStream::ConnectionStream(const platform::TcpConnection& connection,
                                   std::chrono::milliseconds io_timeout)
    : connection_(connection), io_timeout_(io_timeout), input_(BUFFER_BYTES) {}

void ConnectionStream::await_head(Clock::time_point deadline) {
    head_deadline_ = deadline;
}

std::chrono::milliseconds ConnectionStream::wait_budget() {
    if (head_late_) {
        return std::chrono::milliseconds(0);
    }
    if (!head_deadline_) {
        return io_timeout_;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*head_deadline_ - Clock::now());
    if (left.count() <= 0) {
        head_late_ = true;
        return std::chrono::milliseconds(0);
    }
    return std::min(left, io_timeout_);
}

platform::WaitResult ConnectionStream::wait_for_request(std::chrono::milliseconds timeout) {
    if (input_begin_ < input_end_) {
        return platform::WaitResult::ready;
    }
    const auto budget = wait_budget();
    if (head_late_) {
        return platform::WaitResult::failed;
    }
    const auto wait = head_deadline_ ? std::min(timeout, budget) : timeout;
    return connection_.wait_readable(wait);
}

std::size_t ConnectionStream::receive_into(char* data, std::size_t size) {
    if (!flush()) {
        return 0;
    }
    // Bytes that are already waiting need no wait: on a busy keep-alive
    // connection the next request has usually arrived.
    auto got = connection_.receive_waiting(data, size);
    if (!got) {
        const auto budget = wait_budget();
        if (head_late_ || connection_.wait_readable(budget) != platform::WaitResult::ready) {
            return 0;
        }
        got = connection_.receive(data, size);
    }
    return *got > 0 ? static_cast<std::size_t>(*got) : 0;
}

bool ConnectionStream::fill() {
    const std::size_t got = receive_into(input_.data(), input_.size());
    if (got == 0) {
        return false;
    }
    input_begin_ = 0;
    input_end_ = got;
    return true;
}

bool ConnectionStream::is_readable() const {
    return input_begin_ < input_end_ ||
           connection_.wait_readable(io_timeout_) == platform::WaitResult::ready;
}

bool ConnectionStream::is_writable() const {
    // No reply to a head that came too late, also when no read noticed it.
    return !failed_ && !head_late();
}

ssize_t ConnectionStream::read(char* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (input_begin_ == input_end_ && !fill()) {
        return -1;
    }
    const std::size_t count = std::min(size, input_end_ - input_begin_);
    std::memcpy(data, input_.data() + input_begin_, count);
    input_begin_ += count;
    return static_cast<ssize_t>(count);
}

bool ConnectionStream::read_through(
    std::size_t length, const std::function<bool(const char* data, std::size_t size)>& receiver) {
    // What is left of a large body is received in larger pieces, never past
    // its end: the bytes after it belong to the next request.
    std::vector<char> large;
    while (length > 0) {
        const char* data = nullptr;
        std::size_t count = 0;
        if (input_begin_ == input_end_ && length >= LARGE_RECEIVE_BYTES) {
            if (large.empty()) {
                large.resize(LARGE_RECEIVE_BYTES);
            }
            count = receive_into(large.data(), large.size());
            data = large.data();
        } else if (input_begin_ < input_end_ || fill()) {
            count = std::min(length, input_end_ - input_begin_);
            data = input_.data() + input_begin_;
            input_begin_ += count;
        }
        if (count == 0) {
            return false;
        }
        length -= count;
        if (!receiver(data, count)) {
            return false;
        }
    }
    return true;
}

ssize_t ConnectionStream::write(const char* data, size_t size) {
    if (!is_writable()) {
        return -1;
    }
    output_.append(data, size);
    if (output_.size() >= BUFFER_BYTES && !flush()) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

bool ConnectionStream::flush() {
    // Sends block for at most the send timeout of the accepted socket.
    std::size_t sent = 0;
    while (!failed_ && sent < output_.size()) {
        const auto count = connection_.send(output_.data() + sent, output_.size() - sent);
        if (count <= 0) {
            failed_ = true;
            break;
        }
        sent += static_cast<std::size_t>(count);
    }
    output_.clear();
    return !failed_;
}

void ConnectionStream::close_after_sending(const std::function<bool()>& stop) {
    if (!flush()) {
        return;
    }
    connection_.shut_down_sending();
    const auto until = Clock::now() + LINGER_TIME;
    while (!stop()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        switch (connection_.wait_readable(std::min(left, LINGER_SLICE))) {
        case platform::WaitResult::ready:
            if (connection_.receive(input_.data(), input_.size()) <= 0) {
                return; // the peer has closed
            }
            break;
        case platform::WaitResult::failed:
            return;
        case platform::WaitResult::timed_out:
            break;
        }
    }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    if (!remote_) {
        remote_ = connection_.remote_address();
    }
    ip = remote_->ip;
    port = remote_->port;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    if (!local_) {
        local_ = connection_.local_address();
    }
    ip = local_->ip;
    port = local_->port;
}

socket_t ConnectionStream::socket() const {
    return static_cast<socket_t>(connection_.native());
}

} // namespace orvik::http
