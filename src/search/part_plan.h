#pragma once

#include "search/page_query.h"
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

// Below this many database pages, opening the parts' connections costs
// more than the split gains.
inline constexpr std::int64_t kMinimumPagesToSplit = 2000;

// The rowid ranges of `parts` parts covering the whole table, or nullopt
// when the split does not apply or anything fails while deciding.
std::optional<std::vector<RowidRange>>
planParts(sqlite::Database& db, const PageParameters& parameters, unsigned parts) noexcept;

// Binds :nb, :nm, :ad and, where the text has them, :first and :last;
// throws SqlError.
void bindPartParameters(sqlite::Statement& statement, const PagePatterns& patterns,
                        const RowidRange& range);

} // namespace kalivor::search
