/*
 * Builds the client's view of a job by copying its record without the two file paths and adding
 * whether each path currently leads to a file.
 */
#include "agent/jobs/public_job.hpp"

#include <filesystem>
#include <system_error>

namespace orvik {

namespace {

bool names_regular_file(const Json& record, const char* member) {
    const auto path = record.find(member);
    if (path == record.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
        return false;
    }
    // The error_code overload returns false for a missing or unreachable path instead of throwing.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path->get_ref<const std::string&>(), ignored);
}

} // namespace

Json public_job(const Json& record) {
    Json result = Json::object();
    for (const auto& [key, value] : record.items()) {
        if (key != "source_path" && key != "prepared_path") {
            result[key] = value;
        }
    }
    // Set after the copy, so a member of the same name in the record is overwritten.
    result["source_available"] = names_regular_file(record, "source_path");
    result["document_available"] = names_regular_file(record, "prepared_path");
    return result;
}

} // namespace orvik
