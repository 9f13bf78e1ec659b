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

void callSeam(const std::function<void()>& seam) {
    if (seam) {
        seam();
    }
}

// `openConnection` between the seams.
sqlite::Database openBetweenSeams(const std::string& name, int flags, StatementBrake& brake,
                                  const IdentitySeams& seams) {
    callSeam(seams.afterStat);
    sqlite::Database db = openConnection(name, flags, brake);
    callSeam(seams.afterOpen);
    return db;
}

// The identity of the file that `db` reads: the one the name named before
// the open (`before`), when the name still names it now and the engine's
// open file is that file. Whether the lock is still held is asked where it
// matters, before the parts open (versionHeld). A name that named nothing
// before the open needs no check of its own: the engine opened a file by
// that name, which the name then names now.
std::optional<FileIdentity> provenIdentity(const std::string& name, sqlite::Database& db,
                                           const std::optional<FileIdentity>& before) {
    if (db.openFileMoved() || identityOf(name) != before) {
        return std::nullopt;
    }
    return before;
}

} // namespace

void DirectorySnapshot::OnStop::operator()() const noexcept {
    snapshot->m_stopped.store(true);
    snapshot->notify();
}

DirectorySnapshot::DirectorySnapshot(const std::string& name, std::stop_token stop,
                                     IdentitySeams seams)
    : m_name(name), m_seams(std::move(seams)), m_identity(identityOf(name)),
      m_db(openBetweenSeams(name,
                            createdWhenMissing(name) ? sqlite::Database::kReadWriteCreate
                                                     : sqlite::Database::kReadWrite,
                            m_brake, m_seams)),
      m_onStop(std::move(stop), OnStop{this}) {
    m_identity = provenIdentity(m_name, m_db, m_identity);
}

DirectorySnapshot::~DirectorySnapshot() = default;

std::optional<PartConnection>
DirectorySnapshot::openPart(const std::atomic<bool>* cancelled) const {
    // Without the snapshot's identity, a part's failed proof would compare
    // equal to it.
    if (!m_identity) {
        return std::nullopt;
    }
    // Not compared yet: the proof after the open compares the same, and a
    // name that no longer names the snapshot's file only costs an open.
    const std::optional<FileIdentity> before = identityOf(m_name);
    auto brake = std::make_unique<StatementBrake>(StatementBrake{&m_stopped, cancelled});
    // Never made: the snapshot's file is there, and a part reads no other.
    sqlite::Database db = openBetweenSeams(m_name, sqlite::Database::kReadWrite, *brake, m_seams);
    // A part reads each page once: a large cache only costs its allocations.
    db.exec("PRAGMA cache_size = " + std::to_string(kPartCacheDatabasePages));
    // The same file, locked by the snapshot since before this open: no
    // writer has committed to it, so this is the snapshot's version too.
    if (provenIdentity(m_name, db, before) != m_identity) {
        return std::nullopt;
    }
    return PartConnection(std::move(brake), std::move(db));
}

bool DirectorySnapshot::versionHeld() const noexcept {
    return m_db.holdsReadTransaction();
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
