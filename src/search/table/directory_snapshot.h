#pragma once

#include "search/version/file_version.h"
#include "sqlite/database.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

// One version of one directory file under a whole search: the connection
// that the single statement runs on, holding a read transaction, and the
// part connections of a split, each proven to read the same file.
namespace kalivor::search {

// What ends a connection's statement: a stop of the run, the cancelling of
// a split, or a budget of work running out. The engine asks every
// sqlite::kInstructionsBetweenStopChecks instructions, so a statement ends within
// microseconds, also when the flag was raised before it started.
struct StatementBrake {
    const std::atomic<bool>* stopped = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    // While not negative: the engine's checks left before the budget is out.
    int budget = -1;
    bool overBudget = false;
    // Set by the statement's own work once it has seen all it needs.
    bool finished = false;

    bool raised() const noexcept {
        return stopped->load(std::memory_order_relaxed) ||
               (cancelled && cancelled->load(std::memory_order_relaxed));
    }
    // The connection's stop check: one more check of the budget spent, and
    // whether the statement ends here.
    bool operator()() noexcept {
        if (budget >= 0 && --budget < 0) {
            overBudget = true;
        }
        return overBudget || finished || raised();
    }
};

// How long the snapshot's first read waits for a writer that holds the file
// (a writer through the engine holds it while it commits, milliseconds);
// a lock held longer fails the search with "database is locked", as it
// always has, still soon after Enter. Only the snapshot waits: see openPart.
inline constexpr std::chrono::milliseconds kSnapshotBusyTimeout{250};

// The page cache of a part connection, in database pages. Measured on a 1M-entry
// directory, name found nowhere, 16 threads: 32 pages took about 12 % less
// CPU time than the engine's default of 2000 KiB (334 against 384 ms a
// search), 16 pages no less than 32.
inline constexpr int kPartCacheDatabasePages = 32;

// A connection of a split, with the brake its engine asks.
class PartConnection {
public:
    sqlite::Database& db() noexcept { return m_db; }
    StatementBrake& brake() noexcept { return *m_brake; }

private:
    friend class DirectorySnapshot;
    PartConnection(std::unique_ptr<StatementBrake> brake, sqlite::Database db)
        : m_brake(std::move(brake)), m_db(std::move(db)) {}

    std::unique_ptr<StatementBrake> m_brake; // outlives the connection that asks it
    sqlite::Database m_db;
};

// For tests: called at the two places where another file may take the
// name from under an open, for the snapshot's connection and for each part
// (from the part's thread): after the name's stat, and after the open.
struct IdentitySeams {
    std::function<void()> afterStat;
    std::function<void()> afterOpen;
};

// Thread contract: the snapshot and its connection belong to the thread
// that made it; openPart() and stopRequested() may be called from any
// thread while it lives, each part connection then belongs to its caller.
class DirectorySnapshot {
public:
    // Opens `name` as the search always has (the engine's default mode,
    // read and write; the fast like() where the plan allows), a missing file
    // created only when it is the default fone.db3 (createdWhenMissing),
    // begins a read transaction and takes its shared lock, so that
    // no writer commits while the snapshot lives. A stop request ends every
    // statement on the snapshot's connections. Throws SqlError.
    DirectorySnapshot(const std::string& name, std::stop_token stop, IdentitySeams seams = {});
    DirectorySnapshot(const DirectorySnapshot&) = delete;
    DirectorySnapshot& operator=(const DirectorySnapshot&) = delete;
    DirectorySnapshot(DirectorySnapshot&&) = delete;
    DirectorySnapshot& operator=(DirectorySnapshot&&) = delete;
    ~DirectorySnapshot();

    sqlite::Database& connection() noexcept { return m_db; }

    // Whether the file read is known: the name named the same file before
    // the open and after it, and the connection's file is it, its version
    // proven under the read transaction. Without it, no part connection is
    // handed out.
    bool identified() const noexcept { return m_version.has_value(); }

    // Whether the read transaction begun at the open still holds its shared
    // lock, so that no writer has committed since.
    bool versionHeld() const noexcept;

    // The version read, proven at the open, while the read transaction
    // holds it and the name still names its file; nullopt otherwise.
    std::optional<FileVersion> version() const noexcept;

    // A new connection that reads the same file and the same version (its
    // own proof gives version()), its statements ended also by
    // `cancelled`; nullopt when that cannot be proven. Throws SqlError when
    // the engine fails.
    std::optional<PartConnection> openPart(const std::atomic<bool>* cancelled) const;

    bool stopRequested() const noexcept { return m_stopped.load(); }
    // Set once a stop is requested: the stop flag of other connections the
    // search reads through.
    const std::atomic<bool>& stopFlag() const noexcept { return m_stopped; }
    // Throws the engine's "interrupted", as a stopped statement does.
    [[noreturn]] static void throwInterrupted();

    // The single statement's work on this connection is limited to `checks`
    // of the engine's progress checks from now; a negative value lifts it.
    void limitWork(int checks) noexcept;
    // Whether the limit ended the last statement.
    bool overBudget() const noexcept { return m_brake.overBudget; }

    // Woken on a stop request; what else it tells is the waiter's.
    std::mutex& signalMutex() noexcept { return m_signalMutex; }
    std::condition_variable& signal() noexcept { return m_signal; }
    void notify();

private:
    struct OnStop {
        DirectorySnapshot* snapshot;
        void operator()() const noexcept;
    };

    std::string m_name;
    IdentitySeams m_seams;
    std::atomic<bool> m_stopped{false};
    StatementBrake m_brake{&m_stopped, nullptr};
    std::mutex m_signalMutex;
    std::condition_variable m_signal;
    // What the name named before the open, and the version read, when
    // proven once the lock is held.
    std::optional<FileStamp> m_openedAs;
    std::optional<FileVersion> m_version;
    sqlite::Database m_db;
    std::stop_callback<OnStop> m_onStop; // last: gone before the rest
};

} // namespace kalivor::search
