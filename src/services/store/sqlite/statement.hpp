// A prepared statement with parameters bound by position (1-based) and
// rows read as orvik::Json objects keyed by column name.
#pragma once

#include "common/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace orvik::sqlite {

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    // Uses a statement that stays prepared beyond this object: it is reset
    // and its parameters cleared when this object ends, not finalized.
    static Statement reusing(sqlite3* db, sqlite3_stmt* prepared);

    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind_null(int index);
    // Null, booleans (as 0/1), numbers and texts; arrays and objects are
    // refused with std::invalid_argument.
    Statement& bind_json(int index, const Json& value);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that yields no rows of interest.
    void run();

    // The current row: column name to value (INTEGER, REAL, TEXT, NULL; a
    // BLOB reads as text).
    Json row() const;
    // Every remaining row as a JSON array.
    Json all_rows();
    // The first row, or nullopt when there is none.
    std::optional<Json> first_row();

  private:
    struct Finalizer {
        bool keep_prepared;
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    Statement(sqlite3* db, sqlite3_stmt* prepared, Finalizer finalizer);
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

} // namespace orvik::sqlite
