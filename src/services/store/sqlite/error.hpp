// A failure reported by SQLite, translated where the library is called.
#pragma once

#include <stdexcept>
#include <string>

struct sqlite3;

namespace orvik::sqlite {

class SqliteError : public std::runtime_error {
  public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // The primary or extended SQLite result code.
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// Throws SqliteError for `code` unless it is SQLITE_OK, SQLITE_ROW or
// SQLITE_DONE; `db` (may be null) supplies the detailed message.
void check(int code, sqlite3* db, const char* what);

} // namespace orvik::sqlite
