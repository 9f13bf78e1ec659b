#pragma once

#include "results/row_loader.h"
#include "search/directory/page_query.h"
#include "search/directory/run_progress.h"

#include <stop_token>
#include <string>

namespace kalivor::search {

// Fetches one page on the calling thread with connection(s) opened for this
// call; a stop request interrupts the engine (sqlite3_interrupt) from the
// requesting thread. Throws SqlError when the page cannot be opened; a page
// cut short keeps the rows read before the failure, with the failure beside
// them. A stopped fetch ends with whatever the engine's interrupt gave. A
// split run tells `progress` the share of the directory it has counted.
results::LoadedPage fetchPage(const std::string& databaseName, const PageParameters& parameters,
                              std::stop_token stop, RunProgress& progress);

// The display conversion of row `index`'s cells, once they are filled.
void convertRowForDisplay(results::ResultRows& rows, int index);

} // namespace kalivor::search
