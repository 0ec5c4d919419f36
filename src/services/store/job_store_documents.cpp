// JobStore: documents and their print preparations.
#include "services/store/job_store.hpp"

#include "services/store/job_store_records.hpp"
#include "services/store/sqlite/connection.hpp"

#include <array>

namespace orvik {

namespace {

using job_store_records::plan_row_update;
using job_store_records::with_parsed_settings;

// SET clauses follow this order, not the caller's. Fields {"page_count": 3, "filename": "a",
// "status": "failed"} give "UPDATE documents SET status = ?, page_count = ?, updated_at = ? WHERE
// id = ?"; filename is dropped without an error.
constexpr std::array<std::string_view, 4> DOCUMENT_UPDATE_FIELDS{"error", "status", "pdf_path",
                                                                 "page_count"};
// document_id and settings_json are absent, so update_preparation cannot move a preparation to
// another document or change the settings it was created with.
constexpr std::array<std::string_view, 7> PREPARATION_UPDATE_FIELDS{
    "error",        "copies",        "status",         "output_sides",
    "source_pages", "prepared_path", "physical_sheets"};

// Jobs in these statuses hold the document whose preparation they print;
// the document id to compare with follows the text.
constexpr std::string_view ACTIVE_JOB_OF_DOCUMENT =
    "SELECT 1 FROM preparations p JOIN jobs j ON j.preparation_id = p.id "
    "WHERE j.status IN ('queued', 'preparing', 'spooling') AND p.document_id = ";

} // namespace

Json JobStore::create_document(const std::string& document_id, const std::string& filename,
                               const std::string& extension, const std::string& source_path,
                               std::int64_t size_bytes) {
    // Taken once, so created_at and updated_at are equal on a new row.
    const std::string now = utc_now();
    write([&](sqlite::Connection& connection) {
        connection
            .prepare(
                "INSERT INTO documents (id, filename, extension, status, source_path, "
                "size_bytes, created_at, updated_at) VALUES (?, ?, ?, 'analyzing', ?, ?, ?, ?)")
            .bind(1, document_id)
            .bind(2, filename)
            .bind(3, extension)
            .bind(4, source_path)
            .bind(5, size_bytes)
            .bind(6, now)
            .bind(7, now)
            .run();
    });
    // Read back after the write, so the record also has the columns the INSERT does not name; a
    // row that is already gone gives a null Json.
    return get_document(document_id).value_or(Json());
}

std::optional<Json> JobStore::get_document(const std::string& document_id) const {
    auto connection = connect();
    return connection.prepare("SELECT * FROM documents WHERE id = ?")
        .bind(1, document_id)
        .first_row();
}

// With null fields, or none from the allowlist, nothing is written and updated_at keeps its value;
// the current record is returned either way. An unknown id gives nullopt, not an error.
std::optional<Json> JobStore::update_document(const std::string& document_id, const Json& fields) {
    if (const auto update = plan_row_update("documents", DOCUMENT_UPDATE_FIELDS, fields)) {
        apply(*update, document_id);
    }
    return get_document(document_id);
}

std::optional<Json> JobStore::delete_document(const std::string& document_id) {
    // Read first, because the caller gets the last state of a row that no longer exists
    // afterwards.
    auto record = get_document(document_id);
    if (!record) {
        return std::nullopt;
    }
    write([&](sqlite::Connection& connection) {
        // Preparations refer to the document by document_id, so they go first; the other order
        // would leave them pointing at a missing row between the two statements.
        connection.prepare("DELETE FROM preparations WHERE document_id = ?")
            .bind(1, document_id)
            .run();
        connection.prepare("DELETE FROM documents WHERE id = ?").bind(1, document_id).run();
    });
    return record;
}

bool JobStore::document_in_use(const std::string& document_id) const {
    auto connection = connect();
    // The join goes through preparation_id, so a job without a preparation does not count as using
    // the document. One matching row settles the answer, hence LIMIT 1.
    std::string sql(ACTIVE_JOB_OF_DOCUMENT);
    sql += "? LIMIT 1";
    return connection.prepare(sql).bind(1, document_id).step();
}

Json JobStore::expired_documents(int retention_hours) const {
    // With 24 hours, a call at noon yields noon of the day before; a document updated exactly then
    // is still kept, as the comparison is strict. Timestamps are compared as stored text, so
    // utc_timestamp and utc_now must give the same sortable format.
    const std::string cutoff =
        utc_timestamp(std::chrono::system_clock::now() - std::chrono::hours(retention_hours));
    auto connection = connect();
    std::string sql = "SELECT * FROM documents WHERE updated_at < ? AND NOT EXISTS (";
    sql += ACTIVE_JOB_OF_DOCUMENT;
    // Completes the subquery with the outer row's id instead of a parameter, so the test for
    // active jobs is made per document and the cutoff is the sole bound value.
    sql += "documents.id)";
    return connection.prepare(sql).bind(1, cutoff).all_rows();
}

Json JobStore::create_preparation(const std::string& preparation_id, const std::string& document_id,
                                  const Json& settings) {
    const std::string now = utc_now();
    // Serialised before the write starts, so a failure here happens without a transaction open.
    const std::string settings_json = job_store_records::settings_text(settings);
    write([&](sqlite::Connection& connection) {
        connection
            .prepare("INSERT INTO preparations (id, document_id, status, settings_json, "
                     "created_at, updated_at) VALUES (?, ?, 'preparing', ?, ?, ?)")
            .bind(1, preparation_id)
            .bind(2, document_id)
            .bind(3, settings_json)
            .bind(4, now)
            .bind(5, now)
            .run();
    });
    return get_preparation(preparation_id).value_or(Json());
}

std::optional<Json> JobStore::get_preparation(const std::string& preparation_id) const {
    auto connection = connect();
    auto row = connection.prepare("SELECT * FROM preparations WHERE id = ?")
                   .bind(1, preparation_id)
                   .first_row();
    if (!row) {
        return std::nullopt;
    }
    return with_parsed_settings(std::move(*row));
}

std::optional<Json> JobStore::update_preparation(const std::string& preparation_id,
                                                 const Json& fields) {
    // Writes the preparation's row only; the document's updated_at, which expired_documents
    // compares, is not set here.
    if (const auto update = plan_row_update("preparations", PREPARATION_UPDATE_FIELDS, fields)) {
        apply(*update, preparation_id);
    }
    return get_preparation(preparation_id);
}

} // namespace orvik
