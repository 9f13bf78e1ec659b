#pragma once

#include "search/table/patterns.h"
#include "sqlite/statement.h"

#include <cstdint>
#include <string>

// Every statement the search sends, built from one description of its
// criteria: the page query and the statements of its split over rowid
// ranges. Values always go through the engine's parameters.
namespace kalivor::search {

// The page query: the criteria over the whole table, page `:lm` of 1000.
const std::string& pageQueryText();

// The name of the function a range's walk shows every visited rowid to.
inline constexpr const char* kWalkFunction = "kalivor_walk";
// The order of a range walk's terms. The engine tests them in the order
// written, so the walk function sees every row; CriteriaFirst is what an
// engine that reordered them would do (for tests: the split must notice).
enum class TermOrder { WalkFirst, CriteriaFirst };
// A range's walk: the rowids of the matches from `:first` on, every visited
// rowid shown to kWalkFunction first, which ends the walk past its range.
const std::string& rangeWalkText(TermOrder order = TermOrder::WalkFirst);
// The rowid of the first row from `:first` on, found as the walk finds it:
// the row the walk function must see first.
const std::string& rangeStartText();
// The rowid and the row (select *) of the matches within [:first, :last].
const std::string& rangeRowsText();
// The rowid and the row of `:rowid`, when it matches.
const std::string& matchingRowText();

// Binds :nb, :nm and :ad.
void bindCriteria(sqlite::Statement& statement, const PagePatterns& patterns);

} // namespace kalivor::search
