#pragma once

#include "sqlite/database.h"

#include <string_view>

// A faster function behind LIKE with exactly the engine's own results:
// case-insensitive for the 26 Latin letters only, "%" and "_" as wildcards
// over the engine's reading of UTF-8, no escape character.
namespace kalivor::search {

// Whether the engine's LIKE would match: both texts end at their first NUL,
// as the engine reads them. Values that are numbers or BLOBs must be given as
// the text the engine compares.
bool likeMatches(std::string_view pattern, std::string_view value);

// Registers the two-argument like() on db. Returns false when the engine
// refuses it (out of memory), in which case the built-in stays.
bool registerFastLike(sqlite::Database& db) noexcept;

// Whether the built-in LIKE could use an index for the directory table's
// three matched columns, so that replacing it could change the plan and with
// it the order of the rows. True also when the schema cannot be read.
bool builtinLikeMayUseIndex(sqlite::Database& db) noexcept;

// Called right after a connection opens: registers the fast like() unless
// the built-in could use an index. A schema that cannot be read keeps the
// built-in; the next statement then meets the same failure and reports it.
void useFastLikeWherePlanAllows(sqlite::Database& db) noexcept;

} // namespace kalivor::search
