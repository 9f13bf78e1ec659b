#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalivor::sqlite {

class Database;

// One prepared statement. Failures throw SqlError with the text of the
// engine's result code. A statement belongs to its connection's thread
// contract (see Database) and must be destroyed before the connection.
class Statement {
public:
    // Prepares the first statement of `sql` on `db`.
    Statement(Database& db, std::string_view sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are counted from 1 or named with their prefix (":nm").
    // Texts and BLOBs are copied by the engine.
    void bindText(int index, std::string_view text);
    void bindText(const char* name, std::string_view text);
    void bindTextOrNull(int index, const std::optional<std::string>& text);
    void bindBlob(int index, std::string_view bytes);
    void bindInt(int index, int value);
    void bindInt(const char* name, int value);
    void bindInt64(int index, std::int64_t value);
    void bindInt64(const char* name, std::int64_t value);
    void bindDouble(int index, double value);
    void bindNull(int index);
    // The index of a named parameter, 0 when there is none (binding it then
    // fails with "bind index out of range").
    int parameterIndex(const char* name) const noexcept;

    // Runs to the next row: true on a row, false when done.
    bool step();
    // The same step, reporting the engine's result code instead of throwing.
    int tryStep() noexcept;
    // Back to before the first row; the bindings stay.
    void reset() noexcept;

    int columnCount() const noexcept;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int columnType(int index) const noexcept;
    // The column as text, valid until the next step, reset or column call
    // that converts it; empty for NULL. Throws when the engine runs out of
    // memory converting it.
    std::string_view columnText(int index) const;
    // The same, with NULL as no value.
    std::optional<std::string_view> columnTextOrNull(int index) const;
    std::int64_t columnInt64(int index) const noexcept;
    // The column's bytes as a BLOB, valid as columnText's; empty for NULL.
    // Throws when the engine runs out of memory converting it.
    std::string_view columnBlob(int index) const;
    // The type the table declares for a result column; null for expressions.
    const char* columnDeclaredType(int index) const noexcept;

    sqlite3_stmt* handle() const noexcept { return m_statement; }

private:
    void check(int rc) const;

    sqlite3_stmt* m_statement = nullptr;
};

} // namespace kalivor::sqlite
