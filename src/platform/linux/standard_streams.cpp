/*
 * Points a closed stdout or stderr at /dev/null, so that a file or socket opened later cannot land
 * on that descriptor and receive stray output.
 */
#include "platform/standard_streams.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvik::platform {

namespace {

void attach_null_device_if_missing(int descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
        return;
    }
    int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device < 0) {
        return;
    }
    // open takes the lowest free descriptor, which can be the missing one itself.
    if (null_device != descriptor) {
        dup2(null_device, descriptor); // dup2 clears O_CLOEXEC on the copy
        close(null_device);
    } else {
        fcntl(descriptor, F_SETFD, 0);
    }
}

} // namespace

void repair_standard_streams() {
    attach_null_device_if_missing(STDOUT_FILENO);
    attach_null_device_if_missing(STDERR_FILENO);
}

} // namespace orvik::platform
