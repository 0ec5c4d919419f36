#include "platform/linux/cups/cups_attributes.hpp"

#include "platform/linux/cups/cups_ipp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace orvik::platform::cups {

namespace {

const std::vector<const char*> STATE_ATTRIBUTES = {
    "printer-name",     "printer-state", "printer-state-reasons", "printer-state-message",
    "queued-job-count", "device-uri",    "printer-make-and-model"};

const std::vector<const char*> DEFAULT_ATTRIBUTES = {"media-default",
                                                     "media-supported",
                                                     "sides-default",
                                                     "sides-supported",
                                                     "print-color-mode-default",
                                                     "color-supported",
                                                     "orientation-requested-default",
                                                     "printer-resolution-default",
                                                     "media-left-margin-supported",
                                                     "media-right-margin-supported",
                                                     "media-top-margin-supported",
                                                     "media-bottom-margin-supported"};

int largest_integer(ipp_t* message, const char* name) {
    int largest = 0;
    if (ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_INTEGER)) {
        for (int index = 0; index < ippGetCount(attribute); ++index) {
            largest = std::max(largest, ippGetInteger(attribute, index));
        }
    }
    return largest;
}

MediaMargins margins_of(ipp_t* collection) {
    MediaMargins margins;
    margins.left = integer_of(collection, "media-left-margin", 0);
    margins.right = integer_of(collection, "media-right-margin", 0);
    margins.top = integer_of(collection, "media-top-margin", 0);
    margins.bottom = integer_of(collection, "media-bottom-margin", 0);
    return margins;
}

// Entries with a fixed size; custom-size ranges are left out.
std::vector<MediaEntry> media_database_of(ipp_t* response) {
    std::vector<MediaEntry> entries;
    ipp_attribute_t* database =
        ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    if (database == nullptr) {
        return entries;
    }
    for (int index = 0; index < ippGetCount(database); ++index) {
        ipp_t* media_col = ippGetCollection(database, index);
        ipp_attribute_t* size = ippFindAttribute(media_col, "media-size", IPP_TAG_BEGIN_COLLECTION);
        ipp_t* dimensions = size != nullptr ? ippGetCollection(size, 0) : nullptr;
        MediaEntry entry;
        entry.width = integer_of(dimensions, "x-dimension", 0);
        entry.length = integer_of(dimensions, "y-dimension", 0);
        if (entry.width > 0 && entry.length > 0) {
            entry.margins = margins_of(media_col);
            entries.push_back(entry);
        }
    }
    return entries;
}

int dots_per_inch(ipp_t* response, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_RESOLUTION);
    if (attribute == nullptr || ippGetCount(attribute) == 0) {
        return 0;
    }
    int y_resolution = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    const int x_resolution = ippGetResolution(attribute, 0, &y_resolution, &units);
    if (units == IPP_RES_PER_CM) {
        return static_cast<int>(std::lround(x_resolution * 2.54));
    }
    return x_resolution;
}

// The last segment of a printer URI's path, decoded: queue names may hold
// any UTF-8 text, which the URI carries percent-encoded.
std::string queue_of_uri(const char* uri) {
    std::array<char, HTTP_MAX_URI> scheme{};
    std::array<char, HTTP_MAX_URI> user{};
    std::array<char, HTTP_MAX_URI> host{};
    std::array<char, HTTP_MAX_URI> resource{};
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme.data(), static_cast<int>(scheme.size()),
                        user.data(), static_cast<int>(user.size()), host.data(),
                        static_cast<int>(host.size()), &port, resource.data(),
                        static_cast<int>(resource.size())) < HTTP_URI_STATUS_OK) {
        return {};
    }
    const std::string path = resource.data();
    return path.substr(path.find_last_of('/') + 1);
}

void read_job_attribute(JobAttributes& job, ipp_attribute_t* attribute,
                        std::string& printer_message) {
    const char* name = ippGetName(attribute);
    const ipp_tag_t tag = ippGetValueTag(attribute);
    const bool text = tag == IPP_TAG_TEXT || tag == IPP_TAG_NAME || tag == IPP_TAG_TEXTLANG ||
                      tag == IPP_TAG_NAMELANG || tag == IPP_TAG_URI;
    const char* value = text ? ippGetString(attribute, 0, nullptr) : nullptr;
    if (std::strcmp(name, "job-id") == 0 && tag == IPP_TAG_INTEGER) {
        job.id = ippGetInteger(attribute, 0);
    } else if (std::strcmp(name, "job-state") == 0 && tag == IPP_TAG_ENUM) {
        job.state = static_cast<ipp_jstate_t>(ippGetInteger(attribute, 0));
    } else if (value == nullptr) {
        return;
    } else if (std::strcmp(name, "job-name") == 0) {
        job.name = value;
    } else if (std::strcmp(name, "job-printer-uri") == 0) {
        job.queue = queue_of_uri(value);
    } else if (std::strcmp(name, "job-state-message") == 0) {
        job.state_message = value;
    } else if (std::strcmp(name, "job-printer-state-message") == 0) {
        printer_message = value;
    }
}

} // namespace

bool QueueAttributes::supports_media(const std::string& keyword) const {
    return std::find(media_supported.begin(), media_supported.end(), keyword) !=
           media_supported.end();
}

bool QueueAttributes::supports_sides(const std::string& keyword) const {
    return std::find(sides_supported.begin(), sides_supported.end(), keyword) !=
           sides_supported.end();
}

QueueAttributes read_queue(http_t* http, const std::string& queue, QueueDetail detail,
                           const std::string& operation) {
    if (queue.empty()) {
        throw failure(ERROR_INVALID_PRINTER_NAME, operation, "no queue name");
    }
    Ipp request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    std::vector<const char*> names = STATE_ATTRIBUTES;
    if (detail != QueueDetail::state) {
        names.insert(names.end(), DEFAULT_ATTRIBUTES.begin(), DEFAULT_ATTRIBUTES.end());
    }
    if (detail == QueueDetail::with_media_database) {
        names.push_back("media-col-database");
    }
    request_attributes(request.get(), names);
    const Ipp response =
        send_or_throw(http, std::move(request), operation, ERROR_INVALID_PRINTER_NAME);
    ipp_t* message = response.get();

    QueueAttributes attributes;
    attributes.name = text_of(message, "printer-name", queue);
    attributes.state =
        static_cast<ipp_pstate_t>(integer_of(message, "printer-state", IPP_PSTATE_IDLE));
    attributes.state_reasons = texts_of(message, "printer-state-reasons");
    attributes.state_message = text_of(message, "printer-state-message");
    if (has_value(message, "queued-job-count")) {
        attributes.queued_jobs = integer_of(message, "queued-job-count", 0);
    }
    if (has_value(message, "device-uri")) {
        attributes.device_uri = text_of(message, "device-uri");
    }
    if (has_value(message, "printer-make-and-model")) {
        attributes.make_and_model = text_of(message, "printer-make-and-model");
    }
    attributes.media_default = text_of(message, "media-default");
    attributes.media_supported = texts_of(message, "media-supported");
    attributes.sides_default = text_of(message, "sides-default", "one-sided");
    attributes.sides_supported = texts_of(message, "sides-supported");
    attributes.color_supported = boolean_of(message, "color-supported", false);
    attributes.color_mode_default = text_of(message, "print-color-mode-default",
                                            attributes.color_supported ? "color" : "monochrome");
    attributes.orientation_default = integer_of(message, "orientation-requested-default", 0);
    attributes.resolution_default = dots_per_inch(message, "printer-resolution-default");
    attributes.media_database = media_database_of(message);
    attributes.largest_margins.left = largest_integer(message, "media-left-margin-supported");
    attributes.largest_margins.right = largest_integer(message, "media-right-margin-supported");
    attributes.largest_margins.top = largest_integer(message, "media-top-margin-supported");
    attributes.largest_margins.bottom = largest_integer(message, "media-bottom-margin-supported");
    return attributes;
}

const std::vector<const char*>& job_attribute_names() {
    static const std::vector<const char*> names = {
        "job-id",          "job-state",         "job-name",
        "job-printer-uri", "job-state-message", "job-printer-state-message"};
    return names;
}

JobAttributes job_from(ipp_t* message) {
    std::vector<JobAttributes> jobs = jobs_from(message);
    return jobs.empty() ? JobAttributes{} : jobs.front();
}

std::vector<JobAttributes> jobs_from(ipp_t* response) {
    std::vector<JobAttributes> jobs;
    std::string printer_message;
    const auto finish_job = [&] {
        if (!jobs.empty() && jobs.back().state_message.empty()) {
            jobs.back().state_message = printer_message;
        }
        printer_message.clear();
    };
    bool in_job = false;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB || ippGetName(attribute) == nullptr) {
            // A separator or another group ends the current job.
            if (in_job) {
                finish_job();
            }
            in_job = false;
            continue;
        }
        if (!in_job) {
            jobs.emplace_back();
            in_job = true;
        }
        read_job_attribute(jobs.back(), attribute, printer_message);
    }
    if (in_job) {
        finish_job();
    }
    return jobs;
}

} // namespace orvik::platform::cups
