#include "search/directory/parallel_page_query.h"

#include "errors/errors.h"
#include "search/directory/page_segments.h"
#include "search/directory/part_plan.h"
#include "search/directory/part_scan.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace kalivor::search {
namespace {

// ---- Waiting for the counting

// The last range the page needs once every range up to it is done, or
// nullopt while that is not settled.
struct Settled {
    bool failed = false;
    std::size_t lastNeeded = 0;
};

std::optional<Settled> settledSoFar(const Run& run) {
    if (run.threadFailed) {
        return Settled{true};
    }
    std::int64_t before = 0;
    for (std::size_t index = 0; index < run.ranges.size(); ++index) {
        const RangeScan& scan = run.ranges[index];
        if (!scan.done.load()) {
            return std::nullopt;
        }
        if (scan.failed) {
            return Settled{true};
        }
        before += scan.matches.count();
        if (before >= run.window.end) {
            return Settled{false, index};
        }
    }
    return Settled{false, run.ranges.size() - 1};
}

// The last range the page needs, or nullopt when the counting failed.
// Throws the engine's interruption on a stop.
std::optional<std::size_t> lastRangeNeeded(Run& run) {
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
    return settled->failed ? std::nullopt : std::optional(settled->lastNeeded);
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
bool startCounting(Run& run, std::vector<std::jthread>& threads, const SplitOptions& options) {
    try {
        threads.reserve(options.threads);
        for (unsigned k = 0; k < options.threads; ++k) {
            if (options.beforeThreadStarts) {
                options.beforeThreadStarts(k);
            }
            threads.emplace_back([&run] { countRanges(run); });
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The page from the counted ranges, or nullopt on any failure or doubt.
std::optional<results::LoadedPage> pageFromRanges(Run& run, const results::AddRowHandler& onAddRow,
                                                  const SplitOptions& options) {
    results::LoadedPage page;
    {
        std::vector<std::jthread> threads;
        const CancelCounting cancel(run); // before the threads are joined
        if (!startCounting(run, threads, options)) {
            return std::nullopt;
        }
        const std::optional<std::size_t> lastNeeded = lastRangeNeeded(run);
        run.cancelled = true;
        if (!lastNeeded || !walksJoin(run, *lastNeeded)) {
            return std::nullopt;
        }
        try {
            SegmentRecords records(run.snapshot.connection(), run.parameters.patterns,
                                   pageSegments(run, *lastNeeded));
            page = results::loadRows(records, onAddRow);
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    if (run.snapshot.stopRequested()) {
        DirectorySnapshot::throwInterrupted();
    }
    if (page.failure) {
        return std::nullopt;
    }
    return page;
}

// What the single statement gave within its budget.
struct QuickOutcome {
    std::optional<results::LoadedPage> page; // the page or its failure came in time
    bool versionKept = true;                 // the read transaction is still the snapshot's
};

// The single statement's page or failure when it comes within the budget,
// as a page 0 of common criteria does.
QuickOutcome quickPage(DirectorySnapshot& snapshot, const PageParameters& parameters, int budget,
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
        return {std::move(page)};
    }
    // An interrupted read keeps its transaction; should the engine have
    // ended it all the same, the version is no longer held.
    return {std::nullopt, sqlite3_get_autocommit(snapshot.connection().handle()) == 0};
}

} // namespace

unsigned countingThreadCount() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                            ? CPU_COUNT(&cpus)
                            : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(static_cast<unsigned>(std::max(allowed, 1)), 1u, kMaxCountingThreads);
}

SnapshotPage readPage(DirectorySnapshot& snapshot, const PageParameters& parameters,
                      const results::AddRowHandler& onAddRow, RunProgress& progress,
                      const SplitOptions& options) {
    if (options.threads >= 2) {
        QuickOutcome quick =
            quickPage(snapshot, parameters, options.singleStatementBudget, onAddRow);
        if (quick.page) {
            return {std::move(*quick.page), false};
        }
        if (quick.versionKept && snapshot.identified()) {
            if (const std::optional<std::vector<RowidRange>> ranges = planRanges(
                    snapshot.connection(), parameters, options.threads, options.rangesPerThread)) {
                if (options.beforePartsOpen) {
                    options.beforePartsOpen();
                }
                Run run(snapshot, parameters, *ranges, progress);
                if (std::optional<results::LoadedPage> page =
                        pageFromRanges(run, onAddRow, options)) {
                    return {std::move(*page), true};
                }
            }
        }
        if (snapshot.stopRequested()) {
            DirectorySnapshot::throwInterrupted();
        }
    }
    // The single statement on the snapshot's connection, still on the same
    // version, gives the page or the failure as it always does.
    PageQuery zq(snapshot.connection(), parameters);
    return {results::loadRows(zq, onAddRow), false};
}

} // namespace kalivor::search
