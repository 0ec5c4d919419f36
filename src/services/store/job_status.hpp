// The statuses of a print job and their text form. The text is what the
// `status` column holds and what public forms show; everything between the
// store and those forms works with JobStatus.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

namespace orvik {

enum class JobStatus {
    queued,
    preparing,
    spooling,
    printed,
    submitted,
    attention,
    failed,
    cancelled,
};

// "queued", "preparing", ...
std::string_view status_text(JobStatus status) noexcept;
// The status a stored text names; nullopt for any other text.
std::optional<JobStatus> parse_job_status(std::string_view text) noexcept;

// "printed", "failed" and "cancelled": no operation but retry (of the last
// two) and the retention clean-up moves a job out of them.
bool is_final(JobStatus status) noexcept;

// A small set of statuses, the "from" side of a conditional transition.
class JobStatusSet {
  public:
    constexpr JobStatusSet(std::initializer_list<JobStatus> statuses) noexcept {
        for (const JobStatus status : statuses) {
            bits_ |= bit(status);
        }
    }
    constexpr bool contains(JobStatus status) const noexcept { return (bits_ & bit(status)) != 0; }
    template <typename Visit> void for_each(Visit visit) const {
        for (int index = 0; index <= static_cast<int>(JobStatus::cancelled); ++index) {
            if ((bits_ & (1u << index)) != 0) {
                visit(static_cast<JobStatus>(index));
            }
        }
    }

  private:
    static constexpr unsigned bit(JobStatus status) noexcept {
        return 1u << static_cast<unsigned>(status);
    }
    unsigned bits_ = 0;
};

} // namespace orvik
