/*
 * Answers a page request from the side index when that yields a page, and by reading the table
 * otherwise. Both public functions go through one helper and differ only in whether they hand it a
 * verifier and a pool; the two ways share one snapshot and one scan order.
 */
#include "search/page/page_fetch.h"

#include "results/cell_text.h"
#include "search/directory/parallel_page_query.h"
#include "search/index/indexed_page.h"
#include "search/table/directory_snapshot.h"
#include "search/table/part_plan.h"

namespace kalivor::search {

namespace {

results::LoadedPage fetch(const std::string& databaseName, const PageParameters& parameters,
                          std::stop_token stop, RunProgress& progress,
                          index::ShardVerifier* verifier, index::ShardPool* pool) {
    // Declared before the order, which is built on its connection and so must be destroyed first.
    DirectorySnapshot snapshot(databaseName, std::move(stop));
    // Asked at most once, by whichever way needs it first.
    ScanOrder order(snapshot.connection(), parameters);
    // No page here means falling through to the table read; an exception leaves at once, without
    // that second try.
    if (std::optional<results::LoadedPage> page = index::pageFromIndex(
            snapshot, databaseName, parameters, order, &convertRowForDisplay, verifier, pool)) {
        return std::move(*page);
    }
    return readPage(snapshot, parameters, order, &convertRowForDisplay, progress).page;
}

} // namespace

results::LoadedPage fetchPage(const std::string& databaseName, const PageParameters& parameters,
                              std::stop_token stop, RunProgress& progress) {
    return fetch(databaseName, parameters, std::move(stop), progress, nullptr, nullptr);
}

results::LoadedPage fetchPageInWindow(const std::string& databaseName,
                                      const PageParameters& parameters, std::stop_token stop,
                                      RunProgress& progress, index::ShardVerifier& verifier,
                                      index::ShardPool& pool) {
    return fetch(databaseName, parameters, std::move(stop), progress, &verifier, &pool);
}

// Overwrites the cells in place, so a second call on the same row would convert text already
// converted.
void convertRowForDisplay(results::ResultRows& rows, int index) {
    for (std::u16string& cell : rows.at(index).cells) {
        cell = results::displayText(cell);
    }
}

} // namespace kalivor::search
