#include "search/directory/part_scan.h"

#include "search/like/fast_like.h"

#include <algorithm>

namespace kalivor::search {
namespace {

int cancelRequested(void* flags) {
    return static_cast<CancelFlags*>(flags)->check() ? 1 : 0;
}

// Scans the part's range. Returns false when the engine failed.
bool scanPart(Run& run, std::size_t part, sqlite::Database& db) {
    PartScan& scan = run.parts[part];
    sqlite::Statement statement = db.prepare(kPartMatchesText);
    bindPartParameters(statement, run.parameters.patterns, scan.range);
    std::int64_t before = 0;
    int rc = SQLITE_ROW;
    while ((rc = statement.tryStep()) == SQLITE_ROW) {
        scan.matches.add(statement.columnInt64(0));
        const std::int64_t count = scan.matches.count();
        if (count % kPublishEvery == 0) {
            scan.published.store(count, std::memory_order_relaxed);
            before = matchesBefore(run, part);
        }
        if (before + count >= run.window.end) {
            return true;
        }
    }
    return rc == SQLITE_DONE || (rc == SQLITE_INTERRUPT && (scan.cancelled || run.signals.stopped));
}

} // namespace

bool CancelFlags::check() noexcept {
    if (budget >= 0 && --budget < 0) {
        overBudget = true;
    }
    return overBudget || raised();
}

void PartMatches::add(std::int64_t rowid) {
    if (m_count % kKeptBlock == 0) {
        m_checkpoints.push_back(rowid);
    }
    if (m_count < kKeptBlock) {
        m_head.push_back(rowid);
        m_tail.push_back(rowid);
    } else {
        m_tail[static_cast<std::size_t>(m_count % kKeptBlock)] = rowid;
    }
    ++m_count;
}

std::vector<std::int64_t> PartMatches::rowids(std::int64_t from, std::int64_t to) const {
    std::vector<std::int64_t> kept;
    if (to <= kKeptBlock) {
        kept.assign(m_head.begin() + from, m_head.begin() + to);
    } else if (from >= m_count - kKeptBlock) {
        for (std::int64_t position = from; position < to; ++position) {
            kept.push_back(m_tail[static_cast<std::size_t>(position % kKeptBlock)]);
        }
    }
    return kept;
}

sqlite::Database openDirectory(const std::string& name, bool holdVersion, CancelFlags& flags) {
    sqlite::Database db(name, sqlite::Database::kReadWriteCreate);
    sqlite3_progress_handler(db.handle(), kInstructionsBetweenChecks, &cancelRequested, &flags);
    db.exec(holdVersion ? "PRAGMA show_datatypes = ON; BEGIN" : "PRAGMA show_datatypes = ON");
    // Reads the schema: inside the transaction, this takes the shared lock.
    useFastLikeWherePlanAllows(db);
    return db;
}

Window windowOf(std::int32_t lm) {
    // A negative offset counts as none, as in the engine's limit clause.
    const std::int64_t begin = std::max<std::int64_t>(0, std::int64_t{kPageSize} * lm);
    return {begin, begin + kPageSize};
}

void RunSignals::notify() {
    { const std::lock_guard lock(mutex); }
    changed.notify_all();
}

namespace {

double spanOf(const RowidRange& range) {
    return static_cast<double>(static_cast<std::uint64_t>(range.last) -
                               static_cast<std::uint64_t>(range.first)) +
           1;
}

} // namespace

Run::Run(const std::string& databaseName, const PageParameters& parameters,
         const std::vector<RowidRange>& ranges, RunSignals& signals, RunProgress& progress)
    : databaseName(databaseName), parameters(parameters), window(windowOf(parameters.lm)),
      parts(ranges.size()), signals(signals), progress(progress) {
    for (std::size_t part = 0; part < ranges.size(); ++part) {
        parts[part].range = ranges[part];
        spanTotal += spanOf(ranges[part]);
    }
}

std::int64_t matchesBefore(const Run& run, std::size_t part) {
    std::int64_t before = 0;
    for (std::size_t earlier = 0; earlier < part; ++earlier) {
        before += run.parts[earlier].published.load(std::memory_order_relaxed);
    }
    return before;
}

void runPart(Run& run, std::size_t part) noexcept {
    PartScan& scan = run.parts[part];
    CancelFlags flags{&run.signals.stopped, &scan.cancelled};
    if (!flags.raised()) {
        try {
            sqlite::Database db = openDirectory(run.databaseName, false, flags);
            scan.failed = !scanPart(run, part, db);
        } catch (...) {
            scan.failed = !flags.raised();
        }
    }
    scan.published.store(scan.matches.count(), std::memory_order_relaxed);
    {
        // Told under the lock, so the shares reported only rise.
        const std::lock_guard lock(run.signals.mutex);
        scan.done.store(true);
        run.spanDone += spanOf(scan.range);
        run.progress.counted(run.spanDone / run.spanTotal);
    }
    run.signals.changed.notify_all();
}

} // namespace kalivor::search
