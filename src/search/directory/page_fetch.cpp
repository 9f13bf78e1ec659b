#include "search/directory/page_fetch.h"

#include "results/cell_text.h"
#include "search/directory/connection.h"
#include "search/directory/parallel_page_query.h"

namespace kalivor::search {

results::LoadedPage fetchPage(const std::string& databaseName, const PageParameters& parameters,
                              std::stop_token stop, RunProgress& progress) {
    // A search that takes the single statement long runs on every core
    // where the split gives the same rows; everything else stays as it was.
    if (std::optional<ParallelPage> page =
            fetchPageInParallel(databaseName, parameters, stop, &convertRowForDisplay, progress)) {
        return std::move(page->page);
    }
    // Every run opens the file anew, so each page sees the database as it is now.
    Connection zcon(databaseName);
    zcon.connect();
    zcon.interruptWhenRequested(stop);
    // Declared after the connection, so it is gone before the connection
    // closes: the engine is only ever interrupted while the file is open.
    const std::stop_callback interrupt(stop, [&zcon]() noexcept { zcon.interrupt(); });
    PageQuery& zq = zcon.open(parameters);
    return results::loadRows(zq, &convertRowForDisplay);
}

void convertRowForDisplay(results::ResultRows& rows, int index) {
    for (std::u16string& cell : rows.at(index).cells) {
        cell = results::displayText(cell);
    }
}

} // namespace kalivor::search
