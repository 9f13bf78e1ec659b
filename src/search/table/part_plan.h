#pragma once

#include "search/table/page_query.h"
#include "search/table/split_fallback.h"
#include "sqlite/database.h"

#include <cstdint>
#include <optional>
#include <vector>

// Whether the plain scan reads the table in rowid order, and how the page
// query splits into rowid ranges, asked of the engine on the connection that
// holds the version read. Both ways past the single statement, the split and
// the side index, give their rows in rowid order: each holds only where the
// plain scan's order is that order.
namespace kalivor::search {

// Whether the table is an ordinary rowid table that the engine scans plainly
// in rowid order, with every statement of the split searching it by rowid:
// Fallback::None, NotARowidTable or Plan (also when asking fails). Asked of
// the engine once, on the first call, and the answer kept for the search.
class ScanOrder {
public:
    ScanOrder(sqlite::Database& db, const PageParameters& parameters) noexcept
        : m_db(db), m_parameters(parameters) {}
    ScanOrder(const ScanOrder&) = delete;
    ScanOrder& operator=(const ScanOrder&) = delete;

    Fallback refusal() noexcept;
    bool isRowidOrder() noexcept { return refusal() == Fallback::None; }

private:
    sqlite::Database& m_db;
    const PageParameters& m_parameters;
    std::optional<Fallback> m_refusal;
};

struct RowidRange {
    std::int64_t first;
    std::int64_t last; // inclusive
};

// Below this many database pages (2 MB at the default page size, 25,000
// entries of the demo directory) the split is not tried. Measured with a
// full scan of the demo directory on 16 cores: the parts already took half
// the single statement's time at 20,000 entries (413 pages, 10.5 against
// 20.1 ms, a loaded machine), while the smallest files, scanned in the
// single statement's budget, never reach the split anyway.
inline constexpr std::int64_t kMinimumDatabasePagesToSplit = 512;

// How many ranges `threads` threads take in turn from a file of `pages`
// database pages: about kDatabasePagesPerRange each, at least kMinRangesPerThread and
// at most kMaxRangesPerThread a thread. Measured on 16 threads, searches
// found nowhere and page 500: 8 ranges a thread did best at 1M entries
// (20,700 pages; 32 took 17 % more CPU time), 32 at 10M (209,000 pages;
// page 500 in 44 against 66 ms with 8); many more only add per-range costs.
inline constexpr std::int64_t kDatabasePagesPerRange = 512;
inline constexpr unsigned kMinRangesPerThread = 8;
inline constexpr unsigned kMaxRangesPerThread = 32;
unsigned rangeCountFor(std::int64_t databasePages, unsigned threads) noexcept;

// The rowid ranges of a split, or why there are none.
struct RangePlan {
    std::vector<RowidRange> ranges;
    Fallback refused = Fallback::None;
};

// Beyond this, the disk and the engine's shared structures take the gain.
inline constexpr unsigned kMaxCountingThreads = 16;

// The counting threads of a search on this machine: the CPUs this process
// may run on, at most kMaxCountingThreads, at least 1.
unsigned countingThreadCount() noexcept;

// The rowid ranges for `threads` threads covering the whole table, from its
// first rowid to its last: `rangesPerThread` each, or, when 0, as many as
// rangeCountFor() gives. Refused when the split does not apply or anything
// fails while deciding: where `order` holds, in a file not in WAL mode of at
// least `minimumDatabasePages` pages.
RangePlan planRanges(sqlite::Database& db, ScanOrder& order, unsigned threads,
                     unsigned rangesPerThread = 0,
                     std::int64_t minimumDatabasePages = kMinimumDatabasePagesToSplit) noexcept;
// The same with an order of its own for `parameters`.
RangePlan planRanges(sqlite::Database& db, const PageParameters& parameters, unsigned threads,
                     unsigned rangesPerThread = 0,
                     std::int64_t minimumDatabasePages = kMinimumDatabasePagesToSplit) noexcept;

} // namespace kalivor::search
