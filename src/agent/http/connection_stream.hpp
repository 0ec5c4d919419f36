// One connection as cpp-httplib's Stream: reads come from a buffer refilled
// by large receives, and a reply is gathered and sent in as few writes as
// possible (one for a small reply), flushed before the next read and when
// the request has been handled.
//
// While a request head is awaited, every read is bounded by the head
// deadline; once it has passed, reads and writes fail, so a client that
// sends its head slowly gets no reply and its connection closes. After the
// head, each wait for the peer is bounded by `io_timeout`.
#pragma once

#include "platform/tcp_socket.hpp"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::http {

class ConnectionStream final : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    ConnectionStream(const platform::TcpConnection& connection,
                     std::chrono::milliseconds io_timeout);

    // The next request head must be complete by `deadline`.
    void await_head(Clock::time_point deadline);
    void head_received() noexcept { head_deadline_.reset(); }
    // True once the awaited head's deadline has passed.
    bool head_late() const noexcept {
        return head_late_ || (head_deadline_ && Clock::now() >= *head_deadline_);
    }

    // Waits until request bytes are available (or the peer closed) for at
    // most `timeout`, without passing the head deadline.
    platform::WaitResult wait_for_request(std::chrono::milliseconds timeout);
    // Sends what has been written; false when that failed.
    bool flush();
    // Ends a connection whose peer may still be sending: sending ends, and
    // what arrives is dropped until the peer closes, `stop` answers true or
    // a short while has passed. Closing at once with unread bytes would
    // reset the connection, and the peer could lose the reply.
    void close_after_sending(const std::function<bool()>& stop);

    // Hands the next `length` bytes of the connection to `receiver` straight
    // from the receive buffer, in pieces of up to one receive. False when the
    // connection failed or timed out first, or the receiver returned false.
    bool read_through(std::size_t length,
                      const std::function<bool(const char* data, std::size_t size)>& receiver);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* data, size_t size) override;
    ssize_t write(const char* data, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

  private:
    // How long the next wait for the peer may take; zero once the head
    // deadline has passed (and then remembered).
    std::chrono::milliseconds wait_budget();
    // Receives up to `size` bytes (sending what was written first); 0 when
    // the connection failed or timed out.
    std::size_t receive_into(char* data, std::size_t size);
    bool fill();

    const platform::TcpConnection& connection_;
    std::chrono::milliseconds io_timeout_;
    std::optional<Clock::time_point> head_deadline_;
    bool head_late_ = false;
    bool failed_ = false;
    std::vector<char> input_;
    std::size_t input_begin_ = 0;
    std::size_t input_end_ = 0;
    std::string output_;
    // Asked for every request; the same for the connection's life.
    mutable std::optional<platform::SocketAddress> remote_;
    mutable std::optional<platform::SocketAddress> local_;
};

} // namespace orvik::http
