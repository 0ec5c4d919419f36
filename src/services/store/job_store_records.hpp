// Helpers shared by the JobStore record operations (not part of its interface).
#pragma once

#include "common/json.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::sqlite {
class Connection;
}

namespace orvik::job_store_records {

// One UPDATE of a row by id: "UPDATE <table> SET a = ?, ..., updated_at = ?
// WHERE id = ?". Column names are taken from the allowlist, never from the
// caller's field names; `values` are bound in order, then the timestamp and id.
struct RowUpdate {
    std::string sql;
    std::vector<const Json*> values;
};

// Plans the update of the fields of `fields` (an object, or null for none)
// that belong to `allowed`; nullopt when none does. `table` must be a constant.
std::optional<RowUpdate> plan_row_update(std::string_view table,
                                         std::span<const std::string_view> allowed,
                                         const Json& fields);

// Runs a planned update of the row `id`, stamping `updated_at` with `now`;
// with `statuses`, only while the row's status is one of them. True when a
// row was changed.
bool run_row_update(sqlite::Connection& connection, const RowUpdate& update, std::string_view now,
                    std::string_view id, std::span<const std::string_view> statuses = {});

// The settings as stored in `settings_json`: members in the object's order,
// non-ASCII characters written as themselves.
std::string settings_text(const Json& settings);

// A row with `settings_json` replaced by the parsed `settings`, appended
// last; an empty text reads as an empty object, invalid JSON throws.
Json with_parsed_settings(Json row);

} // namespace orvik::job_store_records
