/*
 * Runs a function on a thread with a stack size chosen by the caller. The constructor passes the
 * function to run_body as a heap object, and join waits and closes the handle; move assignment and
 * destruction both join first, so they block until the function returns.
 */
#include "platform/sized_thread.hpp"

#include <windows.h>

#include <process.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvik::platform {

namespace {

unsigned __stdcall run_body(void* argument) {
    // Takes over the function object, which is then freed on this thread.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}

} // namespace

struct SizedThread::Handle {
    HANDLE thread = nullptr;
};

SizedThread::SizedThread(std::size_t stack_bytes, std::function<void()> body)
    : handle_(std::make_unique<Handle>()) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // The size is what the thread reserves; pages are committed as it grows.
    const std::uintptr_t thread =
        _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_body, owned.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // Until release below, owned still frees the function if no thread was started.
    if (thread == 0) {
        throw std::runtime_error("cannot start a thread: error " + std::to_string(GetLastError()));
    }
    owned.release(); // the thread owns it now
    handle_->thread = reinterpret_cast<HANDLE>(thread);
}

SizedThread::SizedThread(SizedThread&&) noexcept = default;

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

SizedThread::~SizedThread() {
    join();
}

void SizedThread::join() {
    if (handle_ && handle_->thread) {
        WaitForSingleObject(handle_->thread, INFINITE);
        CloseHandle(handle_->thread);
        // Marks the thread as joined, so a second join returns at once.
        handle_->thread = nullptr;
    }
}

} // namespace orvik::platform
