#include "search/directory/parallel_page_query.h"

#include "errors/errors.h"
#include "search/directory/page_segments.h"
#include "search/directory/part_plan.h"
#include "search/directory/part_scan.h"
#include "sqlite/engine_error.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kalivor::search {
namespace {

[[noreturn]] void throwInterrupted() {
    sqlite::throwEngineError(SQLITE_INTERRUPT);
}

// A part failed or could not get its lock: the single statement takes over.
class PartFailed : public Error {
public:
    PartFailed() : Error("a part of the search failed") {}
};

// ---- Waiting for the parts

struct Outcome {
    bool settled = false;
    bool failed = false;
    std::size_t lastNeeded = 0; // the last part that can hold page rows
};

// Whether the parts done so far settle the page: every part from
// `counted.next` up to one whose matches reach the page's end (or up to the
// last) is done.
Outcome outcomeSoFar(const Run& run, const PartsCounted& counted) {
    for (std::size_t part = counted.next; part < run.parts.size(); ++part) {
        if (run.parts[part].done.load() && run.parts[part].failed) {
            return {true, true, 0};
        }
    }
    std::int64_t before = counted.before;
    for (std::size_t part = counted.next; part < run.parts.size(); ++part) {
        if (!run.parts[part].done.load()) {
            return {};
        }
        before += run.parts[part].matches.count();
        if (before >= run.window.end) {
            return {true, false, part};
        }
    }
    return {true, false, run.parts.size() - 1};
}

// Throws the engine's interruption on a stop, PartFailed when a part failed.
std::size_t lastPartNeeded(Run& run, const PartsCounted& counted) {
    std::unique_lock lock(run.signals.mutex);
    Outcome outcome;
    run.signals.changed.wait(lock, [&] {
        outcome = outcomeSoFar(run, counted);
        return outcome.settled || run.signals.stopped;
    });
    if (run.signals.stopped) {
        throwInterrupted();
    }
    if (outcome.failed) {
        throw PartFailed();
    }
    return outcome.lastNeeded;
}

// ---- The page's rows

// The whole page as the loader reads it. A later page may start in the first
// part: it is read here first, skipping the matches before it inside the
// engine as the single statement does, while the parts count. The rest of
// the page, if any, is cut from the parts' matches.
class PageRecords final : public results::RecordSource {
public:
    PageRecords(Run& run, sqlite::Database& db)
        : m_run(run), m_db(db), m_first(db.prepare(kRangeRowsText)) {
        if (run.window.begin > 0) {
            bindPartParameters(m_first, run.parameters.patterns, run.parts.front().range);
            m_first.bindInt64(":skip", run.window.begin);
            m_first.bindInt64(":take", kPageSize);
            advanceInFirst();
        } else {
            readRest({});
        }
    }

    bool hasRecord() const override { return m_inFirst || (m_rest && m_rest->hasRecord()); }
    void advance() override {
        if (m_inFirst) {
            advanceInFirst();
        } else {
            m_rest->advance();
        }
    }
    int fieldCount() const override { return m_first.columnCount(); }
    std::optional<std::string_view> field(int index) const override {
        return m_inFirst ? m_first.columnTextOrNull(index) : m_rest->field(index);
    }
    const char* declaredType(int index) const override { return m_first.columnDeclaredType(index); }

private:
    void advanceInFirst() {
        m_inFirst = false;
        if (m_rowsGiven == kPageSize) {
            return; // the page is whole
        }
        const int rc = m_first.tryStep();
        if (rc == SQLITE_ROW) {
            ++m_rowsGiven;
            m_inFirst = true;
            return;
        }
        if (rc != SQLITE_DONE) {
            sqlite::throwEngineError(rc);
        }
        // With rows here, the first part's count is known; without, its
        // part tells it.
        readRest(m_rowsGiven > 0 ? PartsCounted{1, m_run.window.begin + m_rowsGiven}
                                 : PartsCounted{});
    }

    void readRest(const PartsCounted& counted) {
        m_rest.emplace(m_db, m_run.parameters.patterns,
                       pageSegments(m_run, counted, lastPartNeeded(m_run, counted)));
    }

    Run& m_run;
    sqlite::Database& m_db;
    sqlite::Statement m_first;
    std::int64_t m_rowsGiven = 0; // of the page, from the first part
    bool m_inFirst = false;
    std::optional<SegmentRecords> m_rest;
};

// The single statement's page or failure when it comes within that budget,
// as a page 0 of common criteria does; nullopt when the budget ran out
// first. The read transaction stays open either way.
std::optional<results::LoadedPage> quickPage(sqlite::Database& db, const PageParameters& parameters,
                                             int budget, CancelFlags& flags,
                                             const results::AddRowHandler& onAddRow) {
    if (budget <= 0) {
        return std::nullopt;
    }
    flags.budget = budget;
    std::optional<results::LoadedPage> page;
    std::exception_ptr failure;
    try {
        PageQuery zq(db, parameters);
        page = results::loadRows(zq, onAddRow);
    } catch (const Error&) {
        failure = std::current_exception();
    }
    const bool overBudget = flags.overBudget;
    flags.budget = -1;
    flags.overBudget = false;
    if (flags.raised()) {
        throwInterrupted();
    }
    if (!overBudget) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        return page;
    }
    if (sqlite3_get_autocommit(db.handle())) {
        db.exec("BEGIN"); // the interruption ended the transaction
    }
    return std::nullopt;
}

// Cancels every part when the page is read, before their threads are joined.
class CancelParts {
public:
    explicit CancelParts(Run& run) : m_run(run) {}
    CancelParts(const CancelParts&) = delete;
    CancelParts& operator=(const CancelParts&) = delete;
    ~CancelParts() {
        for (PartScan& scan : m_run.parts) {
            scan.cancelled = true;
        }
    }

private:
    Run& m_run;
};

// The page from the parts, or nullopt when one failed (or could not get its
// lock) or reading the page's rows failed.
std::optional<results::LoadedPage> pageFromParts(Run& run, sqlite::Database& db,
                                                 const results::AddRowHandler& onAddRow) {
    results::LoadedPage page;
    {
        std::vector<std::jthread> threads;
        threads.reserve(run.parts.size());
        for (std::size_t part = 0; part < run.parts.size(); ++part) {
            threads.emplace_back([&run, part] { runPart(run, part); });
        }
        const CancelParts cancelParts(run);
        try {
            PageRecords records(run, db);
            page = results::loadRows(records, onAddRow);
        } catch (const Error&) {
            page.failure = std::current_exception();
        }
    }
    if (run.signals.stopped) {
        throwInterrupted();
    }
    if (page.failure) {
        return std::nullopt;
    }
    return page;
}

} // namespace

unsigned parallelPartCount() noexcept {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxParallelParts);
}

std::optional<ParallelPage> fetchPageInParallel(const std::string& databaseName,
                                                const PageParameters& parameters,
                                                std::stop_token stop,
                                                const results::AddRowHandler& onAddRow,
                                                RunProgress& progress,
                                                const SplitOptions& options) {
    if (options.parts < 2) {
        return std::nullopt;
    }
    RunSignals signals;
    CancelFlags flags{&signals.stopped, nullptr};
    const std::stop_callback onStop(stop, [&signals] {
        signals.stopped = true;
        signals.notify();
    });
    std::optional<sqlite::Database> opened;
    try {
        opened.emplace(openDirectory(databaseName, true, flags));
    } catch (const Error&) {
        return std::nullopt;
    }
    sqlite::Database& db = *opened;
    if (std::optional<results::LoadedPage> page =
            quickPage(db, parameters, options.singleStatementBudget, flags, onAddRow)) {
        return ParallelPage{std::move(*page), false};
    }
    if (const std::optional<std::vector<RowidRange>> ranges =
            planParts(db, parameters, options.parts)) {
        Run run(databaseName, parameters, *ranges, signals, progress);
        if (std::optional<results::LoadedPage> page = pageFromParts(run, db, onAddRow)) {
            return ParallelPage{std::move(*page), true};
        }
    }
    if (signals.stopped) {
        throwInterrupted();
    }
    // The split does not apply, or a part met a failure or a waiting writer:
    // the single statement on this connection, still on the same version,
    // gives the page or the failure as it always does.
    PageQuery zq(db, parameters);
    return ParallelPage{results::loadRows(zq, onAddRow), false};
}

} // namespace kalivor::search
