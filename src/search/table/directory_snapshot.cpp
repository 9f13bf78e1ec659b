#include "search/table/directory_snapshot.h"

#include "search/table/directory_file.h"

#include "search/like/fast_like.h"
#include "sqlite/engine_error.h"

namespace kalivor::search {
namespace {

// Every connection of a search is made so; the brake is asked from its
// first statement on, and the lock waited for up to `busyTimeout`.
sqlite::Database openConnection(const std::string& name, int flags, StatementBrake& brake,
                                std::chrono::milliseconds busyTimeout) {
    sqlite::Database db(name, flags);
    db.setStopCheck(brake);
    db.setBusyTimeout(busyTimeout);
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
                                  std::chrono::milliseconds busyTimeout,
                                  const IdentitySeams& seams) {
    callSeam(seams.afterStat);
    sqlite::Database db = openConnection(name, flags, brake, busyTimeout);
    callSeam(seams.afterOpen);
    return db;
}

// The version of the file that `db` reads: the one the name named before
// the open (`before`), when the name still names it now and the engine's
// open file is it. Whether the lock is still held is asked where it
// matters, before the parts open (versionHeld). A name that named nothing
// before the open names a file the engine made, which no part reads.
std::optional<FileVersion> provenVersion(const std::string& name, const sqlite::Database& db,
                                         const std::optional<FileStamp>& before) {
    if (!before) {
        return std::nullopt;
    }
    return FileVersion::proveUnderLock(name, db, before->identity());
}

} // namespace

void DirectorySnapshot::OnStop::operator()() const noexcept {
    snapshot->m_stopped.store(true);
    snapshot->notify();
}

DirectorySnapshot::DirectorySnapshot(const std::string& name, std::stop_token stop,
                                     IdentitySeams seams)
    : m_name(name), m_seams(std::move(seams)), m_openedAs(stampOfName(name)),
      m_db(openBetweenSeams(name,
                            createdWhenMissing(name) ? sqlite::Database::kReadWriteCreate
                                                     : sqlite::Database::kReadWrite,
                            m_brake, kSnapshotBusyTimeout, m_seams)),
      m_onStop(std::move(stop), OnStop{this}) {
    m_version = provenVersion(m_name, m_db, m_openedAs);
}

DirectorySnapshot::~DirectorySnapshot() = default;

std::optional<PartConnection>
DirectorySnapshot::openPart(const std::atomic<bool>* cancelled) const {
    // Without the snapshot's version, a part's failed proof would compare
    // equal to it.
    if (!m_version) {
        return std::nullopt;
    }
    // Not compared yet: the proof after the open compares the same, and a
    // name that no longer names the snapshot's file only costs an open.
    const std::optional<FileStamp> before = stampOfName(m_name);
    auto brake = std::make_unique<StatementBrake>(StatementBrake{&m_stopped, cancelled});
    // Never made: the snapshot's file is there, and a part reads no other.
    // No waiting: the snapshot holds its shared lock, so a writer that holds
    // the file now waits for the snapshot and would never let the part in;
    // the part's failure leaves the search to the snapshot at once.
    sqlite::Database db = openBetweenSeams(m_name, sqlite::Database::kReadWrite, *brake,
                                           std::chrono::milliseconds(0), m_seams);
    // A part reads each page once: a large cache only costs its allocations.
    db.exec("PRAGMA cache_size = " + std::to_string(kPartCacheDatabasePages));
    // The same file, locked by the snapshot since before this open: no
    // writer through the engine has committed to it. The whole version is
    // compared all the same, so a write that bypassed the engine since the
    // snapshot's proof, seen in the stamp, leaves the search to the single
    // statement.
    if (provenVersion(m_name, db, before) != m_version) {
        return std::nullopt;
    }
    return PartConnection(std::move(brake), std::move(db));
}

bool DirectorySnapshot::versionHeld() const noexcept {
    return m_db.holdsReadTransaction();
}

std::optional<FileVersion> DirectorySnapshot::version() const noexcept {
    if (!m_version || !versionHeld()) {
        return std::nullopt;
    }
    // Renamed over, removed, or a link turned: the name leads elsewhere.
    const std::optional<FileStamp> named = stampOfName(m_name);
    if (!named || named->identity() != m_version->identity()) {
        return std::nullopt;
    }
    return m_version;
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
