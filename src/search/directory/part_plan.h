#pragma once

#include "search/directory/page_query.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

#include <cstdint>
#include <optional>
#include <vector>

// Whether and how the page query splits into rowid ranges, asked of the
// engine on the connection that holds the version read.
namespace kalivor::search {

struct RowidRange {
    std::int64_t first;
    std::int64_t last; // inclusive
};

// The page query's conditions over one rowid range. The rowids of a part's
// matches, in rowid order.
inline constexpr const char* kPartMatchesText =
    "select rowid from fone where rowid >= :first and rowid <= :last\n"
    "and numb like :nb and nam like :nm and adr like :ad";
// The rows of matches within a range, after `skip` matches, at most `take`.
inline constexpr const char* kRangeRowsText =
    "select * from fone where rowid >= :first and rowid <= :last\n"
    "and numb like :nb and nam like :nm and adr like :ad limit :skip, :take";
// One row by its rowid.
inline constexpr const char* kRowText = "select * from fone where rowid = :rowid";

// Below this many database pages (2 MB at the default page size, 25,000
// entries of the demo directory) the split is not tried. Measured with a
// full scan of the demo directory on 16 cores: the parts already took half
// the single statement's time at 20,000 entries (413 pages, 10.5 against
// 20.1 ms, a loaded machine), while the smallest files, scanned in the
// single statement's budget, never reach the split anyway.
inline constexpr std::int64_t kMinimumPagesToSplit = 512;

// The rowid ranges of `parts` parts covering the whole table, or nullopt
// when the split does not apply or anything fails while deciding.
std::optional<std::vector<RowidRange>>
planParts(sqlite::Database& db, const PageParameters& parameters, unsigned parts) noexcept;

// Binds :nb, :nm, :ad and, where the text has them, :first and :last;
// throws SqlError.
void bindPartParameters(sqlite::Statement& statement, const PagePatterns& patterns,
                        const RowidRange& range);

} // namespace kalivor::search
