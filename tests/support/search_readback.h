#pragma once

#include "search/table/page_query.h"
#include "sqlite/database.h"

#include <optional>
#include <string>
#include <vector>

// What a connection gives back, read in full, for the fast like()'s tests and
// its benchmark to compare one connection with another.
namespace kalivor::fixtures {

// Every field of every record of a page, NULL kept apart from the empty text.
using PageRows = std::vector<std::vector<std::optional<std::string>>>;

PageRows pageRows(sqlite::Database& db, const search::PageParameters& parameters);

// Whether the connection's two-argument like() is the program's rather than
// the engine's built-in.
bool likeIsOverridden(sqlite::Database& db);

} // namespace kalivor::fixtures
