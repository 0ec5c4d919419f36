/*
 * Wraps one sqlite3_stmt: values are bound to its parameters, step() advances it, and row() copies
 * the current row into JSON. Failure codes from preparing, binding and stepping go through
 * check(), which reads the message from db_, so the connection must stay open while the statement
 * is in use. run(), all_rows() and first_row() are built on step() and continue from wherever it
 * stands.
 */
#include "services/store/sqlite/statement.hpp"

#include "services/store/sqlite/error.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace orvik::sqlite {

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
    // The results are ignored because reset and finalize repeat the error of the last failed step,
    // which step() has already thrown.
    if (keep_prepared) {
        sqlite3_reset(statement);
        // A reset alone keeps the bound values, and the next user of the statement would inherit
        // them in parameters it leaves unbound.
        sqlite3_clear_bindings(statement);
    } else {
        sqlite3_finalize(statement);
    }
}

Statement::Statement(sqlite3* db, sqlite3_stmt* prepared, Finalizer finalizer)
    : db_(db), statement_(prepared, finalizer) {}

Statement Statement::reusing(sqlite3* db, sqlite3_stmt* prepared) {
    return Statement(db, prepared, Finalizer{true});
}

Statement::Statement(sqlite3* db, std::string_view sql)
    : db_(db), statement_(nullptr, Finalizer{false}) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so the view needs no terminating zero. With no tail pointer, SQL after
    // the first statement is ignored.
    const int code =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    statement_.reset(raw);
    check(code, db, "cannot prepare statement");
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may be gone
    // before step() runs.
    check(sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8),
          db_, "cannot bind text");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_.get(), index, value), db_, "cannot bind integer");
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(statement_.get(), index, value), db_, "cannot bind real");
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(sqlite3_bind_null(statement_.get(), index), db_, "cannot bind null");
    return *this;
}

Statement& Statement::bind_json(int index, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return bind_null(index);
    case Json::value_t::boolean:
        return bind(index, static_cast<std::int64_t>(value.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer:
        return bind(index, value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // SQLite integers are signed 64-bit: 9223372036854775807 is bound, while
        // 9223372036854775808 is refused because the cast would turn it negative.
        if (number > static_cast<std::uint64_t>(INT64_MAX)) {
            throw std::invalid_argument("integer too large for the database");
        }
        return bind(index, static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_float:
        return bind(index, value.get<double>());
    case Json::value_t::string:
        return bind(index, std::string_view(value.get_ref<const std::string&>()));
    default:
        throw std::invalid_argument("only null, booleans, numbers and texts can be stored");
    }
}

bool Statement::step() {
    const int code = sqlite3_step(statement_.get());
    check(code, db_, "statement failed");
    // Errors have thrown by now, so false means the statement finished, not that it failed.
    return code == SQLITE_ROW;
}

void Statement::run() {
    while (step()) {
    }
}

// Needs a preceding step() that returned true. Columns with the same name share one key and the
// last one wins, so joins need aliases.
Json Statement::row() const {
    sqlite3_stmt* statement = statement_.get();
    Json record = Json::object();
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
        const std::string name = sqlite3_column_name(statement, column);
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            record[name] = static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
            break;
        case SQLITE_FLOAT:
            record[name] = sqlite3_column_double(statement, column);
            break;
        case SQLITE_NULL:
            record[name] = nullptr;
            break;
        default: {
            // Text and blobs: take the bytes before asking for their length.
            const auto* bytes =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            const int length = sqlite3_column_bytes(statement, column);
            // The explicit length keeps zero bytes inside the value.
            record[name] = bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(length))
                                            : std::string();
            break;
        }
        }
    }
    return record;
}

Json Statement::all_rows() {
    Json rows = Json::array();
    while (step()) {
        rows.push_back(row());
    }
    return rows;
}

// Steps once and leaves the statement on that row, still active until it is stepped to its end or
// this object is destroyed; a second call returns the following row.
std::optional<Json> Statement::first_row() {
    if (!step()) {
        return std::nullopt;
    }
    return row();
}

} // namespace orvik::sqlite
