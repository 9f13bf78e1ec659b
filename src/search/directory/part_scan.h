#pragma once

#include "search/directory/run_progress.h"
#include "search/table/directory_snapshot.h"
#include "search/table/part_plan.h"
#include "search/table/query_text.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// The counting of a split search: threads, each on a part connection of the
// snapshot, take rowid ranges from a queue in order and count each range's
// matches, keeping just enough of their rowids to cut any page from them,
// and watching that the rows they visit come in rowid order.
namespace kalivor::search {

inline constexpr std::int64_t kKeptBlock = kPageSize;

// What a range keeps of its matches, whatever their number: the rowids of
// the first kKeptBlock, of the last kKeptBlock, and of every kKeptBlock-th.
class RangeMatches {
public:
    void add(std::int64_t rowid);
    std::int64_t count() const noexcept { return m_count; }

    // The rowids of the matches at positions [from, to) when kept, else
    // empty; to - from is at most kKeptBlock.
    std::vector<std::int64_t> rowids(std::int64_t from, std::int64_t to) const;
    // The rowid of the match at `position`, a multiple of kKeptBlock.
    std::int64_t checkpoint(std::int64_t position) const {
        return m_checkpoints.at(static_cast<std::size_t>(position / kKeptBlock));
    }

private:
    std::int64_t m_count = 0;
    std::vector<std::int64_t> m_head;
    std::vector<std::int64_t> m_tail; // position p at p % kKeptBlock
    std::vector<std::int64_t> m_checkpoints;
};

// How a range's walk went: the engine walks from the range's first rowid
// in the table's order, which is the plain scan's order from there on.
struct RangeWalk {
    // The engine's first row from the walk's start, by a seek of its own:
    // the walk function sees it first, unless the engine tests the criteria
    // before the function.
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> first; // the first rowid visited
    std::optional<std::int64_t> last;  // the last visited within the range
    std::optional<std::int64_t> exit;  // the first visited past the range
    bool whole = false;                // reached its exit or the table's end
    bool inOrder = true;               // every rowid rose, none below the range
    // The first kJoinOverlap rowids visited, and as many from the exit on:
    // where one range's walk ends, the next one's must begin, row for row,
    // also where a damaged tree holds the same rowid twice.
    std::vector<std::int64_t> opening;
    std::vector<std::int64_t> closing;
};

inline constexpr std::size_t kJoinOverlap = 128;

// What the walk function reports to: the walk of the range being counted on
// a connection, none while it only plans.
struct WalkWatch {
    RangeWalk* walk = nullptr;
    const RowidRange* range = nullptr;
    StatementBrake* brake = nullptr; // finished once the walk has seen enough
};

// Registers the walk function on `db`, reporting to `watch`, which must
// outlive the connection; without one it lets every row by (for planning).
// Throws SqlError.
void registerWalkFunction(sqlite::Database& db, WalkWatch* watch);

// How the counting of a range ended.
enum class RangeOutcome {
    Counted, // to the range's end, to the page's end, or until its walk had seen enough
    Cut,     // by a stop or the cancelling: a partial count, never used
    Failed,  // the engine failed
};

// A range's state: written by the thread that took it, read by the run once
// `done` is set (under the snapshot's signal mutex).
struct RangeScan {
    RowidRange range{};
    RangeMatches matches;
    RangeWalk walk;
    RangeOutcome outcome = RangeOutcome::Counted;
    // The count so far, published now and then so that later ranges know
    // when they can no longer reach the page.
    alignas(64) std::atomic<std::int64_t> published{0};
    std::atomic<bool> done{false};
};

struct Run {
    Run(DirectorySnapshot& snapshot, const PageParameters& parameters,
        const std::vector<RowidRange>& ranges, RunProgress& progress,
        TermOrder walkOrder = TermOrder::WalkFirst);

    DirectorySnapshot& snapshot;
    const PageParameters& parameters;
    const Window window;
    std::vector<RangeScan> ranges;
    std::atomic<std::size_t> nextRange{0};
    // Set once the page no longer needs counting: the threads stop.
    std::atomic<bool> cancelled{false};
    // Why a thread could not count (no proven part connection, a failure),
    // under the signal mutex; None while all goes well.
    Fallback threadFailure = Fallback::None;
    RunProgress& progress;
    const TermOrder walkOrder;
    // The rowid span of the ranges done, under the signal mutex, against the
    // whole: the share that progress is told.
    double spanDone = 0;
    double spanTotal = 0;
};

// How often a range publishes its count and looks at the earlier ranges'.
inline constexpr std::int64_t kPublishEvery = 256;

// The matches the ranges before `range` have published: at least that many
// come before its first; exactly that many once they are all done.
std::int64_t matchesBefore(const Run& run, std::size_t range);

// The body of a counting thread: opens a part connection and counts ranges
// from the queue until none is left or the run is cancelled or stopped.
void countRanges(Run& run) noexcept;

} // namespace kalivor::search
