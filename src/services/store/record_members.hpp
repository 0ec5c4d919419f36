// Reading members of stored records (jobs, documents, preparations) whose
// value may be missing or of another type.
#pragma once

#include "common/json.hpp"
#include "common/json_members.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvik {

// A job's spooler job number, or nullopt when it has none (yet).
inline std::optional<std::int64_t> spool_number_of(const Json& job) {
    const auto found = job.find("spool_job_id");
    if (found == job.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

} // namespace orvik
