#pragma once

#include "sqlite/statement.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The program's only access to the database engine: a connection and its
// prepared statements, failures as SqlError carrying the engine's message.
namespace kalivor::sqlite {

// How often a running statement asks its connection's stop check, in the
// engine's virtual machine instructions: about 0.1 ms of a full scan, so a
// stop ends any statement within a fraction of a millisecond, at a cost no
// measurement sees.
inline constexpr int kInstructionsBetweenStopChecks = 4000;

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
    // The main file's name as the engine resolved it at the open (links
    // followed), which openFileMoved() compares with the open file.
    std::string openFileName() const;
    // The file change counter (header bytes 24..27) read from the open
    // main file itself, not from the engine's cache; nullopt when it cannot
    // be read. Every commit in rollback-journal mode raises it.
    std::optional<std::uint32_t> fileChangeCounter() const noexcept;
    // True when some connection, of this process or another, holds a
    // RESERVED or greater lock on the main file: a writer has begun and
    // will want every reader gone to commit. True on any doubt.
    bool writerPresent() const noexcept;

    // How long a statement waits for a lock another connection holds
    // before it fails with "database is locked"; 0 fails at once, as a new
    // connection does.
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // From now on a running statement asks `check()` every
    // kInstructionsBetweenStopChecks instructions and ends with the engine's
    // "interrupted" once it answers true; it replaces the check set before.
    // `check` must outlive the connection, and must not throw. No
    // allocation and no std::function: the engine calls a plain function
    // made for the type.
    template <class Check> void setStopCheck(Check& check) noexcept {
        sqlite3_progress_handler(m_db, kInstructionsBetweenStopChecks, &askStopCheck<Check>,
                                 const_cast<void*>(static_cast<const void*>(&check)));
    }
    // The same with a flag that stops once set.
    void setStopFlag(const std::atomic<bool>& stop) noexcept;
    // No check from now on: statements run to their end.
    void clearStopCheck() noexcept;

    // For the engine's calls that this class does not cover.
    sqlite3* handle() const noexcept { return m_db; }

private:
    sqlite3_file* mainFile() const noexcept;
    template <class Check> static int askStopCheck(void* check) noexcept {
        return (*static_cast<Check*>(check))() ? 1 : 0;
    }

    sqlite3* m_db = nullptr;
};

// A transaction of one connection, rolled back when it ends without
// commit(). The connection must outlive it, and every statement that read
// in it must be reset or gone before commit(), or the engine keeps the
// read lock.
class Transaction {
public:
    // A deferred BEGIN: the first read takes the shared lock.
    explicit Transaction(Database& db);
    // BEGIN and a read of the schema, so that the shared lock is held once
    // this returns. Throws SqlError (a lock held: "database is locked").
    static Transaction read(Database& db);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // Throws SqlError; the transaction then stays open and is rolled back.
    void commit();

private:
    Database* m_db;
};

} // namespace kalivor::sqlite
