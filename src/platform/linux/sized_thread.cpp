/*
 * Runs a function on a thread with a chosen stack size, which std::thread cannot set. The body
 * crosses to the new thread as a raw heap pointer, and the handle is joined at most once, at the
 * latest on destruction or when a move overwrites it.
 */
#include "platform/sized_thread.hpp"

#include <climits>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvik::platform {

namespace {

void* run_body(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

} // namespace

struct SizedThread::Handle {
    pthread_t thread{};
    bool joinable = false;
};

SizedThread::SizedThread(std::size_t stack_bytes, std::function<void()> body)
    : handle_(std::make_unique<Handle>()) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // pthread_attr_setstacksize refuses sizes below PTHREAD_STACK_MIN, so smaller requests are
    // raised to it.
    pthread_attr_setstacksize(&attributes,
                              std::max(stack_bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const int error = pthread_create(&handle_->thread, &attributes, run_body, owned.get());
    pthread_attr_destroy(&attributes);
    // On failure run_body never runs, so owned still frees the body.
    if (error != 0) {
        throw std::runtime_error(std::string("cannot start a thread: ") + std::strerror(error));
    }
    owned.release(); // the thread owns it now
    handle_->joinable = true;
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
    // A moved-from object has no handle.
    if (handle_ && handle_->joinable) {
        pthread_join(handle_->thread, nullptr);
        handle_->joinable = false;
    }
}

} // namespace orvik::platform
