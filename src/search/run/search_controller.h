#pragma once

#include "results/column_sorting.h"
#include "results/result_rows.h"
#include "search/directory/run_progress.h"
#include "search/index/index_builds.h"
#include "search/index/proven_index.h"
#include "search/index/shard_verifier.h"
#include "search/run/page_worker.h"
#include "search/table/page_query.h"
#include "search/table/patterns.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kalivor::search {

// Told whenever a part of the controller's state changes.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    virtual void rowsAboutToBeReplaced() {}
    virtual void rowsReplaced() {}
    virtual void rowsAboutToBeReordered() {}
    // Element i of `order` is the former place of the row now at place i.
    virtual void rowsReordered(const std::vector<int>& /*order*/) {}
    virtual void criteriaChanged() {}
    virtual void commandsChanged() {} // Back or Next enabled state
    virtual void statusChanged() {}
    virtual void runningChanged() {}
    virtual void progressChanged() {}
    // A run failed: the engine's error or the program's own (std::bad_alloc
    // among them), told after the window is up to date. The exception itself,
    // not its text, so that the type goes with it and telling needs no memory.
    virtual void runFailed(const std::exception_ptr& /*error*/) {}
};

// The search of the main window: criteria, the page index, the rows of the
// page shown and their order, the enabled states of Back and Next and the
// status line.
//
// Thread contract: every member function is called on one thread, the
// owner's (the interface thread), and the observer is told there. A page is
// fetched on a worker thread with a connection of its own; its outcome comes
// back through `post` (see PageWorker) and is applied on the owner's thread;
// so does the run's progress, which the window is told of and never asks for.
// One run at a time: a new search or Reset stops the run going. A run's
// error is told to the observers (runFailed); nothing leaves the task that
// `post` runs but a failure of the observers' own.
class SearchController {
public:
    static inline const std::u16string kInitialHint =
        u"      Параметры поиска вводятся под названием столбца + ENTER";
    static inline const std::u16string kFoundPrefix = u"    Найдено ";
    static inline const std::u16string kFullPageText =
        u"более 1000 записей, для продолжения поиска нажмите - Далее";
    static inline const std::u16string kCountSuffix = u" записей";
    static inline const std::u16string kStoppedText = u"    Поиск остановлен";

    // Where a run's page comes from: fetchPageInWindow with this window's
    // verifier unless told otherwise.
    using PageSource = std::function<results::LoadedPage(
        const std::string& databaseName, const PageParameters& parameters, std::stop_token stop,
        RunProgress& progress)>;

    // A long search, or one over a large file, starts a build of the side
    // index in the background, as `indexSettings` says.
    SearchController(std::string databaseName, PageWorker::Post post,
                     index::IndexSettings indexSettings = index::indexSettingsFromEnvironment());
    SearchController(const SearchController&) = delete;
    SearchController& operator=(const SearchController&) = delete;
    SearchController(SearchController&&) = delete;
    SearchController& operator=(SearchController&&) = delete;
    ~SearchController() = default;

    // Told in the order added; an observer is removed before it goes.
    void addObserver(SearchObserver& observer);
    void removeObserver(const SearchObserver& observer) noexcept;
    // For the runs started from now on; a page source stands in for the
    // directory (a slower one, in the tests).
    void setPageSource(PageSource source) { m_source = std::move(source); }

    // A new search from the first page: stops a run going, clears, runs.
    void search();
    // The previous or next page; nothing while disabled or while a run is going.
    void back();
    void next();
    // Empties the criteria and clears; a run going is stopped.
    void reset();
    // Stops the run going. A stopped search leaves the cleared window with
    // the status kStoppedText; a stopped Back or Next leaves everything as it
    // was before it. Nothing happens when no run is going.
    void stop();

    // Runs the query for the current criteria and page.
    void runPage();
    // Page 0, no rows, Back and Next disabled, status line empty.
    void clear();

    // A click on a column heading: the rows shown move as whole rows.
    void sortBy(int column);
    const results::ColumnSorting& sorting() const { return m_sorting; }

    const Criteria& criteria() const { return m_criteria; }
    void setCriterion(int column, std::u16string text);

    bool running() const noexcept { return m_worker.running(); }
    // How far the run going has got: the share of the directory counted,
    // rising from 0 to 1; none while the run cannot tell (the single
    // statement) and when no run is going.
    std::optional<double> progress() const noexcept { return m_progress; }
    // The page shown: it starts after 1000 × pageNumber matching rows; 0 for the first.
    std::int32_t pageNumber() const { return m_pageNumber; }
    // Back and Next as the window offers them: disabled while a run is going.
    bool backEnabled() const { return m_backAllowed && !running(); }
    bool nextEnabled() const { return m_nextAllowed && !running(); }
    const std::u16string& statusText() const { return m_status; }
    const std::u16string& foundText() const { return m_foundText; }
    const results::ResultRows& rows() const { return m_rows; }
    index::IndexBuilds& indexBuilds() noexcept { return m_indexBuilds; }
    index::ShardVerifier& shardVerifier() noexcept { return m_shardVerifier; }

private:
    enum class RunKind { Search, Page };

    // What the status line says of a page, made with the page.
    struct PageTexts {
        bool full = false;
        std::u16string found;
        std::u16string status;
    };

    // The window's updates cannot fail halfway back into the controller,
    // whose state would be half applied: a failure there (the toolkit found
    // no memory) ends the program through std::terminate.
    // By place, so that an observer removed while it is told (a window
    // closed from within an error box) leaves no dangling iterator.
    template <class... Parameters, class... Given>
    void tell(void (SearchObserver::*update)(Parameters...), const Given&... given) noexcept {
        for (std::size_t place = 0; place < m_observers.size(); ++place) {
            (m_observers[place]->*update)(given...);
        }
    }

    void startRun(RunKind kind, std::int32_t page);
    static PageTexts textsOf(const results::LoadedPage& page);
    void finishRun(RunKind kind, std::int32_t page, PageOutcome& outcome, PageTexts& texts);
    void runEnded();
    void setProgress(std::optional<double> share);
    void showPage(results::LoadedPage& page, PageTexts& texts);
    void replaceRows(results::ResultRows rows);
    void setCommands(bool back, bool next);
    void setStatus(std::u16string text);

    std::string m_databaseName;
    PageSource m_source;
    Criteria m_criteria;
    std::int32_t m_pageNumber = 0;
    bool m_backAllowed = false;
    bool m_nextAllowed = false;
    RunKind m_runKind = RunKind::Search;
    std::optional<double> m_progress;
    std::u16string m_status = kInitialHint;
    std::u16string m_foundText;
    results::ResultRows m_rows;
    results::ColumnSorting m_sorting;
    std::vector<SearchObserver*> m_observers;
    index::IndexBuilds m_indexBuilds;     // outlives the worker, which tells it of searches
    index::ShardVerifier m_shardVerifier; // what this window has verified; outlives the worker
    index::ShardPool m_shardPool;         // the index its last search used, kept open
    PageWorker m_worker;                  // last: its thread ends before the state it reports to
};

} // namespace kalivor::search
