#pragma once

#include "results/row_loader.h"
#include "search/directory/run_progress.h"
#include "search/table/directory_snapshot.h"
#include "search/table/page_query.h"
#include "search/table/part_plan.h"
#include "search/table/query_text.h"
#include "search/table/split_fallback.h"

#include <functional>

// The page of a search on a snapshot of the directory: the single statement,
// or, for a long scan, the same statement split over rowid ranges counted on
// every core. The page is the same either way: the matches at positions
// 1000 * lm to 1000 * lm + 999 in the plain scan's order.
namespace kalivor::search {

// The engine's work, in its progress checks of 4000 instructions each, that
// the single statement may do before the search is split, so that a page it
// finds at once (page 0 of common criteria) costs no more than it does. A
// check is about 0.1 ms of a full scan; measured on 1M entries, 16 threads:
// page 0 of a one-letter name stays with the single statement from 8 checks
// on (2 ms), and 16 ended name searches of page 0 (a common surname: 21
// against 27 ms) and found nowhere (28 against 34 ms) sooner than 64.
inline constexpr int kSingleStatementBudget = 16;

struct SplitOptions {
    unsigned threads = countingThreadCount();           // below 2: the single statement only
    int singleStatementBudget = kSingleStatementBudget; // 0: split at once
    // Ranges a thread takes in turn, so that a slow range holds no thread up
    // and a page deep in the table is counted on every core; 0: sized by
    // the file (see rangeCountFor).
    unsigned rangesPerThread = 0;
    // Smaller files are left to the single statement (the fuzz target
    // splits the smallest).
    std::int64_t minimumDatabasePages = kMinimumDatabasePagesToSplit;
    // For tests: the walk's terms as an engine that reordered them would
    // test them.
    TermOrder walkOrder = TermOrder::WalkFirst;
    // For tests: called once the snapshot is taken, before any part opens;
    // and before counting thread k starts, which it may refuse by throwing.
    std::function<void()> beforePartsOpen;
    std::function<void(unsigned k)> beforeThreadStarts;
};

struct SnapshotPage {
    results::LoadedPage page;
    // False when the page came from the single statement: within its
    // budget, where the split does not apply, or on any doubt or failure of
    // the split; `fallback` says which.
    bool fromParts = false;
    Fallback fallback = Fallback::None;
};

// The page for `parameters` on `snapshot`, each row passed to `onAddRow` as
// the single statement's loading does, every failure reported as it
// reports it, and the share counted told to `progress`. The single
// statement runs first, up to its budget; the search is then split where it
// applies (see planRanges) and the snapshot proves its part connections.
// Anywhere else, and on any failure or doubt of the split, the single
// statement runs on the snapshot's connection. A stop request throws the
// engine's "interrupted". A fallback other than the budget's and one
// thread's is logged at debug level with its reason.
// `order` is the search's answer to whether the plain scan is in rowid
// order, asked only once the single statement's budget is spent.
SnapshotPage readPage(DirectorySnapshot& snapshot, const PageParameters& parameters,
                      ScanOrder& order, const results::AddRowHandler& onAddRow,
                      RunProgress& progress, const SplitOptions& options = {});
// The same with an order of its own.
SnapshotPage readPage(DirectorySnapshot& snapshot, const PageParameters& parameters,
                      const results::AddRowHandler& onAddRow, RunProgress& progress,
                      const SplitOptions& options = {});

} // namespace kalivor::search
