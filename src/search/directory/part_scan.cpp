#include "search/directory/part_scan.h"

#include "search/table/query_text.h"
#include "sqlite/engine_error.h"
#include "sqlite/function.h"

#include <algorithm>
#include <limits>

namespace kalivor::search {
namespace {

double spanOf(const RowidRange& range) {
    return static_cast<double>(static_cast<std::uint64_t>(range.last) -
                               static_cast<std::uint64_t>(range.first)) +
           1;
}

// Past the exit the walk only records the overlap with the next range.
bool overlapSeen(const RangeWalk& walk) {
    return walk.closing.size() >= kJoinOverlap && walk.opening.size() >= kJoinOverlap;
}

// Takes one visited rowid into the walk; true when the row is the range's
// and may be counted.
bool visit(RangeWalk& walk, const RowidRange& range, std::int64_t rowid, StatementBrake& brake) {
    if (!walk.first) {
        walk.first = rowid;
    }
    if (walk.opening.size() < kJoinOverlap) {
        walk.opening.push_back(rowid);
    }
    if (walk.exit) {
        if (walk.closing.size() < kJoinOverlap) {
            walk.closing.push_back(rowid);
        }
        brake.finished = overlapSeen(walk);
        return false;
    }
    if (rowid > range.last) {
        walk.exit = rowid;
        walk.whole = true;
        walk.closing.push_back(rowid);
        brake.finished = overlapSeen(walk);
        return false;
    }
    if (rowid < range.first || (walk.last && rowid <= *walk.last)) {
        walk.inOrder = false;
        brake.finished = true;
        return false;
    }
    walk.last = rowid;
    return true;
}

void walkFunction(sqlite::FunctionCall& call) noexcept {
    auto* watch = call.userData<WalkWatch>();
    const std::int64_t rowid = call.argument(0).int64();
    try {
        call.resultInt(!watch || !watch->walk ||
                       visit(*watch->walk, *watch->range, rowid, *watch->brake));
    } catch (...) {
        call.resultNoMemory(); // nothing may leave through the engine
    }
}

// A counting thread's statements on its part connection.
struct RangeStatements {
    sqlite::Statement start;
    sqlite::Statement walk;
};

// The first rowid from `from` on, as the walk's own seek finds it.
std::optional<std::int64_t> startRow(sqlite::Statement& start, std::int64_t from) {
    start.reset();
    start.bindInt64(":first", from);
    const int rc = start.tryStep();
    if (rc == SQLITE_DONE) {
        return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
        sqlite::throwEngineError(rc);
    }
    return start.columnInt64(0);
}

// Counts range `index` with the prepared walk. The walk's order is judged
// afterwards, with the join of the walks.
RangeOutcome countRange(Run& run, std::size_t index, RangeStatements& statements,
                        WalkWatch& watch) {
    RangeScan& scan = run.ranges[index];
    watch.walk = &scan.walk;
    watch.range = &scan.range;
    watch.brake->finished = false;
    // The first range walks from the smallest rowid there can be: the engine
    // then starts at the table's first row, where the plain scan starts,
    // even when a damaged tree holds that rowid in another place too.
    const std::int64_t from =
        index == 0 ? std::numeric_limits<std::int64_t>::min() : scan.range.first;
    scan.walk.start = startRow(statements.start, from);
    sqlite::Statement& walk = statements.walk;
    walk.reset();
    walk.bindInt64(":first", from);
    std::int64_t before = matchesBefore(run, index);
    int rc = SQLITE_ROW;
    while ((rc = walk.tryStep()) == SQLITE_ROW) {
        scan.matches.add(walk.columnInt64(0));
        const std::int64_t count = scan.matches.count();
        if (count % kPublishEvery == 0) {
            scan.published.store(count, std::memory_order_relaxed);
            before = matchesBefore(run, index);
        }
        if (before + count >= run.window.end) {
            return RangeOutcome::Counted; // the page ends here or before: the rest is not needed
        }
    }
    if (rc == SQLITE_DONE) {
        scan.walk.whole = true; // at the table's end, within the range or past it
        return RangeOutcome::Counted;
    }
    if (rc == SQLITE_INTERRUPT && watch.brake->finished) {
        return RangeOutcome::Counted; // its overlap seen, or its disorder, which the join refuses
    }
    if (rc == SQLITE_INTERRUPT && (run.cancelled || run.snapshot.stopRequested())) {
        return RangeOutcome::Cut;
    }
    return RangeOutcome::Failed;
}

void rangeDone(Run& run, std::size_t index) {
    RangeScan& scan = run.ranges[index];
    scan.published.store(scan.matches.count(), std::memory_order_relaxed);
    {
        // Told under the lock, so the shares reported only rise.
        const std::lock_guard lock(run.snapshot.signalMutex());
        scan.done.store(true);
        run.spanDone += spanOf(scan.range);
        run.progress.counted(run.spanDone / run.spanTotal);
    }
    run.snapshot.signal().notify_all();
}

void threadFailed(Run& run, Fallback why) {
    {
        const std::lock_guard lock(run.snapshot.signalMutex());
        if (run.threadFailure == Fallback::None) {
            run.threadFailure = why;
        }
    }
    run.snapshot.signal().notify_all();
}

bool ended(const Run& run) {
    return run.cancelled.load(std::memory_order_relaxed) || run.snapshot.stopRequested();
}

} // namespace

void registerWalkFunction(sqlite::Database& db, WalkWatch* watch) {
    // Direct calls only: nothing the file defines can reach it.
    sqlite::defineFunction<&walkFunction>(db, kWalkFunction, 1, sqlite::FunctionUse::DirectOnly,
                                          watch);
}

void RangeMatches::add(std::int64_t rowid) {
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

std::vector<std::int64_t> RangeMatches::rowids(std::int64_t from, std::int64_t to) const {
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

Run::Run(DirectorySnapshot& snapshot, const PageParameters& parameters,
         const std::vector<RowidRange>& ranges, RunProgress& progress, TermOrder walkOrder)
    : snapshot(snapshot), parameters(parameters), window(windowOf(parameters.lm)),
      ranges(ranges.size()), progress(progress), walkOrder(walkOrder) {
    for (std::size_t index = 0; index < ranges.size(); ++index) {
        this->ranges[index].range = ranges[index];
        spanTotal += spanOf(ranges[index]);
    }
}

std::int64_t matchesBefore(const Run& run, std::size_t range) {
    std::int64_t before = 0;
    for (std::size_t earlier = 0; earlier < range; ++earlier) {
        before += run.ranges[earlier].published.load(std::memory_order_relaxed);
    }
    return before;
}

void countRanges(Run& run) noexcept {
    try {
        std::optional<PartConnection> part = run.snapshot.openPart(&run.cancelled);
        if (!part) {
            threadFailed(run, Fallback::VersionNotProven);
            return;
        }
        WalkWatch watch{nullptr, nullptr, &part->brake()};
        registerWalkFunction(part->db(), &watch);
        RangeStatements statements{part->db().prepare(rangeStartText()),
                                   part->db().prepare(rangeWalkText(run.walkOrder))};
        bindCriteria(statements.walk, run.parameters.patterns);
        while (!ended(run)) {
            const std::size_t index = run.nextRange.fetch_add(1);
            if (index >= run.ranges.size()) {
                return;
            }
            // A range that can no longer reach the page is left uncounted.
            if (matchesBefore(run, index) < run.window.end) {
                run.ranges[index].outcome = countRange(run, index, statements, watch);
            }
            rangeDone(run, index);
        }
    } catch (...) {
        if (!ended(run)) {
            threadFailed(run, Fallback::PartFailed);
        }
    }
}

} // namespace kalivor::search
