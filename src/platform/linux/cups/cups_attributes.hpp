// What the CUPS printing layer reads from the server: a queue's state and
// defaults (Get-Printer-Attributes) and a job's state (Get-Job-Attributes,
// Get-Jobs), copied out of the IPP responses into plain values.
#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>
#include <vector>

namespace orvik::platform::cups {

// Margins in hundredths of a millimetre, as IPP gives them.
struct MediaMargins {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// One entry of media-col-database: a size (hundredths of a millimetre) and
// its margins.
struct MediaEntry {
    int width = 0;
    int length = 0;
    MediaMargins margins;
};

struct QueueAttributes {
    std::string name;
    ipp_pstate_t state = IPP_PSTATE_IDLE;
    std::vector<std::string> state_reasons;
    std::string state_message;
    std::optional<int> queued_jobs;
    std::optional<std::string> device_uri;
    std::optional<std::string> make_and_model;
    std::string media_default;
    std::vector<std::string> media_supported;
    std::string sides_default;
    std::vector<std::string> sides_supported;
    std::string color_mode_default;
    bool color_supported = false;
    // orientation-requested-default; 0 when the queue has none.
    int orientation_default = 0;
    // printer-resolution-default in dots per inch; 0 when absent.
    int resolution_default = 0;
    // Only filled when asked for (it is costly for the server to build).
    std::vector<MediaEntry> media_database;
    // The largest value of each media-*-margin-supported.
    MediaMargins largest_margins;

    bool supports_media(const std::string& keyword) const;
    bool supports_sides(const std::string& keyword) const;
};

enum class QueueDetail { state, defaults, with_media_database };

// Get-Printer-Attributes of `queue`; throws WindowsError naming `operation`
// (ERROR_INVALID_PRINTER_NAME for a queue the server does not know).
QueueAttributes read_queue(http_t* http, const std::string& queue, QueueDetail detail,
                           const std::string& operation);

struct JobAttributes {
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string name;
    // The last path segment of job-printer-uri: the queue holding the job.
    std::string queue;
    // job-state-message, or job-printer-state-message when the server has no
    // message of the job's own.
    std::string state_message;
};

// The attribute names read into JobAttributes.
const std::vector<const char*>& job_attribute_names();
JobAttributes job_from(ipp_t* message);

// Every job of one group of attributes in a Get-Jobs response.
std::vector<JobAttributes> jobs_from(ipp_t* response);

} // namespace orvik::platform::cups
