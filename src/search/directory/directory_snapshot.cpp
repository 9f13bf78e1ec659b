#include "search/directory/directory_snapshot.h"

#include "search/directory/directory_file.h"

#include "search/like/fast_like.h"
#include "sqlite/engine_error.h"

#include <sys/stat.h>

namespace kalivor::search {
namespace {

int brakeApplied(void* data) {
    auto* brake = static_cast<StatementBrake*>(data);
    if (brake->budget >= 0 && --brake->budget < 0) {
        brake->overBudget = true;
    }
    return brake->overBudget || brake->finished || brake->raised() ? 1 : 0;
}

std::optional<FileIdentity> identityOf(const std::string& path) noexcept {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

// Every connection of a search is made so; the brake is asked from its
// first statement on.
sqlite::Database openConnection(const std::string& name, int flags, StatementBrake& brake) {
    sqlite::Database db(name, flags);
    sqlite3_progress_handler(db.handle(), kInstructionsBetweenChecks, &brakeApplied, &brake);
    // The program's connections have always begun with this pragma; the
    // engine accepts it and ignores it (the setting is gone from the engine),
    // so it reads nothing and changes no result.
    db.exec("PRAGMA show_datatypes = ON; BEGIN");
    // Reads the schema: inside the transaction, this takes the shared lock.
    useFastLikeWherePlanAllows(db);
    return db;
}

// The identity of the file that `db` reads: the one the name named before
// the open (`before`), when the name still names it now that the shared
// lock is held and the engine's open file is that file.
std::optional<FileIdentity> provenIdentity(const std::string& name, sqlite::Database& db,
                                           const std::optional<FileIdentity>& before) {
    if (!before || sqlite3_txn_state(db.handle(), "main") != SQLITE_TXN_READ) {
        return std::nullopt;
    }
    int moved = 1;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved != 0 || identityOf(name) != before) {
        return std::nullopt;
    }
    return before;
}

} // namespace

void DirectorySnapshot::OnStop::operator()() const noexcept {
    snapshot->m_stopped.store(true);
    snapshot->notify();
}

DirectorySnapshot::DirectorySnapshot(const std::string& name, std::stop_token stop)
    : m_name(name), m_identity(identityOf(name)),
      m_db(openConnection(name,
                          createdWhenMissing(name) ? sqlite::Database::kReadWriteCreate
                                                   : sqlite::Database::kReadWrite,
                          m_brake)),
      m_onStop(std::move(stop), OnStop{this}) {
    m_identity = provenIdentity(m_name, m_db, m_identity);
}

DirectorySnapshot::~DirectorySnapshot() = default;

std::optional<PartConnection>
DirectorySnapshot::openPart(const std::atomic<bool>* cancelled) const {
    if (!m_identity) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> before = identityOf(m_name);
    if (before != m_identity) {
        return std::nullopt;
    }
    auto brake = std::make_unique<StatementBrake>(StatementBrake{&m_stopped, cancelled});
    // Never made: the snapshot's file is there, and a part reads no other.
    sqlite::Database db = openConnection(m_name, sqlite::Database::kReadWrite, *brake);
    // A part reads each page once: a large cache only costs its allocations.
    db.exec("PRAGMA cache_size = " + std::to_string(kPartCachePages));
    // The same file, locked by the snapshot since before this open: no
    // writer has committed to it, so this is the snapshot's version too.
    if (provenIdentity(m_name, db, before) != m_identity) {
        return std::nullopt;
    }
    return PartConnection(std::move(brake), std::move(db));
}

void DirectorySnapshot::throwInterrupted() {
    sqlite::throwEngineError(SQLITE_INTERRUPT);
}

void DirectorySnapshot::limitWork(int checks) noexcept {
    m_brake.budget = checks;
    m_brake.overBudget = false;
}

void DirectorySnapshot::notify() {
    { const std::lock_guard lock(m_signalMutex); }
    m_signal.notify_all();
}

} // namespace kalivor::search
