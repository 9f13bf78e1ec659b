/*
 * Wraps one prepared statement, from compiling through binding, stepping and reading columns to
 * finalizing it. The object owns the handle, and a moved-from one holds null. Binds and step()
 * turn a bad result code into SqlError through the statement's connection, while tryStep() hands
 * the code back. Text and BLOB columns come back as views into the engine's memory, which end with
 * the next step, reset or finalize.
 */
#include "sqlite/statement.h"

#include "sqlite/database.h"
#include "sqlite/engine_error.h"

#include <utility>

namespace kalivor::sqlite {

Statement::Statement(Database& db, std::string_view sql) {
    // The length is passed, so `sql` needs no terminating zero. The null tail pointer means that
    // text after the first statement is ignored; text holding no statement at all succeeds and
    // leaves the handle null.
    const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                      &m_statement, nullptr);
    if (rc != SQLITE_OK) {
        // The destructor does not run for a constructor that throws, so the handle is released
        // here; finalizing null does nothing.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throwConnectionError(db.handle(), rc);
    }
}

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test, a move onto itself would finalize the statement and then keep the dead
    // handle.
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) {
        throwConnectionError(sqlite3_db_handle(m_statement), rc);
    }
}

void Statement::bindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes the engine copy the bytes before it returns, so `text` may end right
    // after the call. A view whose data() is null binds NULL, not empty text.
    check(sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
}

void Statement::bindText(const char* name, std::string_view text) {
    bindText(parameterIndex(name), text);
}

void Statement::bindTextOrNull(int index, const std::optional<std::string>& text) {
    if (text) {
        bindText(index, *text);
    } else {
        bindNull(index);
    }
}

void Statement::bindBlob(int index, std::string_view bytes) {
    check(sqlite3_bind_blob(m_statement, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
}

void Statement::bindInt(int index, int value) {
    check(sqlite3_bind_int(m_statement, index, value));
}

void Statement::bindInt(const char* name, int value) {
    bindInt(parameterIndex(name), value);
}

void Statement::bindInt64(int index, std::int64_t value) {
    check(sqlite3_bind_int64(m_statement, index, value));
}

void Statement::bindInt64(const char* name, std::int64_t value) {
    bindInt64(parameterIndex(name), value);
}

void Statement::bindDouble(int index, double value) {
    check(sqlite3_bind_double(m_statement, index, value));
}

void Statement::bindNull(int index) {
    check(sqlite3_bind_null(m_statement, index));
}

int Statement::parameterIndex(const char* name) const noexcept {
    // Gives 0 for a name the statement lacks. Parameters count from 1, so the bind that follows
    // fails with code 25, "bind index out of range".
    return sqlite3_bind_parameter_index(m_statement, name);
}

bool Statement::step() {
    const int rc = tryStep();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throwConnectionError(sqlite3_db_handle(m_statement), rc);
    }
    return rc == SQLITE_ROW;
}

int Statement::tryStep() noexcept {
    return sqlite3_step(m_statement);
}

void Statement::reset() noexcept {
    // The engine's return value only repeats the failure of the last step, so it is dropped. Bound
    // values stay in place for the next run.
    sqlite3_reset(m_statement);
}

int Statement::columnCount() const noexcept {
    return sqlite3_column_count(m_statement);
}

int Statement::columnType(int index) const noexcept {
    return sqlite3_column_type(m_statement, index);
}

std::string_view Statement::columnText(int index) const {
    // Text before size: this call may convert the value to UTF-8, and the size must be that of the
    // converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    const int size = sqlite3_column_bytes(m_statement, index);
    if (text == nullptr) {
        // NULL or an empty BLOB; or a value the engine found no memory to
        // convert, which it tells by the connection's code alone (the step
        // before left SQLITE_ROW there).
        sqlite3* db = sqlite3_db_handle(m_statement);
        if (size == 0 && sqlite3_errcode(db) != SQLITE_NOMEM) {
            return {};
        }
        throwConnectionError(db, SQLITE_NOMEM);
    }
    return std::string_view(text, static_cast<std::size_t>(size));
}

std::optional<std::string_view> Statement::columnTextOrNull(int index) const {
    // The type is asked before columnText() can convert the value. This tells NULL from empty
    // text, which columnText() alone returns alike as an empty view.
    if (columnType(index) == SQLITE_NULL) {
        return std::nullopt;
    }
    return columnText(index);
}

std::string_view Statement::columnBlob(int index) const {
    const void* bytes = sqlite3_column_blob(m_statement, index);
    const int size = sqlite3_column_bytes(m_statement, index);
    // The engine gives a null pointer for a zero-length BLOB as well as for NULL, so both end as
    // an empty view; only SQLITE_NOMEM tells a failed read apart.
    if (bytes == nullptr) {
        sqlite3* db = sqlite3_db_handle(m_statement);
        if (size == 0 && sqlite3_errcode(db) != SQLITE_NOMEM) {
            return {};
        }
        throwConnectionError(db, SQLITE_NOMEM);
    }
    return {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

std::int64_t Statement::columnInt64(int index) const noexcept {
    // NULL reads as 0, so a caller that must tell them apart asks columnType() first.
    return sqlite3_column_int64(m_statement, index);
}

const char* Statement::columnDeclaredType(int index) const noexcept {
    // Null when the result column is an expression, such as a count, and not a table's column.
    return sqlite3_column_decltype(m_statement, index);
}

} // namespace kalivor::sqlite
