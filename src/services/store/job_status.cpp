/*
 * Converts a JobStatus to its stored text and back through one table, indexed one way and searched
 * the other, and tells final statuses from the rest.
 */
#include "services/store/job_status.hpp"

#include <array>
#include <utility>

namespace orvik {

namespace {

// Rows must stand in enum order, because status_text() uses the enum value as the index: spooling
// is 2, the third row.
constexpr std::array<std::pair<JobStatus, std::string_view>, 8> STATUS_TEXTS{{
    {JobStatus::queued, "queued"},
    {JobStatus::preparing, "preparing"},
    {JobStatus::spooling, "spooling"},
    {JobStatus::printed, "printed"},
    {JobStatus::submitted, "submitted"},
    {JobStatus::attention, "attention"},
    {JobStatus::failed, "failed"},
    {JobStatus::cancelled, "cancelled"},
}};

} // namespace

std::string_view status_text(JobStatus status) noexcept {
    return STATUS_TEXTS[static_cast<std::size_t>(status)].second;
}

std::optional<JobStatus> parse_job_status(std::string_view text) noexcept {
    for (const auto& [status, name] : STATUS_TEXTS) {
        if (name == text) {
            return status;
        }
    }
    return std::nullopt;
}

bool is_final(JobStatus status) noexcept {
    // submitted and attention count as not final.
    return status == JobStatus::printed || status == JobStatus::failed ||
           status == JobStatus::cancelled;
}

} // namespace orvik
