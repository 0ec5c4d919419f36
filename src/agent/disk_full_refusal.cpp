/*
 * Turns failures that is_disk_full_failure recognizes into one HttpError with status 507, and lets
 * all others return to the caller.
 */
#include "agent/disk_full_refusal.hpp"

#include "agent/http/http_error.hpp"
#include "common/errors.hpp"
#include "services/documents/disk_full.hpp"

namespace orvik {

void refuse_full_disk() {
    throw http::HttpError(INSUFFICIENT_STORAGE, DISK_FULL_MESSAGE);
}

void refuse_if_disk_full(const std::exception& failure) {
    if (is_disk_full_failure(failure)) {
        refuse_full_disk();
    }
}

} // namespace orvik
