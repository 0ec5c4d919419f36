// A client connection driven byte by byte, for clients that send slowly,
// stall or only open connections.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvik::testing {

class RawSocket {
  public:
    // Connects to 127.0.0.1:port; connected() says whether that worked.
    explicit RawSocket(int port);
    RawSocket(RawSocket&& other) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    ~RawSocket();

    bool connected() const { return fd_ >= 0; }
    // False when the bytes could not be sent (the server has closed).
    bool send(std::string_view bytes);
    // Reads for at most `wait`; true once the server has closed the
    // connection (then or before). What arrived is kept in received().
    bool closed_within(std::chrono::milliseconds wait);
    // Reads until `text` has arrived or `wait` is over.
    bool received_within(std::string_view text, std::chrono::milliseconds wait);
    const std::string& received() const { return received_; }

  private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

} // namespace orvik::testing
