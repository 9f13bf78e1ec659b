// kalivor-bench: the directory search on a generated one-million-entry
// directory, set against the engine alone running the same statement; the
// load and decoding of one page of rows; and the search split into parts on
// every core against the single statement, on one and ten million entries.
//
//   kalivor-bench [--database=PATH] [benchmark flags]
//
// The directory is written once and reused: PATH, else $KALIVOR_BENCH_DATABASE,
// else the build tree's bench-data/fone.db3; the ten-million-entry one is
// fone-10m.db3 beside it (820 MB, written in about 10 s). KALIVOR_BENCH_PARTS
// sets the number of parts (default: the cores, at most 16). With
// KALIVOR_BENCH_100M=1, a name found nowhere on a hundred million entries too
// (fone-100m.db3, about 8 GiB, written on first use; never unless asked).
// Every figure above runs without the side index (KALIVOR_NO_INDEX=1 is set
// at start). With KALIVOR_BENCH_INDEX_CACHE=FOLDER, the same directories are
// searched with their side index too, built into FOLDER first when missing
// (index/...): the page through the index, and the window's own time from
// Enter to the found count, each once its window has verified the index.
// FOLDER stands for $XDG_CACHE_HOME: the indexes go to FOLDER/kalivor.

#include "results/row_loader.h"
#include "search/directory/parallel_page_query.h"
#include "search/index/index_build.h"
#include "search/index/indexed_page.h"
#include "search/page/page_fetch.h"
#include "search/run/search_controller.h"
#include "search/run/task_queue.h"
#include "search/table/directory_snapshot.h"
#include "search/table/page_query.h"
#include "search/table/patterns.h"
#include "search/table/query_text.h"
#include "sqlite/database.h"
#include "tools/demo_directory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef KALIVOR_BENCH_DATABASE
#define KALIVOR_BENCH_DATABASE "bench-data/fone.db3"
#endif

namespace {

namespace fs = std::filesystem;
using kalivor::search::Criteria;
using kalivor::search::SearchController;
using kalivor::tools::DemoEntries;
using kalivor::tools::DemoEntry;

constexpr std::size_t kEntries = 1'000'000;
constexpr std::size_t kLargeEntries = 10'000'000;

struct SearchCase {
    const char* name;
    Criteria criteria;
    std::int32_t page;
    std::size_t expectedRows;
};

const SearchCase kCases[] = {
    {"empty_criteria_page_0", {}, 0, 1000},
    {"name_matches_nothing", {u"", u"ЪЪЪЪЪ", u""}, 0, 0}, // every entry is read
    {"empty_criteria_page_500", {}, 500, 1000},
};

std::string g_database; // set by main before any benchmark runs
// Where the controllers' finished pages come back to the benchmark's thread.
kalivor::search::TaskQueue g_finished;

// Waits on this thread for the controller's run to end and applies it.
void finishRun(const SearchController& controller) {
    if (!g_finished.runUntil([&] { return !controller.running(); }, std::chrono::hours(1))) {
        throw std::runtime_error("the run did not end");
    }
}

std::string floorName(const SearchCase& c) {
    return std::string("engine_floor/") + c.name;
}
std::string fonesearchName(const SearchCase& c) {
    return std::string("fonesearch/") + c.name;
}
constexpr const char* kLoadName = "load_and_decode_1000_rows";
constexpr const char* kLoadOnlyName = "load_1000_rows_without_decoding";

// ---- The directory file

using kalivor::sqlite::Database;
using kalivor::sqlite::Statement;

std::optional<std::string> textOf(const Statement& statement, int column) {
    const auto text = statement.columnTextOrNull(column);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// True when the file holds the generator's directory of kEntries entries: the
// right count, and its first entries are the generator's.
bool isBenchDirectory(const std::string& path, std::size_t entries) {
    try {
        Database db(path, SQLITE_OPEN_READONLY);
        Statement count = db.prepare("SELECT count(*) FROM fone");
        if (!count.step() || static_cast<std::size_t>(count.columnInt64(0)) != entries) {
            return false;
        }
        Statement first = db.prepare("SELECT numb, nam, adr FROM fone ORDER BY rowid LIMIT 100");
        DemoEntries expected;
        while (first.step()) {
            const DemoEntry stored{textOf(first, 0), textOf(first, 1), textOf(first, 2)};
            if (stored != expected.next()) {
                return false;
            }
        }
        return expected.index() == 100;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes the directory unless it is there already. Only the default cache
// file is replaced; a file the user named is never overwritten.
void prepareDirectory(const std::string& path, bool isCache, std::size_t entries) {
    if (fs::exists(path)) {
        if (isBenchDirectory(path, entries)) {
            std::printf("kalivor-bench: reusing %s\n", path.c_str());
            return;
        }
        if (!isCache) {
            throw std::runtime_error(path + " is not the generated directory of " +
                                     std::to_string(entries) +
                                     " entries; remove it or name another file");
        }
    }
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent);
    }
    std::printf("kalivor-bench: writing %zu entries to %s\n", entries, path.c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    kalivor::tools::writeDemoDirectory(path, entries, true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("kalivor-bench: written in %.2f s\n", took.count());
}

// ---- (a) The engine floor: prepare, bind, step and read every column's
// text of the program's page query, with the program's parameter values.

void engineFloor(benchmark::State& state, const SearchCase& c) {
    const kalivor::search::PagePatterns patterns = kalivor::search::patternsFor(c.criteria);
    std::size_t rows = 0;
    try {
        Database db(g_database, Database::kReadWriteCreate);
        for (auto _ : state) {
            Statement statement = db.prepare(kalivor::search::pageQueryText());
            kalivor::search::bindCriteria(statement, patterns);
            statement.bindInt(":lm", c.page);
            rows = 0;
            while (statement.step()) {
                const int columns = statement.columnCount();
                for (int column = 0; column < columns; ++column) {
                    benchmark::DoNotOptimize(statement.columnText(column));
                }
                ++rows;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// ---- (b) A whole fonesearch: reconnect, pragma, query, load, decode, on the
// worker thread, and the hand-over of the page back to the calling thread.

// A controller standing on the case's criteria and page, reached by the
// user's commands: Enter, then Next as often as the page index needs. Made
// once per case, before any timing.
SearchController& preparedController(const SearchCase& c) {
    static std::map<const SearchCase*, std::unique_ptr<SearchController>> prepared;
    auto& controller = prepared[&c];
    if (controller) {
        return *controller;
    }
    auto made = std::make_unique<SearchController>(g_database, g_finished.poster());
    for (int column = 0; column < static_cast<int>(c.criteria.size()); ++column) {
        made->setCriterion(column, c.criteria[column]);
    }
    made->search();
    finishRun(*made);
    if (c.page > 0) {
        std::fprintf(stderr, "kalivor-bench: reaching page %d by Next...", c.page);
        const auto start = std::chrono::steady_clock::now();
        while (made->pageNumber() < c.page && made->nextEnabled()) {
            made->next();
            finishRun(*made);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, " %.1f s\n", took.count());
    }
    if (made->pageNumber() != c.page || made->rows().size() != c.expectedRows) {
        throw std::runtime_error("the controller stands on page " +
                                 std::to_string(made->pageNumber()) + " with " +
                                 std::to_string(made->rows().size()) + " rows");
    }
    controller = std::move(made);
    return *controller;
}

void fonesearch(benchmark::State& state, const SearchCase& c) {
    SearchController* controller = nullptr;
    try {
        controller = &preparedController(c);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        try {
            controller->runPage();
            finishRun(*controller);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(controller->rows().size());
}

// ---- (d) Esc on a run that never ends by itself: from the stop request to
// the worker's end, over a view whose recursive query yields no row.

void stopEndlessRun(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "kalivor-bench-endless";
    fs::create_directories(dir);
    const std::string file = (dir / "fone.db3").string();
    fs::remove(file);
    Database(file, Database::kReadWriteCreate)
        .exec("create view fone as with recursive c(x) as (select 1 union all select x + 1 "
              "from c) select x as numb, x as nam, x as adr from c where x < 0");
    SearchController controller(file, g_finished.poster());
    for (auto _ : state) {
        controller.search();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // deep in the query
        const auto start = std::chrono::steady_clock::now();
        controller.stop();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
    fs::remove_all(dir);
}
constexpr const char* kStopName = "stop_endless_run";

// ---- (c) Loading and decoding one page of rows, from memory.

class MemoryRecords final : public kalivor::results::RecordSource {
public:
    explicit MemoryRecords(std::vector<DemoEntry> entries) : m_entries(std::move(entries)) {}

    void rewind() { m_next = 0; }
    bool hasRecord() const override { return m_next < m_entries.size(); }
    void advance() override { ++m_next; }
    int fieldCount() const override { return 3; }
    std::optional<std::string_view> field(int index) const override {
        const DemoEntry& entry = m_entries.at(m_next);
        const std::optional<std::string>& value = index == 0   ? entry.numb
                                                  : index == 1 ? entry.nam
                                                               : entry.adr;
        return value ? std::optional<std::string_view>(*value) : std::nullopt;
    }
    const char* declaredType(int) const override { return "TEXT"; }

private:
    std::vector<DemoEntry> m_entries;
    std::size_t m_next = 0;
};

// With `decode` false, the rows are loaded without dsAddRow: the difference
// is the cost of the display decoding.
void loadPage(benchmark::State& state, bool decode) {
    const kalivor::results::AddRowHandler onAddRow =
        decode ? kalivor::results::AddRowHandler(&kalivor::search::convertRowForDisplay) : nullptr;
    DemoEntries source;
    std::vector<DemoEntry> entries;
    for (int i = 0; i < kalivor::search::kPageSize; ++i) {
        entries.push_back(source.next());
    }
    MemoryRecords records(std::move(entries));
    for (auto _ : state) {
        records.rewind();
        kalivor::results::LoadedPage page = kalivor::results::loadRows(records, onAddRow);
        benchmark::DoNotOptimize(page.rows.data());
        if (page.failure ||
            page.rows.size() != static_cast<std::size_t>(kalivor::search::kPageSize)) {
            state.SkipWithError("the page did not load whole");
            break;
        }
    }
}

// ---- (d) The search split into parts against the single statement.

struct Directory {
    const char* name;
    std::size_t entries;
    std::string path; // set by main
};

Directory g_directories[] = {{"1M", kEntries, {}}, {"10M", kLargeEntries, {}}};

const SearchCase kSplitCases[] = {
    {"name_found_nowhere", {u"", u"ЪЪЪЪЪ", u""}, 0, 0},
    {"address_found_nowhere", {u"", u"", u"ЪЪЪЪЪ"}, 0, 0},
    {"phone_prefix_found_nowhere", {u"X", u"", u""}, 0, 0},
    {"empty_criteria_page_0", {}, 0, 1000},
    {"empty_criteria_page_500", {}, 500, 1000},
};

enum class Method { BuiltinLike, Single, Parts };
constexpr const char* kMethodNames[] = {"single_builtin_like", "single_fast_like", "parts"};

std::string splitName(const Directory& d, const SearchCase& c, Method method) {
    return std::string("split/") + d.name + "/" + c.name + "/" +
           kMethodNames[static_cast<int>(method)];
}

unsigned g_parts = 0; // set by main

// The single statement as the engine alone runs it, on a connection opened
// as the program's is but keeping the built-in LIKE; rows loaded and decoded.
kalivor::results::LoadedPage builtinLikePage(const std::string& path,
                                             const kalivor::search::PageParameters& parameters) {
    Database db(path, Database::kReadWriteCreate);
    kalivor::search::PageQuery query(db, parameters);
    return kalivor::results::loadRows(query, &kalivor::search::convertRowForDisplay);
}

kalivor::results::LoadedPage singlePage(const std::string& path,
                                        const kalivor::search::PageParameters& parameters) {
    kalivor::search::DirectorySnapshot snapshot(path, {});
    kalivor::search::PageQuery query(snapshot.connection(), parameters);
    return kalivor::results::loadRows(query, &kalivor::search::convertRowForDisplay);
}

// How often each case's runs were not split, and why, by benchmark name.
using FallbackCounts = std::array<long, kalivor::search::kFallbackCount>;
std::map<std::string, FallbackCounts> g_fallbacks;

// The program's search: the single statement for a moment, then the parts.
kalivor::results::LoadedPage partsPage(const std::string& path,
                                       const kalivor::search::PageParameters& parameters,
                                       FallbackCounts& fallbacks) {
    kalivor::search::NoProgress unwatched;
    kalivor::search::DirectorySnapshot snapshot(path, {});
    kalivor::search::SplitOptions options;
    options.threads = g_parts;
    kalivor::search::SnapshotPage page = kalivor::search::readPage(
        snapshot, parameters, &kalivor::search::convertRowForDisplay, unwatched, options);
    ++fallbacks[static_cast<std::size_t>(page.fallback)];
    return std::move(page.page);
}

void splitSearch(benchmark::State& state, const Directory& d, const SearchCase& c, Method method) {
    const kalivor::search::PageParameters parameters{kalivor::search::patternsFor(c.criteria),
                                                     c.page};
    std::size_t rows = 0;
    FallbackCounts& fallbacks = g_fallbacks[splitName(d, c, method)];
    for (auto _ : state) {
        try {
            const kalivor::results::LoadedPage page =
                method == Method::BuiltinLike ? builtinLikePage(d.path, parameters)
                : method == Method::Single    ? singlePage(d.path, parameters)
                                              : partsPage(d.path, parameters, fallbacks);
            rows = page.rows.size();
            if (page.failure || rows != c.expectedRows) {
                state.SkipWithError("not the expected page");
                break;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["parts"] = fallbacks[0] > 0 ? g_parts : 1;
}

// "12 split" or "3 split, 2 page within the budget, ...": every run of the
// case, by the way it went.
std::string fallbackText(const FallbackCounts& counts) {
    std::string text;
    for (int reason = 0; reason < kalivor::search::kFallbackCount; ++reason) {
        if (counts[reason] > 0) {
            text +=
                (text.empty() ? "" : ", ") + std::to_string(counts[reason]) + " " +
                (reason == 0
                     ? "split"
                     : kalivor::search::describe(static_cast<kalivor::search::Fallback>(reason)));
        }
    }
    return text;
}

// The time from a stop request, 30 ms into a search that reads the whole
// table, to the end of the run.
std::string stopName(const Directory& d) {
    return std::string("split/") + d.name + "/stop_30ms_into_a_full_scan";
}

void stopLatency(benchmark::State& state, const Directory& d) {
    const kalivor::search::PageParameters parameters{
        kalivor::search::patternsFor(kSplitCases[0].criteria), 0};
    for (auto _ : state) {
        std::stop_source stop;
        std::chrono::steady_clock::time_point requested;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            requested = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        std::string error;
        try {
            kalivor::search::NoProgress unwatched;
            kalivor::search::fetchPage(d.path, parameters, stop.get_token(), unwatched);
        } catch (const std::exception& e) {
            error = e.what();
        }
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        if (error != "SQL Error: interrupted") {
            state.SkipWithError("the search was not stopped");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(ended - requested).count());
    }
}

// ---- (e) Opt-in: a hundred million entries. Only with KALIVOR_BENCH_100M=1;
// the directory (about 8 GiB) is then written on first use to
// fone-100m.db3 beside the others, in a minute or two, and reused. A name
// found nowhere: the single statement with the built-in LIKE against the
// program's search, one run each of a few repetitions, since the single
// statement alone takes half a minute or more.

constexpr std::size_t kHugeEntries = 100'000'000;
constexpr const char* kHugeVariable = "KALIVOR_BENCH_100M";
constexpr int kHugeRepetitions = 3;

Directory g_hugeDirectory{"100M", kHugeEntries, {}}; // path set by main when asked for

bool hugeDirectoryRequested() {
    const char* setting = std::getenv(kHugeVariable);
    return setting != nullptr && std::string_view(setting) == "1";
}

void registerHugeBenchmarks() {
    const SearchCase& nameFoundNowhere = kSplitCases[0];
    for (const Method method : {Method::BuiltinLike, Method::Parts}) {
        benchmark::RegisterBenchmark(splitName(g_hugeDirectory, nameFoundNowhere, method).c_str(),
                                     splitSearch, g_hugeDirectory, nameFoundNowhere, method)
            ->Iterations(1)
            ->Repetitions(kHugeRepetitions)
            ->Unit(benchmark::kMillisecond);
    }
}

// ---- Reporting: the usual display, and the times kept for the ratios.

class RecordingReporter final : public benchmark::BenchmarkReporter {
public:
    explicit RecordingReporter(std::unique_ptr<benchmark::BenchmarkReporter> display)
        : m_display(std::move(display)) {}

    bool ReportContext(const Context& context) override {
        return m_display->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                m_seconds[run.run_name.function_name].push_back(seconds);
            } else if (run.aggregate_name == "median") {
                m_median[run.run_name.function_name] = seconds;
            }
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                for (const auto& [key, value] : run.counters) {
                    m_counters[run.run_name.function_name + "/" + key] = value.value;
                }
            }
        }
        m_display->ReportRuns(runs);
    }
    void Finalize() override { m_display->Finalize(); }

    // A counter of the benchmark's last run; 0 if none.
    double counter(const std::string& name, const std::string& counter) const {
        const auto found = m_counters.find(name + "/" + counter);
        return found == m_counters.end() ? 0.0 : found->second;
    }

    // The median real time of the benchmark's runs, if it ran.
    std::optional<double> seconds(const std::string& name) const {
        if (const auto median = m_median.find(name); median != m_median.end()) {
            return median->second;
        }
        const auto found = m_seconds.find(name);
        if (found == m_seconds.end() || found->second.empty()) {
            return std::nullopt;
        }
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> m_display;
    std::map<std::string, std::vector<double>> m_seconds;
    std::map<std::string, double> m_median;
    std::map<std::string, double> m_counters;
};

// Whole searches: parts against the single statement with the built-in LIKE.
void printSplitSummary(const RecordingReporter& reporter) {
    bool header = false;
    for (const Directory& d : g_directories) {
        for (const SearchCase& c : kSplitCases) {
            const auto builtin = reporter.seconds(splitName(d, c, Method::BuiltinLike));
            const auto single = reporter.seconds(splitName(d, c, Method::Single));
            const auto parts = reporter.seconds(splitName(d, c, Method::Parts));
            if (!builtin || !parts) {
                continue;
            }
            if (!header) {
                std::printf("\nwhole searches, parts of up to %u\n  %-4s %-27s %12s %12s %12s %9s "
                            "%6s\n",
                            g_parts, "", "case", "builtin (s)", "fast (f)", "parts (p)", "(p)/(s)",
                            "parts");
                header = true;
            }
            std::printf("  %-4s %-27s %9.2f ms %9.2f ms %9.2f ms %9.3f %6.0f\n", d.name, c.name,
                        *builtin * 1e3, single ? *single * 1e3 : 0.0, *parts * 1e3,
                        *parts / *builtin,
                        reporter.counter(splitName(d, c, Method::Parts), "parts"));
        }
    }
    if (header) {
        std::printf("  goal on 16 cores: (p)/(s) at most 0.1 for the three found-nowhere cases on "
                    "10M, 0.2 on 1M; page 0 not slower\n");
        std::printf("\nruns of the program's search (p), by the way each went\n");
        for (const Directory& d : g_directories) {
            for (const SearchCase& c : kSplitCases) {
                const auto found = g_fallbacks.find(splitName(d, c, Method::Parts));
                if (found != g_fallbacks.end()) {
                    std::printf("  %-4s %-27s %s\n", d.name, c.name,
                                fallbackText(found->second).c_str());
                }
            }
        }
    }
    for (const Directory& d : g_directories) {
        if (const auto stop = reporter.seconds(stopName(d))) {
            std::printf("  %-4s from a stop request to the end of the run: %.2f ms (goal: under "
                        "100 ms)\n",
                        d.name, *stop * 1e3);
        }
    }
}

void printHugeSummary(const RecordingReporter& reporter) {
    const SearchCase& c = kSplitCases[0];
    const auto builtin = reporter.seconds(splitName(g_hugeDirectory, c, Method::BuiltinLike));
    const auto parts = reporter.seconds(splitName(g_hugeDirectory, c, Method::Parts));
    if (!builtin || !parts) {
        return;
    }
    std::printf("\n%u parts on %zu entries, median of %d runs\n  %-27s %12s %12s %9s %6s\n",
                g_parts, kHugeEntries, kHugeRepetitions, "case", "builtin (s)", "parts (p)",
                "(p)/(s)", "parts");
    std::printf("  %-27s %9.0f ms %9.0f ms %9.3f %6.0f  (goal: at most 0.07)\n", c.name,
                *builtin * 1e3, *parts * 1e3, *parts / *builtin,
                reporter.counter(splitName(g_hugeDirectory, c, Method::Parts), "parts"));
}

void printSummary(const RecordingReporter& reporter) {
    std::printf("\nmedian real times on %u cores\n", std::thread::hardware_concurrency());
    bool header = false;
    for (const SearchCase& c : kCases) {
        const auto floor = reporter.seconds(floorName(c));
        const auto whole = reporter.seconds(fonesearchName(c));
        if (!floor || !whole) {
            continue;
        }
        if (!header) {
            std::printf("  %-26s %12s %12s %8s\n", "case", "floor (a)", "whole (b)", "(b)/(a)");
            header = true;
        }
        std::printf("  %-26s %9.3f ms %9.3f ms %8.3f\n", c.name, *floor * 1e3, *whole * 1e3,
                    *whole / *floor);
    }
    if (header) {
        std::printf("  goal: (b)/(a) at most 1.05 for name_matches_nothing and "
                    "empty_criteria_page_500\n");
    }
    if (const auto load = reporter.seconds(kLoadName)) {
        std::printf("load and decoding of a 1000-row page: %.3f ms (goal: under 2 ms)\n",
                    *load * 1e3);
    }
    if (const auto load = reporter.seconds(kLoadOnlyName)) {
        std::printf("  of which the load without dsAddRow: %.3f ms\n", *load * 1e3);
    }
    if (const auto stop = reporter.seconds(kStopName)) {
        std::printf("Esc on an endless run, to the worker's end: %.3f ms (goal: under 100 ms)\n",
                    *stop * 1e3);
    }
    printSplitSummary(reporter);
    printHugeSummary(reporter);
}

// Whether the benchmark filter selects a benchmark of the directory: the
// large one is only written when it is used.
bool directoryWanted(int argc, char** argv, const Directory& d) {
    constexpr std::string_view kFilter = "--benchmark_filter=";
    std::optional<std::string> filter;
    for (int i = 1; i < argc; ++i) {
        if (const std::string_view argument = argv[i]; argument.starts_with(kFilter)) {
            filter = std::string(argument.substr(kFilter.size()));
        }
    }
    if (!filter || filter->empty() || filter->front() == '-' || *filter == "all") {
        return true;
    }
    const std::regex pattern(*filter);
    for (const char* index : {"index/", "window"}) {
        if (std::regex_search(std::string("index/") + d.name + "/" + index, pattern)) {
            return true; // the side index's figures on it
        }
    }
    for (const SearchCase& c : kSplitCases) {
        for (const Method method : {Method::BuiltinLike, Method::Single, Method::Parts}) {
            if (std::regex_search(splitName(d, c, method), pattern) ||
                std::regex_search(stopName(d), pattern)) {
                return true;
            }
        }
    }
    return false;
}

// Takes --database=PATH out of the arguments; the rest are Google Benchmark's.
std::optional<std::string> takeDatabaseFlag(int& argc, char** argv) {
    constexpr std::string_view kFlag = "--database=";
    std::optional<std::string> path;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(kFlag)) {
            path = std::string(argument.substr(kFlag.size()));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return path;
}

// ---- (f) With the side index in place.

constexpr const char* kIndexCacheVariable = "KALIVOR_BENCH_INDEX_CACHE";

kalivor::search::index::IndexSettings g_indexSettings; // the cache set by main, when asked
kalivor::search::index::ShardVerifier g_verifier;      // the page figures' window, verified first

const SearchCase kIndexCases[] = {
    {"name_found_nowhere", {u"", u"ЪЪЪЪЪ", u""}, 0, 0},
    {"address_found_nowhere", {u"", u"", u"ЪЪЪЪЪ"}, 0, 0},
    {"common_name_page_0", {u"", u"ЕВА", u""}, 0, 1000}, // about 1 entry in 15
};

std::string indexName(const Directory& d, const SearchCase& c, const char* how) {
    return std::string("index/") + d.name + "/" + c.name + "/" + how;
}

// The page as fetchPage gives it, with the benchmark's cache.
void indexedSearch(benchmark::State& state, const Directory& d, const SearchCase& c) {
    const kalivor::search::PageParameters parameters{kalivor::search::patternsFor(c.criteria),
                                                     c.page};
    bool fromIndex = false;
    {
        kalivor::search::DirectorySnapshot snapshot(d.path, {});
        kalivor::search::index::indexedPage(snapshot, d.path, parameters,
                                            &kalivor::search::convertRowForDisplay, g_indexSettings,
                                            &g_verifier);
        g_verifier.waitUntilIdle();
    }
    for (auto _ : state) {
        kalivor::search::DirectorySnapshot snapshot(d.path, {});
        kalivor::search::index::IndexOutcome outcome = kalivor::search::index::indexedPage(
            snapshot, d.path, parameters, &kalivor::search::convertRowForDisplay, g_indexSettings,
            &g_verifier);
        fromIndex = outcome.page.has_value();
        if (!fromIndex || outcome.page->rows.size() != c.expectedRows) {
            state.SkipWithError(fromIndex ? "not the expected page"
                                          : kalivor::search::index::answerText(outcome.answer));
            break;
        }
    }
    state.counters["from_index"] = fromIndex;
}

// The window's run: Enter on the controller, the page back on this thread.
void indexedWindow(benchmark::State& state, const Directory& d, const SearchCase& c) {
    kalivor::search::index::IndexSettings settings = g_indexSettings;
    settings.buildFromFileSize = std::numeric_limits<std::int64_t>::max(); // built already
    settings.buildFromSearchTime = std::chrono::hours(1);
    // The program's fetch reads its cache from the environment.
    ::unsetenv(kalivor::search::index::kNoIndexVariable);
    ::setenv("XDG_CACHE_HOME", g_indexSettings.cacheDirectory.parent_path().c_str(), 1);
    {
        SearchController controller(d.path, g_finished.poster(), settings);
        for (int column = 0; column < 3; ++column) {
            controller.setCriterion(column, c.criteria[column]);
        }
        controller.search(); // the window verifies the index first
        finishRun(controller);
        controller.shardVerifier().waitUntilIdle();
        for (auto _ : state) {
            controller.search();
            finishRun(controller);
            if (controller.rows().size() != c.expectedRows) {
                state.SkipWithError("not the expected page");
                break;
            }
        }
    }
    ::setenv(kalivor::search::index::kNoIndexVariable, "1", 1);
}

void registerIndexBenchmarks(const Directory& d) {
    const auto started = std::chrono::steady_clock::now();
    const kalivor::search::index::BuildOutcome outcome =
        kalivor::search::index::buildIndex(d.path, g_indexSettings, {});
    std::fprintf(stderr, "side index of %s: %s in %.1f s\n", d.name,
                 kalivor::search::index::buildOutcomeText(outcome),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    for (const SearchCase& c : kIndexCases) {
        benchmark::RegisterBenchmark(indexName(d, c, "page").c_str(), indexedSearch, d, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(indexName(d, c, "window").c_str(), indexedWindow, d, c)
            ->Unit(benchmark::kMillisecond);
    }
}

void registerBenchmarks() {
    for (const SearchCase& c : kCases) {
        benchmark::RegisterBenchmark(floorName(c).c_str(), engineFloor, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(fonesearchName(c).c_str(), fonesearch, c)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Directory& d : g_directories) {
        benchmark::RegisterBenchmark(stopName(d).c_str(), stopLatency, d)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (const SearchCase& c : kSplitCases) {
            for (const Method method : {Method::BuiltinLike, Method::Single, Method::Parts}) {
                benchmark::RegisterBenchmark(splitName(d, c, method).c_str(), splitSearch, d, c,
                                             method)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RegisterBenchmark(kStopName, stopEndlessRun)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(kLoadName, loadPage, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(kLoadOnlyName, loadPage, false)->Unit(benchmark::kMicrosecond);
}

} // namespace

// Many short repetitions in random order, so that the floor and the whole
// search of a case share the machine's ups and downs, and the median of each
// is compared. Flags given on the command line come later and win.
std::vector<char*> withDefaultFlags(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=9";
    static char minTime[] = "--benchmark_min_time=0.2";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    std::vector<char*> arguments = {argv[0], repetitions, minTime, interleaving, aggregatesOnly};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    return arguments;
}

int main(int originalArgc, char** originalArgv) {
    // The figures without an index never meet one of the user's cache.
    ::setenv(kalivor::search::index::kNoIndexVariable, "1", 1);
    std::vector<char*> arguments = withDefaultFlags(originalArgc, originalArgv);
    int argc = static_cast<int>(arguments.size()) - 1;
    char** argv = arguments.data();
    const std::optional<std::string> flag = takeDatabaseFlag(argc, argv);
    const char* environment = std::getenv("KALIVOR_BENCH_DATABASE");
    const bool isCache = !flag && !(environment && *environment);
    g_database = flag ? *flag : !isCache ? std::string(environment) : KALIVOR_BENCH_DATABASE;

    const bool wantLarge = directoryWanted(argc, argv, g_directories[1]);
    const bool wantHuge = hugeDirectoryRequested() && directoryWanted(argc, argv, g_hugeDirectory);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::fprintf(stderr, "usage: kalivor-bench [--database=PATH] [benchmark flags]\n");
        return 2;
    }
    g_directories[0].path = g_database;
    g_directories[1].path = (fs::path(g_database).parent_path() / "fone-10m.db3").string();
    const char* parts = std::getenv("KALIVOR_BENCH_PARTS");
    g_parts = parts && *parts ? static_cast<unsigned>(std::strtoul(parts, nullptr, 10))
                              : kalivor::search::countingThreadCount();
    try {
        prepareDirectory(g_database, isCache, kEntries);
        if (wantLarge) {
            prepareDirectory(g_directories[1].path, isCache, kLargeEntries);
        }
        if (wantHuge) {
            g_hugeDirectory.path = (fs::path(g_database).parent_path() / "fone-100m.db3").string();
            prepareDirectory(g_hugeDirectory.path, isCache, kHugeEntries);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kalivor-bench: %s\n", e.what());
        return 1;
    }
    registerBenchmarks();
    if (wantHuge) {
        registerHugeBenchmarks();
    }
    if (const char* cache = std::getenv(kIndexCacheVariable); cache && *cache) {
        g_indexSettings.cacheDirectory = fs::path(cache) / "kalivor";
        for (const Directory* d : {&g_directories[0], &g_directories[1], &g_hugeDirectory}) {
            if (d == &g_directories[1] ? wantLarge : !d->path.empty()) {
                registerIndexBenchmarks(*d);
            }
        }
    }
    RecordingReporter reporter{
        std::unique_ptr<benchmark::BenchmarkReporter>(benchmark::CreateDefaultDisplayReporter())};
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
