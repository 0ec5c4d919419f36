// Both platforms have POSIX threads here: Windows builds use mingw-w64's
// winpthreads (posix thread model), whose key destructors run as each thread
// ends, before the thread-local storage goes.
#include "platform/thread_slot.hpp"

#include <pthread.h>

#include <system_error>

namespace orvik::platform {

ThreadSlot::ThreadSlot(Release release) {
    pthread_key_t key;
    if (const int error = pthread_key_create(&key, release); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_key_create");
    }
    key_ = static_cast<unsigned long>(key);
}

void* ThreadSlot::get() const noexcept {
    return pthread_getspecific(static_cast<pthread_key_t>(key_));
}

void ThreadSlot::set(void* value) {
    if (const int error = pthread_setspecific(static_cast<pthread_key_t>(key_), value);
        error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_setspecific");
    }
}

} // namespace orvik::platform
