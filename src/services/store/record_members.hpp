// Reading members of stored records (jobs, documents, preparations) whose
// value may be missing or of another type.
#pragma once

#include "common/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvik {

// The member's text, or "" when it is missing or not a string.
inline std::string text_of(const Json& record, const char* member) {
    const auto found = record.find(member);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A job's spooler job number, or nullopt when it has none (yet).
inline std::optional<std::int64_t> spool_number_of(const Json& job) {
    const auto found = job.find("spool_job_id");
    if (found == job.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

} // namespace orvik
