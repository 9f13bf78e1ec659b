#include "search/directory/parallel_page_query.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/directory/page_segments.h"
#include "search/directory/part_scan.h"
#include "search/table/part_plan.h"
#include "search/thread/small_stack_thread.h"

#include <sched.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kalivor::search {
namespace {

// ---- Waiting for the counting

// The last range the page needs once every range up to it is done, or why
// the counting failed; nullopt while that is not settled.
struct Settled {
    Fallback failure = Fallback::None;
    std::size_t lastNeeded = 0;
};

std::optional<Settled> settledSoFar(const Run& run) {
    if (run.threadFailure != Fallback::None) {
        return Settled{run.threadFailure};
    }
    std::int64_t before = 0;
    for (std::size_t index = 0; index < run.ranges.size(); ++index) {
        const RangeScan& scan = run.ranges[index];
        if (!scan.done.load()) {
            return std::nullopt;
        }
        if (scan.outcome != RangeOutcome::Counted) {
            return Settled{Fallback::PartFailed};
        }
        before += scan.matches.count();
        if (before >= run.window.end) {
            return Settled{Fallback::None, index};
        }
    }
    return Settled{Fallback::None, run.ranges.size() - 1};
}

// The last range the page needs, or why the counting failed. Throws the
// engine's interruption on a stop.
Settled lastRangeNeeded(Run& run) {
    DirectorySnapshot& snapshot = run.snapshot;
    std::unique_lock lock(snapshot.signalMutex());
    std::optional<Settled> settled;
    snapshot.signal().wait(lock, [&] {
        settled = settledSoFar(run);
        return settled || snapshot.stopRequested();
    });
    if (snapshot.stopRequested()) {
        DirectorySnapshot::throwInterrupted();
    }
    return *settled;
}

// Ends the counting when the page is settled or the run leaves, before the
// threads are joined.
class CancelCounting {
public:
    explicit CancelCounting(Run& run) : m_run(run) {}
    CancelCounting(const CancelCounting&) = delete;
    CancelCounting& operator=(const CancelCounting&) = delete;
    ~CancelCounting() { m_run.cancelled = true; }

private:
    Run& m_run;
};

// The threads counting, or none when one could not start.
bool startCounting(Run& run, std::vector<SmallStackThread>& threads, const SplitOptions& options) {
    try {
        threads.reserve(options.threads);
        for (unsigned k = 0; k < options.threads; ++k) {
            if (options.beforeThreadStarts) {
                options.beforeThreadStarts(k);
            }
            threads.emplace_back(std::function<void()>([&run] { countRanges(run); }));
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The page from the counted ranges, or why there is none.
struct PartsPage {
    std::optional<results::LoadedPage> page;
    Fallback fallback = Fallback::None;
};

// Why the reading back failed: a row not the one counted, or the engine.
Fallback readBackFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RowsDiffer&) {
        return Fallback::RowsDiffer;
    } catch (...) {
        return Fallback::ReadBackFailed;
    }
}

// Reads the page's rows back once the ranges are counted and joined.
PartsPage readBack(Run& run, std::size_t lastNeeded, const results::AddRowHandler& onAddRow) {
    std::exception_ptr failure;
    try {
        SegmentRecords records(run.snapshot.connection(), run.parameters.patterns,
                               pageSegments(run.ranges, run.window, lastNeeded));
        results::LoadedPage page = results::loadRows(records, onAddRow);
        if (!page.failure) {
            return {std::move(page)};
        }
        failure = page.failure;
    } catch (const Error&) {
        failure = std::current_exception();
    }
    return {std::nullopt, readBackFailure(failure)};
}

PartsPage pageFromRanges(Run& run, const results::AddRowHandler& onAddRow,
                         const SplitOptions& options) {
    PartsPage parts;
    {
        std::vector<SmallStackThread> threads;
        const CancelCounting cancel(run); // before the threads are joined
        if (!startCounting(run, threads, options)) {
            return {std::nullopt, Fallback::ThreadRefused};
        }
        const Settled settled = lastRangeNeeded(run);
        run.cancelled = true;
        if (settled.failure != Fallback::None) {
            return {std::nullopt, settled.failure};
        }
        if (const Fallback join = walksJoin(run.ranges, run.window, settled.lastNeeded);
            join != Fallback::None) {
            return {std::nullopt, join};
        }
        parts = readBack(run, settled.lastNeeded, onAddRow);
    }
    if (run.snapshot.stopRequested()) {
        DirectorySnapshot::throwInterrupted();
    }
    return parts;
}

// The single statement's page or failure when it comes within the budget,
// as a page 0 of common criteria does.
std::optional<results::LoadedPage> quickPage(DirectorySnapshot& snapshot,
                                             const PageParameters& parameters, int budget,
                                             const results::AddRowHandler& onAddRow) {
    if (budget <= 0) {
        return {};
    }
    snapshot.limitWork(budget);
    std::optional<results::LoadedPage> page;
    std::exception_ptr failure;
    try {
        PageQuery zq(snapshot.connection(), parameters);
        page = results::loadRows(zq, onAddRow);
    } catch (const Error&) {
        failure = std::current_exception();
    }
    const bool overBudget = snapshot.overBudget();
    snapshot.limitWork(-1);
    if (snapshot.stopRequested()) {
        DirectorySnapshot::throwInterrupted();
    }
    if (!overBudget) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        return page;
    }
    return std::nullopt;
}

// The split's page, or why the single statement is to give it.
PartsPage splitPage(DirectorySnapshot& snapshot, const PageParameters& parameters, ScanOrder& order,
                    const results::AddRowHandler& onAddRow, RunProgress& progress,
                    const SplitOptions& options) {
    const RangePlan plan = planRanges(snapshot.connection(), order, options.threads,
                                      options.rangesPerThread, options.minimumDatabasePages);
    if (plan.refused != Fallback::None) {
        return {std::nullopt, plan.refused};
    }
    if (options.beforePartsOpen) {
        options.beforePartsOpen();
    }
    // An interrupted read keeps its transaction; should the engine have
    // ended it all the same, the version is no longer held. A snapshot whose
    // file is not proven is left to openPart, which refuses every part.
    if (!snapshot.versionHeld()) {
        return {std::nullopt, Fallback::VersionNotProven};
    }
    Run run(snapshot, parameters, plan.ranges, progress, options.walkOrder);
    return pageFromRanges(run, onAddRow, options);
}

void logFallback(Fallback fallback) {
    if (fallback != Fallback::None && fallback != Fallback::Budget &&
        fallback != Fallback::OneThread) {
        diagnostics::log(diagnostics::Topic::Search, diagnostics::Level::Debug,
                         std::string("search not split: ") + describe(fallback));
    }
}

} // namespace

SnapshotPage readPage(DirectorySnapshot& snapshot, const PageParameters& parameters,
                      ScanOrder& order, const results::AddRowHandler& onAddRow,
                      RunProgress& progress, const SplitOptions& options) {
    Fallback fallback = Fallback::OneThread;
    if (options.threads >= 2) {
        if (std::optional<results::LoadedPage> quick =
                quickPage(snapshot, parameters, options.singleStatementBudget, onAddRow)) {
            return {std::move(*quick), false, Fallback::Budget};
        }
        PartsPage parts = splitPage(snapshot, parameters, order, onAddRow, progress, options);
        if (parts.page) {
            return {std::move(*parts.page), true, Fallback::None};
        }
        if (snapshot.stopRequested()) {
            DirectorySnapshot::throwInterrupted();
        }
        fallback = parts.fallback;
    }
    logFallback(fallback);
    // The single statement on the snapshot's connection, still on the same
    // version, gives the page or the failure as it always does.
    PageQuery zq(snapshot.connection(), parameters);
    return {results::loadRows(zq, onAddRow), false, fallback};
}

SnapshotPage readPage(DirectorySnapshot& snapshot, const PageParameters& parameters,
                      const results::AddRowHandler& onAddRow, RunProgress& progress,
                      const SplitOptions& options) {
    ScanOrder order(snapshot.connection(), parameters);
    return readPage(snapshot, parameters, order, onAddRow, progress, options);
}

} // namespace kalivor::search
