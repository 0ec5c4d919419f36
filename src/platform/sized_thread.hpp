// A thread with a stack of a chosen size, which std::thread cannot set: the
// HTTP server runs one per open connection and keeps their stacks modest.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace orvik::platform {

class SizedThread {
  public:
    // Starts `body` on a new thread whose stack holds `stack_bytes`. Throws
    // std::runtime_error when no thread can be started. `body` must not
    // throw.
    SizedThread(std::size_t stack_bytes, std::function<void()> body);
    SizedThread(SizedThread&&) noexcept;
    SizedThread& operator=(SizedThread&&) noexcept;
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;
    // Waits for the thread when it was not joined.
    ~SizedThread();

    void join();

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

} // namespace orvik::platform
