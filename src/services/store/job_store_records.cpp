/*
 * Builds and runs the single-row UPDATE statements of the store and converts settings between JSON
 * and their stored text. An update takes two steps: planning picks the allowed fields and writes
 * the SQL without touching the database, then running binds the values and executes it on a
 * connection. The plan points into the caller's fields, so that object must stay alive and
 * unchanged until the run is over.
 */
#include "services/store/job_store_records.hpp"

#include "services/store/sqlite/connection.hpp"

#include <stdexcept>

namespace orvik::job_store_records {

std::optional<RowUpdate> plan_row_update(std::string_view table,
                                         std::span<const std::string_view> allowed,
                                         const Json& fields) {
    if (fields.is_null()) {
        return std::nullopt;
    }
    if (!fields.is_object()) {
        throw std::invalid_argument("update fields must be an object");
    }
    RowUpdate update;
    update.sql = "UPDATE ";
    update.sql += table;
    update.sql += " SET ";
    for (const auto column : allowed) {
        const auto found = fields.find(column);
        if (found == fields.end()) {
            continue;
        }
        update.sql += column;
        update.sql += " = ?, ";
        update.values.push_back(&*found);
    }
    if (update.values.empty()) {
        return std::nullopt;
    }
    // Each column above ended in a comma, so this assignment also completes the list.
    update.sql += "updated_at = ? WHERE id = ?";
    return update;
}

bool run_row_update(sqlite::Connection& connection, const RowUpdate& update, std::string_view now,
                    std::string_view id, std::span<const std::string_view> statuses) {
    std::string sql = update.sql;
    if (!statuses.empty()) {
        sql += " AND status IN (?";
        // The first mark is already written, so three statuses add two more: "(?, ?, ?)".
        for (std::size_t extra = 1; extra < statuses.size(); ++extra) {
            sql += ", ?";
        }
        sql += ")";
    }
    auto statement = connection.prepare(sql);
    // Binding follows the order of the marks: with two values and two statuses, the values take 1
    // and 2, the time 3, the id 4 and the statuses 5 and 6.
    int index = 1;
    for (const Json* value : update.values) {
        statement.bind_json(index++, *value);
    }
    statement.bind(index++, now);
    statement.bind(index++, id);
    for (const std::string_view status : statuses) {
        statement.bind(index++, status);
    }
    statement.run();
    return connection.changes() > 0;
}

std::string settings_text(const Json& settings) {
    return settings.dump();
}

Json with_parsed_settings(Json row) {
    const auto found = row.find("settings_json");
    if (found == row.end()) {
        return row;
    }
    // Moved out before the erase, which invalidates `found`.
    const Json stored = std::move(*found);
    row.erase("settings_json");
    const std::string text = stored.is_string() ? stored.get<std::string>() : std::string();
    row["settings"] = text.empty() ? Json::object() : Json::parse(text);
    return row;
}

} // namespace orvik::job_store_records
