#include "platform/thread_name.hpp"

#include <pthread.h>

namespace orvik::platform {

void set_current_thread_name(const std::string& name) noexcept {
    // The kernel keeps 15 bytes and the terminating zero.
    const std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace orvik::platform
