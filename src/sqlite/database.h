#pragma once

#include "sqlite/statement.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

// The program's only access to the database engine: a connection and its
// prepared statements, failures as SqlError carrying the engine's message.
namespace kalivor::sqlite {

// One open connection. Threads: a connection and its statements are used by
// one thread at a time; only interrupt() may be called from another thread
// while the connection is open.
class Database {
public:
    // The engine's default open mode: read and write, a missing file created.
    static constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // The same for a file that must exist: a missing one is the engine's error.
    static constexpr int kReadWrite = SQLITE_OPEN_READWRITE;

    // Opens `path` (":memory:" for a private database) with SQLITE_OPEN_*
    // flags, without the engine's per-connection mutex unless FULLMUTEX is
    // asked for. The first open turns off the engine's memory statistics.
    // Throws SqlError with the text of the result code.
    Database(const std::string& path, int flags);
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Closes the connection, unless close() did.
    ~Database();

    // Runs every statement of `sql`. Throws SqlError with the engine's own
    // message, or the result code's text when it gives none.
    void exec(const std::string& sql);
    Statement prepare(std::string_view sql) { return Statement(*this, sql); }

    // Makes the running statement fail with SQLITE_INTERRUPT, soon.
    void interrupt() noexcept;
    // The engine's message for the last failure on this connection.
    std::string errorMessage() const;
    // Closes now, reporting a failure (statements still open); the
    // connection then stays open. Nothing may be used after success.
    void close();

    // True while a read transaction of the main file holds its shared lock,
    // so no writer can commit to it.
    bool holdsReadTransaction() const noexcept;
    // False only when the engine says its open main file is still the one
    // its name names; true when it was renamed or removed, or on any doubt.
    bool openFileMoved() const noexcept;

    // For the engine's calls that this class does not cover.
    sqlite3* handle() const noexcept { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

} // namespace kalivor::sqlite
