/*
 * Turns a failing SQLite code into an exception; with a connection, text and extended code are its
 * latest error, so check must directly follow the failed call.
 */
#include "services/store/sqlite/error.hpp"

#include <sqlite3.h>

namespace orvik::sqlite {

void check(int code, sqlite3* db, const char* what) {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) {
        return;
    }
    std::string message = what;
    message += ": ";
    message += (db != nullptr) ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = (db != nullptr) ? sqlite3_extended_errcode(db) : code;
    throw SqliteError(extended, message);
}

} // namespace orvik::sqlite
