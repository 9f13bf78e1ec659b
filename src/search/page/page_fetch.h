#pragma once

#include "results/row_loader.h"
#include "search/directory/run_progress.h"
#include "search/index/proven_index.h"
#include "search/index/shard_verifier.h"
#include "search/table/page_query.h"

#include <stop_token>
#include <string>

namespace kalivor::search {

// Fetches one page on the calling thread from a snapshot of the directory
// taken for this call, so each page sees the file as it is now and reads
// one version of it. A stop request ends the engine's work within
// microseconds. Throws SqlError when the page cannot be opened; a page cut
// short keeps the rows read before the failure, with the failure beside
// them. A stopped fetch ends with the engine's "interrupted". A split run
// tells `progress` the share of the directory it has counted. No side
// index answers: nothing here has verified one.
results::LoadedPage fetchPage(const std::string& databaseName, const PageParameters& parameters,
                              std::stop_token stop, RunProgress& progress);
// The same in a window, where the side index answers once `verifier`, the
// window's, has verified it, through the connections `pool` keeps open
// between the window's searches.
results::LoadedPage fetchPageInWindow(const std::string& databaseName,
                                      const PageParameters& parameters, std::stop_token stop,
                                      RunProgress& progress, index::ShardVerifier& verifier,
                                      index::ShardPool& pool);

// The display conversion of row `index`'s cells, once they are filled.
void convertRowForDisplay(results::ResultRows& rows, int index);

} // namespace kalivor::search
