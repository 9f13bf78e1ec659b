#include "search/run/search_controller.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/page/page_fetch.h"

#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace kalivor::search {
namespace {

std::u16string decimal(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// What the engine said of a failed run, for the journal: the text the user
// is shown, then the codes and the engine's own message behind it.
std::string failureLine(std::int32_t page, std::size_t rowsShown, const std::exception_ptr& error) {
    std::string line = "search of page " + std::to_string(page) + " failed";
    if (rowsShown > 0) {
        line += " after " + std::to_string(rowsShown) + " rows";
    }
    try {
        std::rethrow_exception(error);
    } catch (const SqlError& failure) {
        line += ": " + std::string(failure.what()) + " (result code " +
                std::to_string(failure.resultCode()) + ", extended code " +
                std::to_string(failure.extendedCode()) + ", engine: \"" + failure.engineMessage() +
                "\")";
    } catch (const std::bad_alloc& failure) {
        // Shown as the engine's out of memory; here, whose allocation it was.
        line += ": SQL Error: out of memory (the program's allocation failed: " +
                std::string(failure.what()) + ")";
    } catch (const std::exception& failure) {
        line += ": " + std::string(failure.what());
    }
    return line;
}

void logFailure(std::int32_t page, std::size_t rowsShown,
                const std::exception_ptr& error) noexcept {
    try {
        diagnostics::log(diagnostics::Topic::Search, diagnostics::Level::Warning,
                         failureLine(page, rowsShown, error));
    } catch (...) {
        // No memory for the line: the user still sees the error.
    }
}

} // namespace

SearchController::SearchController(std::string databaseName, PageWorker::Post post,
                                   index::IndexSettings indexSettings)
    : m_databaseName(std::move(databaseName)),
      m_source([this](const std::string& name, const PageParameters& parameters,
                      std::stop_token stop, RunProgress& progress) {
          return fetchPageInWindow(name, parameters, std::move(stop), progress, m_shardVerifier,
                                   m_shardPool);
      }),
      m_indexBuilds(std::move(indexSettings)), m_worker(std::move(post)) {}

void SearchController::addObserver(SearchObserver& observer) {
    m_observers.push_back(&observer);
}

void SearchController::removeObserver(const SearchObserver& observer) noexcept {
    std::erase(m_observers, &observer);
}

void SearchController::search() {
    m_worker.stop();
    clear();
    startRun(RunKind::Search, 0);
}

// Back and Next move the page index only once the new page has arrived: a
// failed or stopped run leaves the page shown and the commands as they were.
void SearchController::back() {
    if (!backEnabled()) {
        return;
    }
    startRun(RunKind::Page, m_pageNumber - 1);
}

void SearchController::next() {
    if (!nextEnabled() || m_pageNumber == std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    startRun(RunKind::Page, m_pageNumber + 1);
}

void SearchController::reset() {
    const bool wasRunning = running();
    m_worker.stop();
    if (wasRunning) {
        runEnded();
    }
    for (int column = 0; column < static_cast<int>(m_criteria.size()); ++column) {
        setCriterion(column, {});
    }
    clear();
}

void SearchController::stop() {
    if (!running()) {
        return;
    }
    m_worker.stop();
    runEnded();
    if (m_runKind == RunKind::Search) {
        setStatus(kStoppedText);
    }
}

void SearchController::runPage() {
    startRun(RunKind::Page, m_pageNumber);
}

void SearchController::clear() {
    m_pageNumber = 0;
    replaceRows({});
    setCommands(false, false);
    setStatus({});
}

void SearchController::sortBy(int column) {
    const std::vector<int> order = m_sorting.click(column, m_rows);
    tell(&SearchObserver::rowsAboutToBeReordered);
    results::applyOrder(m_rows, order);
    tell(&SearchObserver::rowsReordered, order);
}

void SearchController::setCriterion(int column, std::u16string text) {
    m_criteria.at(column) = std::move(text);
    tell(&SearchObserver::criteriaChanged);
}

// The criteria are read now: what is typed during the run is for the next.
// The page's texts are made on the worker's thread with the page, so that the
// window's thread only applies what it is handed.
void SearchController::startRun(RunKind kind, std::int32_t page) {
    m_runKind = kind;
    const PageParameters parameters{patternsFor(m_criteria), page};
    setProgress(std::nullopt);
    auto texts = std::make_shared<PageTexts>();
    // How long the fetch took, for the index's bookkeeping once the page is
    // handed over; both run on the worker's thread, one after the other.
    auto took = std::make_shared<std::optional<std::chrono::nanoseconds>>();
    m_worker.start(
        [source = m_source, name = m_databaseName, parameters, took, texts](std::stop_token stop,
                                                                            RunProgress& progress) {
            const auto started = std::chrono::steady_clock::now();
            results::LoadedPage page = source(name, parameters, std::move(stop), progress);
            *took = std::chrono::steady_clock::now() - started;
            *texts = textsOf(page);
            return page;
        },
        [this, kind, page, texts](PageOutcome& outcome) { finishRun(kind, page, outcome, *texts); },
        [this](double share) {
            // The share only rises within a run, whatever the order of reports.
            if (!m_progress || share > *m_progress) {
                setProgress(share);
            }
        },
        [name = m_databaseName, took, builds = &m_indexBuilds] {
            if (*took) {
                builds->searched(name, **took);
            }
        });
    tell(&SearchObserver::runningChanged);
    tell(&SearchObserver::commandsChanged);
}

// Rows received before a failure part-way through the page stay shown and
// are counted; the failure is told after the window is up to date.
void SearchController::finishRun(RunKind kind, std::int32_t page, PageOutcome& outcome,
                                 PageTexts& texts) {
    runEnded();
    if (outcome.error) {
        logFailure(page, 0, outcome.error);
        tell(&SearchObserver::runFailed, outcome.error);
        return;
    }
    if (kind == RunKind::Page) {
        m_pageNumber = page;
        setCommands(m_pageNumber >= 1, m_nextAllowed);
    }
    const std::exception_ptr failure = outcome.page.failure;
    showPage(outcome.page, texts);
    if (failure) {
        logFailure(page, m_rows.size(), failure);
        tell(&SearchObserver::runFailed, failure);
    }
}

// The share goes after the observer has heard that the run ended, so that a
// window never shows "no value" for a run that had one.
void SearchController::runEnded() {
    tell(&SearchObserver::runningChanged);
    tell(&SearchObserver::commandsChanged);
    setProgress(std::nullopt);
}

void SearchController::setProgress(std::optional<double> share) {
    if (share == m_progress) {
        return;
    }
    m_progress = share;
    tell(&SearchObserver::progressChanged);
}

SearchController::PageTexts SearchController::textsOf(const results::LoadedPage& page) {
    const std::size_t n = page.rows.size();
    PageTexts texts;
    texts.full = n == static_cast<std::size_t>(kPageSize);
    texts.found = texts.full ? kFullPageText : decimal(n) + kCountSuffix;
    texts.status = kFoundPrefix + texts.found;
    return texts;
}

void SearchController::showPage(results::LoadedPage& page, PageTexts& texts) {
    replaceRows(std::move(page.rows));
    setCommands(m_backAllowed, texts.full);
    m_foundText = std::move(texts.found);
    setStatus(std::move(texts.status));
}

void SearchController::replaceRows(results::ResultRows rows) {
    tell(&SearchObserver::rowsAboutToBeReplaced);
    m_rows = std::move(rows);
    tell(&SearchObserver::rowsReplaced);
}

void SearchController::setCommands(bool back, bool next) {
    m_backAllowed = back;
    m_nextAllowed = next;
    tell(&SearchObserver::commandsChanged);
}

void SearchController::setStatus(std::u16string text) {
    m_status = std::move(text);
    tell(&SearchObserver::statusChanged);
}

} // namespace kalivor::search
