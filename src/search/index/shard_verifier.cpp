/*
 * Checks index shards against their manifest on one background thread, so that a search gets an
 * answer at once and never waits for the hashing. check() answers from m_known or queues the
 * shard; run() takes jobs one by one, has verify() judge them and passes the outcome to record(),
 * which the next check() reads. m_mutex guards the queue and the known outcomes, and is released
 * during verification and discarding. A failed shard costs its whole index, through
 * discardIndex().
 */
#include "search/index/shard_verifier.h"

#include "diagnostics/log.h"
#include "search/index/index_build.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/thread/small_stack_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalivor::search::index {
namespace {

using diagnostics::Level;
using diagnostics::Topic;

// An outcome holds only for what it was judged against: if a new manifest expects 500 rows where
// the old one had 400, the same file is verified again.
bool sameExpectation(const ManifestShard& a, const ManifestShard& b) {
    return a.range.first == b.range.first && a.range.last == b.range.last && a.rows == b.rows &&
           a.always == b.always && a.digest == b.digest;
}

} // namespace

void discardIndex(const fs::path& folder, const std::optional<std::string>& manifestSeen,
                  const std::string& reason) noexcept {
    try {
        const std::optional<CacheFolder> cache =
            CacheFolder::open(folder.parent_path(), CacheFolder::Missing::Absent);
        // Held until the function returns, so the manifest comparison and the removal happen under
        // one lock.
        const std::optional<BuildLock> lock =
            cache ? BuildLock::tryTake(*cache) : std::optional<BuildLock>();
        // A build going replaces the index; one that ended since may have
        // put another in its place, which was not judged.
        if (!lock || readManifestText(folder) != manifestSeen) {
            diagnostics::log(Topic::Index, Level::Debug,
                             "side index not used, left to the build: " + reason);
            return;
        }
        removeIndexFolder(*cache, folder.filename().string());
        diagnostics::log(Topic::Index, Level::Debug, "side index removed: " + reason);
    } catch (...) {
        diagnostics::log(Topic::Index, Level::Debug, "side index not used: " + reason);
    }
}

ShardVerifier::~ShardVerifier() {
    {
        // m_stop is atomic for verify(), which reads it without the mutex. It is still set under
        // the mutex, or run() could test its condition just before the change, sleep just after
        // the notify and never be joined.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

Verification ShardVerifier::check(const ShardToVerify& shard) noexcept {
    try {
        std::unique_lock lock(m_mutex);
        const auto known = m_known.find(shard.file);
        // Pending entries match too, so repeated searches queue a version once. A changed stamp or
        // expectation falls through, and the entry is overwritten below.
        if (known != m_known.end() && known->second.stamp == shard.stamp &&
            sameExpectation(known->second.expected, shard.expected)) {
            // Copied because another thread may replace or erase the entry once the mutex is
            // released.
            const Verification state = known->second.state;
            const std::string reason = known->second.reason;
            lock.unlock();
            if (state == Verification::Failed) {
                discardIndex(shard.folder, shard.manifest, reason);
            }
            return state;
        }
        if (m_stop) {
            return Verification::Pending;
        }
        // Tested under the mutex, so two callers cannot both start a thread.
        if (!m_thread.joinable()) {
            m_thread = SmallStackThread(std::function<void()>([this] { run(); }));
        }
        m_queue.push_back(shard);
        m_known[shard.file] = {shard.stamp, shard.expected, Verification::Pending, {}};
        lock.unlock();
        m_wake.notify_one();
    } catch (...) {
        // No thread or no memory: not verified, the scan answers.
    }
    return Verification::Pending;
}

void ShardVerifier::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    // m_working counts because run() empties the queue before it verifies the last job. A stop
    // also ends the wait, even with jobs left.
    m_idle.wait(lock, [this] { return (m_queue.empty() && !m_working) || m_stop; });
}

void ShardVerifier::run() noexcept {
    runAtIdlePriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_stop; });
        if (m_stop) {
            break;
        }
        ShardToVerify shard = std::move(m_queue.front());
        m_queue.pop_front();
        m_working = true;
        lock.unlock();
        std::string reason;
        const std::optional<Verification> outcome = verify(shard, reason);
        if (outcome == Verification::Failed) {
            // Discarded before the outcome is recorded: until then check() still answers Pending.
            discardIndex(shard.folder, shard.manifest, reason);
        }
        lock.lock();
        record(shard, outcome, std::move(reason));
        m_working = false;
        if (m_queue.empty()) {
            m_idle.notify_all();
        }
    }
    // A stop can leave jobs queued, so waiters are woken here as well.
    m_idle.notify_all();
}

// Under the mutex. Only the version that was verified learns the outcome.
void ShardVerifier::record(const ShardToVerify& shard, std::optional<Verification> outcome,
                           std::string reason) {
    const auto known = m_known.find(shard.file);
    // While the mutex was released, check() may have entered a newer version, which has its own
    // job in the queue.
    if (known == m_known.end() || !(known->second.stamp == shard.stamp) ||
        !sameExpectation(known->second.expected, shard.expected)) {
        return;
    }
    if (outcome) {
        known->second.state = *outcome;
        known->second.reason = std::move(reason);
    } else {
        m_known.erase(known); // asked again by the next search that meets it
    }
}

std::optional<Verification> ShardVerifier::verify(const ShardToVerify& shard,
                                                  std::string& reason) noexcept {
    try {
        const std::string name = shard.file.filename().string();
        const Descriptor file(::open(shard.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // A file that is gone, is a symbolic link or has another stamp is not the version asked
        // about, so it is left unknown and not failed.
        if (file.get() < 0 || stampOfOpenFile(file.get()) != shard.stamp) {
            return std::nullopt;
        }
        const std::optional<std::string> digest = digestOfOpenFile(file.get(), m_stop);
        if (!digest) {
            return std::nullopt;
        }
        if (*digest != shard.expected.digest) {
            reason = name + ": its digest differs from the manifest's";
            return Verification::Failed;
        }
        sqlite::Database db(shard.file.string(), SQLITE_OPEN_READONLY);
        db.setStopFlag(m_stop);
        const ShardRows rows = countShardRows(db);
        // The engine opened the path a second time, so its counts stand only if that file is still
        // in place and the hashed one is unchanged.
        if (db.openFileMoved() || stampOfOpenFile(file.get()) != shard.stamp) {
            return std::nullopt;
        }
        if (rows != ShardRows{shard.expected.rows, shard.expected.always}) {
            reason = name + ": it holds other rows than the manifest says";
            return Verification::Failed;
        }
        return Verification::Verified;
    } catch (...) {
        // A stop can interrupt the engine with an exception; taken as a failure, it would discard
        // a good index.
        if (m_stop) {
            return std::nullopt;
        }
        reason = shard.file.filename().string() + ": the engine cannot read it";
        return Verification::Failed;
    }
}

} // namespace kalivor::search::index
