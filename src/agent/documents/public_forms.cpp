/*
 * Builds the outward JSON of a record by copying it without its path members and then adding
 * values derived from the original. The copy is a new object, so the caller's record keeps its
 * paths.
 */
#include "agent/documents/public_forms.hpp"

#include <cstdint>
#include <string_view>

namespace orvik {

namespace {

Json without(const Json& record, std::initializer_list<std::string_view> hidden) {
    Json result = Json::object();
    for (const auto& [key, value] : record.items()) {
        bool keep = true;
        for (const std::string_view name : hidden) {
            keep = keep && key != name;
        }
        if (keep) {
            result[key] = value;
        }
    }
    return result;
}

std::int64_t integer_member(const Json& record, const char* key, std::int64_t fallback) {
    const auto found = record.find(key);
    return found != record.end() && found->is_number() ? found->get<std::int64_t>() : fallback;
}

} // namespace

Json public_document(const Json& record) {
    Json result = without(record, {"source_path", "pdf_path"});
    const auto status = record.find("status");
    result["preview_available"] = status != record.end() && *status == "ready";
    return result;
}

Json public_preparation(const Json& record) {
    Json result = without(record, {"prepared_path"});
    const auto path = record.find("prepared_path");
    result["document_available"] =
        path != record.end() && path->is_string() && !path->get<std::string>().empty();
    // 3 output sides in 2 copies give 6. A missing or non-numeric side count is taken as 0 and
    // makes the product 0; a missing copy count is taken as 1.
    result["billable_sides"] =
        integer_member(record, "output_sides", 0) * integer_member(record, "copies", 1);
    return result;
}

} // namespace orvik
