// JobStore: what a start repairs of work that an ended process left behind.
#include "services/store/job_store.hpp"

#include "services/store/job_store_records.hpp"
#include "services/store/sqlite/connection.hpp"
#include "services/store/sqlite/statement.hpp"

namespace orvik {

// Fails whatever is still in progress, so it belongs before new work starts; a live analysis or
// preparation would be failed too.
Json JobStore::fail_unfinished_work(const std::string& document_error,
                                    const std::string& preparation_error) {
    const std::string now = utc_now();
    Json failed = Json::array();
    write([&](sqlite::Connection& connection) {
        // Collected before the update: afterwards these rows could not be told from preparations
        // that had failed earlier.
        Json ids =
            connection.prepare("SELECT id FROM preparations WHERE status = 'preparing'").all_rows();
        connection
            .prepare("UPDATE documents SET status = 'failed', error = ?, updated_at = ? "
                     "WHERE status = 'analyzing'")
            .bind(1, document_error)
            .bind(2, now)
            .run();
        connection
            .prepare("UPDATE preparations SET status = 'failed', error = ?, updated_at = ? "
                     "WHERE status = 'preparing'")
            .bind(1, preparation_error)
            .bind(2, now)
            .run();
        // Handed out only after both updates have run. Documents are failed as well but not
        // reported; the result covers preparations alone.
        failed = std::move(ids);
    });
    Json records = Json::array();
    for (const Json& row : failed) {
        // Read after the write, so the records show the failed status and the new error; a
        // preparation deleted in the meantime is left out.
        if (std::optional<Json> record = get_preparation(row.at("id").get<std::string>())) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

std::vector<std::string> JobStore::document_ids() const {
    auto connection = connect();
    std::vector<std::string> ids;
    // The query has no ORDER BY, so callers cannot rely on the order of the ids.
    for (const Json& row : connection.prepare("SELECT id FROM documents").all_rows()) {
        ids.push_back(row.at("id").get<std::string>());
    }
    return ids;
}

} // namespace orvik
