/*
 * Turns the engine's result codes into SqlError exceptions. Both throwing functions pass on a
 * visible text, the code, an extended code and the raw message; they differ in whether the visible
 * text may be the engine's own or comes only from the table here. The extended code goes through
 * one helper, which drops it when it belongs to another failure.
 */
#include "sqlite/engine_error.h"

#include "errors/errors.h"
#include "text/blanks.h"

#include <sqlite3.h>

#include <array>
#include <string_view>

namespace kalivor::sqlite {
namespace {

// Indexed by result code, so the order is fixed: entry 5 (SQLITE_BUSY) is "database is locked".
constexpr std::array<std::string_view, 27> kCodeTexts = {
    "not an error",
    "SQL logic error or missing database",
    "internal SQLite implementation flaw",
    "access permission denied",
    "callback requested query abort",
    "database is locked",
    "database table is locked",
    "out of memory",
    "attempt to write a readonly database",
    "interrupted",
    "disk I/O error",
    "database disk image is malformed",
    "table or record not found",
    "database is full",
    "unable to open database file",
    "database locking protocol failure",
    "table contains no data",
    "database schema has changed",
    "too much data for one table row",
    "constraint failed",
    "datatype mismatch",
    "library routine called out of sequence",
    "kernel lacks large file support",
    "authorization denied",
    "auxiliary database format error",
    "bind index out of range",
    "file is encrypted or is not a database",
};

// The connection's extended code for the failure `code`; `code` itself when
// the connection's last failure is another one (a code the program raised).
int extendedCode(sqlite3* connection, int code) {
    if (connection == nullptr) {
        return code;
    }
    const int extended = sqlite3_extended_errcode(connection);
    // The low byte of an extended code is its primary code: 261 & 0xff is 5, so 261 refines a
    // failure 5, while for a failure 7 it is dropped and 7 is returned.
    return (extended & 0xff) == (code & 0xff) ? extended : code;
}

} // namespace

std::string resultCodeText(int code) {
    if (code >= 0 && code < static_cast<int>(kCodeTexts.size())) {
        return std::string(kCodeTexts[code]);
    }
    return "unknown error";
}

void throwEngineError(int code, const char* engineMessage, sqlite3* connection) {
    // A message of blanks alone trims to empty and so falls back to the code's text.
    const std::string_view own =
        engineMessage ? text::trimmedBlanks(std::string_view(engineMessage)) : std::string_view();
    throw SqlError("SQL Error: " + (own.empty() ? resultCodeText(code) : std::string(own)), code,
                   extendedCode(connection, code), engineMessage ? engineMessage : "");
}

void throwConnectionError(sqlite3* connection, int code) {
    // Without a connection the engine can still say what the code means.
    const char* own = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code);
    throw SqlError("SQL Error: " + resultCodeText(code), code, extendedCode(connection, code),
                   own ? own : "");
}

const std::exception_ptr& outOfMemoryError() {
    // A local static is initialized once even when threads meet in the first call.
    static const std::exception_ptr error =
        std::make_exception_ptr(SqlError("SQL Error: " + resultCodeText(SQLITE_NOMEM), SQLITE_NOMEM,
                                         SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)));
    return error;
}

} // namespace kalivor::sqlite
