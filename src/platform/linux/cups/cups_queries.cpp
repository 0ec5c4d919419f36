/*
 * Answers questions about queues and jobs by sending IPP requests and copying the answers into
 * Windows structures. Queue facts come through read_queue at one of two depths: state for
 * existence and job status, defaults for the DEVMODE and the capabilities. Job queries combine the
 * job's own attributes with the queue's state, because a waiting job's status depends on both.
 * Queries with a failure value of their own catch WindowsError and return that value; the others
 * let it reach the caller.
 */
#include "platform/linux/cups/cups_queries.hpp"

#include "platform/linux/cups/cups_attributes.hpp"
#include "platform/linux/cups/cups_ipp.hpp"
#include "platform/linux/cups/cups_mapping.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace orvik::platform::cups {

namespace {

std::string queue_operation(const char* operation, const std::string& queue) {
    return std::string(operation) + " for \"" + queue + "\"";
}

std::string job_operation(const char* operation, const std::string& queue, std::uint32_t job_id) {
    return std::string(operation) + " for job " + std::to_string(job_id) + " of \"" + queue + "\"";
}

// IPP carries job ids as signed 32-bit integers and CUPS counts them from 1. Zero is therefore
// refused, and so is anything above INT_MAX: 2147483648 would turn negative in the cast.
int checked_job_id(std::uint32_t job_id, const std::string& operation) {
    if (job_id == 0 || job_id > static_cast<std::uint32_t>(INT_MAX)) {
        throw failure(ERROR_INVALID_PARAMETER, operation, "no such job number");
    }
    return static_cast<int>(job_id);
}

JOB_INFO_1 job_info(const std::string& queue, const JobAttributes& job, const JobStatus& status) {
    JOB_INFO_1 info;
    info.JobId = static_cast<std::uint32_t>(job.id);
    info.pPrinterName = queue;
    if (!job.name.empty()) {
        info.pDocument = job.name;
    }
    info.Status = status.status;
    info.pStatus = status.text;
    return info;
}

// One PRINTER_INFO_1 per printer group of a CUPS-Get-Printers response.
std::vector<PRINTER_INFO_1> printers_from(ipp_t* response) {
    std::vector<PRINTER_INFO_1> printers;
    PRINTER_INFO_1 current;
    // Stores the printer gathered so far, if it got a name, and starts an empty one, so that a
    // printer without a location does not inherit the previous one's. A repeated call stores
    // nothing more.
    const auto finish = [&] {
        if (!current.pName.empty()) {
            printers.push_back(std::move(current));
        }
        current = PRINTER_INFO_1{};
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        const char* name = ippGetName(attribute);
        // libcups marks the border between two printer groups with a nameless attribute, and the
        // operation attributes come first in a group of their own; both end the current printer.
        // For charset, name A, border, name B, the first finish stores nothing, the border stores
        // A, and B is left for the call after the loop.
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || name == nullptr) {
            finish();
            continue;
        }
        const char* value = ippGetString(attribute, 0, nullptr);
        if (value == nullptr) {
            continue;
        }
        if (std::strcmp(name, "printer-name") == 0) {
            current.pName = value;
        } else if (std::strcmp(name, "printer-info") == 0) {
            current.pDescription = value;
        } else if (std::strcmp(name, "printer-location") == 0) {
            current.pComment = value;
        }
    }
    // No border follows the last group, so without this call the last printer would be missing.
    finish();
    return printers;
}

} // namespace

std::vector<PRINTER_INFO_1> enum_printers() {
    const Http http = connect("EnumPrinters");
    Ipp request = new_request(IPP_OP_CUPS_GET_PRINTERS);
    request_attributes(request.get(), {"printer-name", "printer-info", "printer-location"});
    Answer answer = send(http.get(), std::move(request));
    if (answer.status == IPP_STATUS_ERROR_NOT_FOUND) {
        return {}; // the server has no queues
    }
    if (!answer.ok()) {
        throw failure(windows_code(answer.status, ERROR_NOT_FOUND), "EnumPrinters", answer.message);
    }
    return printers_from(answer.response.get());
}

std::string default_printer() {
    const Http http = connect("GetDefaultPrinter");
    Ipp request = new_request(IPP_OP_CUPS_GET_DEFAULT);
    request_attributes(request.get(), {"printer-name"});
    const Ipp response =
        send_or_throw(http.get(), std::move(request), "GetDefaultPrinter", ERROR_NOT_FOUND);
    const std::string name = text_of(response.get(), "printer-name");
    // A successful answer can still lack the name, and an empty string must not reach the caller
    // as a queue name.
    if (name.empty()) {
        throw failure(ERROR_NOT_FOUND, "GetDefaultPrinter", "the CUPS server has no default queue");
    }
    return name;
}

void check_queue(const std::string& queue) {
    const Http http = connect(queue_operation("OpenPrinter", queue));
    read_queue(http.get(), queue, QueueDetail::state, queue_operation("OpenPrinter", queue));
}

PRINTER_INFO_2 printer_info(const std::string& queue) {
    const std::string operation = queue_operation("GetPrinter", queue);
    const Http http = connect(operation);
    const QueueAttributes attributes =
        read_queue(http.get(), queue, QueueDetail::defaults, operation);
    PRINTER_INFO_2 info;
    info.pPrinterName = attributes.name;
    info.pPortName = attributes.device_uri;
    info.pDriverName = attributes.make_and_model;
    info.pDevMode = default_devmode(attributes);
    info.Status = printer_status(attributes);
    // An absent count reads as 0, and a negative one is raised to 0 before the cast, since -1
    // would become 4294967295 jobs.
    info.cJobs = static_cast<std::uint32_t>(std::max(0, attributes.queued_jobs.value_or(0)));
    return info;
}

namespace {

// A queue's defaults and what it supports, or nullopt when they cannot be
// read: the driver queries answer -1 then.
std::optional<QueueAttributes> queue_defaults(const std::string& queue, const char* caller) {
    // Connecting is inside the try too, so an unreachable server gives nullopt like an unknown
    // queue. Exceptions other than WindowsError still pass through.
    try {
        const std::string operation = queue_operation(caller, queue);
        const Http http = connect(operation);
        return read_queue(http.get(), queue, QueueDetail::defaults, operation);
    } catch (const WindowsError&) {
        return std::nullopt;
    }
}

} // namespace

int device_capabilities(const std::string& queue, std::uint16_t capability,
                        std::vector<std::string>* paper_names) {
    const std::optional<QueueAttributes> read = queue_defaults(queue, "DeviceCapabilities");
    if (!read) {
        return -1;
    }
    const QueueAttributes& attributes = *read;
    switch (capability) {
    case DC_COLORDEVICE:
        return attributes.color_supported ? 1 : 0;
    case DC_DUPLEX:
        // rfind at position 0 matches a prefix only: two-sided-long-edge and two-sided-short-edge
        // count, one-sided does not.
        return std::any_of(
                   attributes.sides_supported.begin(), attributes.sides_supported.end(),
                   [](const std::string& sides) { return sides.rfind("two-sided", 0) == 0; })
                   ? 1
                   : 0;
    case DC_PAPERNAMES:
        // The list is optional; with null the caller still gets the count, for instance to size a
        // buffer.
        if (paper_names != nullptr) {
            paper_names->clear();
            for (const std::string& media : attributes.media_supported) {
                paper_names->push_back(paper_name(media).substr(0, PAPER_NAME_CHARACTERS));
            }
        }
        return static_cast<int>(attributes.media_supported.size());
    default:
        return -1;
    }
}

int device_paper_codes(const std::string& queue, std::vector<std::int16_t>& paper_codes) {
    // Cleared before the query, so that after -1 the caller does not hold codes from an earlier
    // call.
    paper_codes.clear();
    const std::optional<QueueAttributes> read = queue_defaults(queue, "DeviceCapabilities");
    if (!read) {
        return -1;
    }
    const QueueAttributes& attributes = *read;
    for (const std::string& media : attributes.media_supported) {
        // A medium without a code is kept as 0 rather than skipped: entry i must describe the same
        // medium as entry i of DC_PAPERNAMES.
        paper_codes.push_back(paper_for_media(media));
    }
    return static_cast<int>(paper_codes.size());
}

int document_properties(const std::string& queue, DEVMODE& devmode, std::uint32_t mode) {
    const std::optional<QueueAttributes> read = queue_defaults(queue, "DocumentProperties");
    if (!read) {
        return -1;
    }
    const QueueAttributes& attributes = *read;
    // Without DM_OUT_BUFFER devmode stays untouched and the call only tells whether the queue can
    // be read.
    if ((mode & DM_OUT_BUFFER) != 0) {
        merge_devmode(attributes, devmode);
    }
    return IDOK;
}

JOB_INFO_1 get_job(const std::string& queue, std::uint32_t job_id) {
    const std::string operation = job_operation("GetJob", queue, job_id);
    const int id = checked_job_id(job_id, operation);
    const Http http = connect(operation);
    Ipp request = new_request(IPP_OP_GET_JOB_ATTRIBUTES, queue);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    request_attributes(request.get(), job_attribute_names());
    const Ipp response = send_or_throw(http.get(), std::move(request), operation, ERROR_NOT_FOUND);
    const JobAttributes job = job_from(response.get());
    // CUPS numbers jobs across the whole server, so job 12 of another queue is found as well.
    // Comparing the names keeps a handle to one queue from reporting another's job.
    if (job.queue != queue) {
        throw failure(ERROR_INVALID_PARAMETER, operation, "the job is not in this queue");
    }
    QueueAttributes attributes;
    // The queue is asked only if this job's status depends on it; otherwise job_status gets empty
    // attributes and a round trip is saved.
    if (status_needs_queue(job)) {
        attributes = read_queue(http.get(), queue, QueueDetail::state, operation);
    }
    const std::optional<JobStatus> status = job_status(job, attributes);
    if (!status) {
        throw failure(ERROR_NOT_FOUND, operation, "the job was canceled");
    }
    return job_info(queue, job, *status);
}

bool cancel_job(const std::string& queue, std::uint32_t job_id) {
    // The number check and the connection are inside the try, so job 0 or an unreachable server
    // gives false just as a refusal does.
    try {
        const std::string operation = job_operation("SetJob", queue, job_id);
        const int id = checked_job_id(job_id, operation);
        const Http http = connect(operation);
        Ipp request = new_request(IPP_OP_CANCEL_JOB, queue);
        ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        return send(http.get(), std::move(request)).ok();
    } catch (const WindowsError&) {
        return false;
    }
}

std::vector<JOB_INFO_1> enum_jobs(const std::string& queue) {
    const std::string operation = queue_operation("EnumJobs", queue);
    const Http http = connect(operation);
    Ipp request = new_request(IPP_OP_GET_JOBS, queue);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    request_attributes(request.get(), job_attribute_names());
    const Ipp response =
        send_or_throw(http.get(), std::move(request), operation, ERROR_INVALID_PRINTER_NAME);
    const std::vector<JobAttributes> jobs = jobs_from(response.get());
    // Read once and after the jobs, so every entry is judged against the same queue state. If this
    // read fails, the whole call throws.
    const QueueAttributes attributes = read_queue(http.get(), queue, QueueDetail::state, operation);
    std::vector<JOB_INFO_1> infos;
    for (const JobAttributes& job : jobs) {
        // A job without a status was canceled and is left out, so the list can be shorter than the
        // server's answer.
        if (const std::optional<JobStatus> status = job_status(job, attributes)) {
            infos.push_back(job_info(queue, job, *status));
        }
    }
    return infos;
}

} // namespace orvik::platform::cups
