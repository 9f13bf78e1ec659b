// The side index on a real-sized directory, printed figures only:
//   kalivor-index-bench generate FILE N       writes the differential's directory of N entries
//   kalivor-index-bench build FILE CACHE [THREADS]
//                                             builds it on THREADS threads (the program's
//                                             choice unless told), prints time, rows per
//                                             second per thread, size, peak memory
//   kalivor-index-bench differential FILE CACHE [N]
//                                             N random searches (2000), index against
//                                             the single statement, exits 1 on a difference
//   kalivor-index-bench verify FILE CACHE     the time a window takes to verify the index,
//                                             cold (its files dropped from the page cache
//                                             first) and warm
//   kalivor-index-bench cases FILE CACHE [RUNS]
//                                             the searches users type most, each
//                                             RUNS times (7): the page as the
//                                             window's fetch gives it once the
//                                             index is verified, how the index
//                                             answered, the scan's page, the
//                                             window from Enter to the found
//                                             count; CACHE must be named kalivor
//                                             (the fetch reads $XDG_CACHE_HOME)
// CACHE is the folder the index goes to (the program's would be
// $XDG_CACHE_HOME/kalivor).
#include "search/index/index_build.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/page/page_fetch.h"
#include "search/run/search_controller.h"
#include "search/run/task_queue.h"
#include "search/table/directory_snapshot.h"
#include "search/table/patterns.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"
#include "support/index_differential.h"
#include "support/scoped_environment.h"
#include "text/display_utf8.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kalivor;

// The rows of a directory the demo wrote: its rowids run from 1 without gaps.
std::int64_t rowsOf(const std::string& file) {
    sqlite::Database db(file, SQLITE_OPEN_READONLY);
    sqlite::Statement select = db.prepare("select max(rowid) from fone");
    select.step();
    return select.columnInt64(0);
}

// The CPU time of the process so far, user and system.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int build(const std::string& file, const search::index::IndexSettings& settings) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds();
    const search::index::BuildOutcome outcome = search::index::buildIndex(file, settings, {});
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::int64_t fileSize = static_cast<std::int64_t>(std::filesystem::file_size(file));
    std::int64_t indexSize = 0;
    for (const auto& entry : std::filesystem::directory_iterator(settings.cacheDirectory)) {
        if (entry.is_directory()) {
            indexSize += search::index::folderSize(entry.path());
        }
    }
    const unsigned threads = search::index::buildThreadCount(settings);
    std::printf("build: %s in %.2f s (CPU %.1f s) on %u threads, %.0f rows/s/thread; index"
                " %.1f MB = %.3f of the file (%.1f MB); peak resident %ld KiB\n",
                search::index::buildOutcomeText(outcome), seconds, cpu, threads,
                static_cast<double>(rowsOf(file)) / seconds / threads, indexSize / 1e6,
                static_cast<double>(indexSize) / static_cast<double>(fileSize), fileSize / 1e6,
                peakResidentKiB());
    return outcome == search::index::BuildOutcome::Built ||
                   outcome == search::index::BuildOutcome::Current
               ? 0
               : 1;
}

int differential(const std::string& file, const search::index::IndexSettings& settings, int count) {
    const auto start = std::chrono::steady_clock::now();
    const fixtures::DifferentialTally tally =
        fixtures::runDifferential(file, settings, count, 2026);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("differential: %d searches in %.1f s: %d pages from the index compared"
                " (%d with rows, %d full), %d not asked of it, %d with too many candidates,"
                " %d other; %d differences %s\n",
                count, seconds, tally.compared, tally.nonEmpty, tally.fullPages, tally.notAsked,
                tally.tooMany, tally.scanned, tally.differences, tally.firstDifference.c_str());
    const fixtures::DifferentialTally::Kinds& asked = tally.asked;
    const fixtures::DifferentialTally::Kinds& compared = tally.comparedKinds;
    std::printf("  compared of asked: a phone criterion %d of %d, several criteria %d of %d"
                " (all three %d of %d), deep pages %d of %d (%d full, %d past the last of"
                " thousands of matches)\n",
                compared.phone, asked.phone, compared.several, asked.several, compared.allThree,
                asked.allThree, compared.deep, asked.deep, compared.deepFull, compared.pastTheLast);
    return tally.differences == 0 ? 0 : 1;
}

// Drops the index's files from the page cache: what a cold start reads.
void dropFromPageCache(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

// A window's first search, then the wait for its verification to end.
double verificationSeconds(const std::string& file, const search::index::IndexSettings& settings) {
    const search::PageParameters nowhere{search::patternsFor({u"", u"ЪЪЪЪЪ", u""}), 0};
    const auto start = std::chrono::steady_clock::now();
    search::index::ShardVerifier verifier;
    search::index::IndexAnswer answer;
    {
        search::DirectorySnapshot snapshot(file, {});
        answer = search::index::indexedPage(snapshot, file, nowhere, &search::convertRowForDisplay,
                                            settings, &verifier)
                     .answer;
    }
    verifier.waitUntilIdle();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    search::DirectorySnapshot snapshot(file, {});
    const search::index::IndexAnswer after =
        search::index::indexedPage(snapshot, file, nowhere, &search::convertRowForDisplay, settings,
                                   &verifier)
            .answer;
    if (answer != search::index::IndexAnswer::NotVerified ||
        after != search::index::IndexAnswer::Page) {
        std::fprintf(stderr, "verify: %s, then %s\n", search::index::answerText(answer),
                     search::index::answerText(after));
        return -1;
    }
    return seconds;
}

// How long the verifier's end waits for a verification going, `after` into it.
double stopSeconds(const std::string& file, const search::index::IndexSettings& settings,
                   std::chrono::milliseconds after) {
    const search::PageParameters nowhere{search::patternsFor({u"", u"ЪЪЪЪЪ", u""}), 0};
    auto verifier = std::make_unique<search::index::ShardVerifier>();
    {
        search::DirectorySnapshot snapshot(file, {});
        search::index::indexedPage(snapshot, file, nowhere, &search::convertRowForDisplay, settings,
                                   verifier.get());
    }
    std::this_thread::sleep_for(after);
    const auto start = std::chrono::steady_clock::now();
    verifier.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int verify(const std::string& file, const search::index::IndexSettings& settings) {
    const std::optional<std::filesystem::path> folder =
        search::index::indexFolderOfName(settings.cacheDirectory, file);
    if (!folder || !std::filesystem::exists(*folder)) {
        std::fprintf(stderr, "verify: no index of %s\n", file.c_str());
        return 1;
    }
    dropFromPageCache(*folder);
    const double cold = verificationSeconds(file, settings);
    const double warm = verificationSeconds(file, settings);
    const double stop = stopSeconds(file, settings, std::chrono::milliseconds(50));
    std::printf("verify: index %.1f MB, cold %.2f s, warm %.2f s; the verifier's end 50 ms into"
                " a verification took %.2f ms\n",
                search::index::folderSize(*folder) / 1e6, cold, warm, stop * 1e3);
    return cold >= 0 && warm >= 0 ? 0 : 1;
}

// ---- The searches users type most, each as the window answers it.

struct TypedSearch {
    const char* name;
    std::array<const char*, 3> typed; // phone, name, address as typed, UTF-8
    std::int32_t page;
};

// On the demo directories (kalivor-demo-db) a phone is NN-NN-NN,
// (NNNN) NN-NN-NN or 8-9NN-NNN-NN-NN: none begins with 100, one in twenty
// with 8-9. ИВАНОВ А.Б. has fewer than 1000 entries there, so its page 5 is
// beyond the last match; ЕВА's page 5 is a deep page of a common name.
constexpr TypedSearch kTypedSearches[] = {
    {"name found nowhere", {"", "ЪЪЪЪЪ", ""}, 0},
    {"name found nowhere", {"", "ЯЯЯЯ", ""}, 0},
    {"phone prefix found nowhere", {"100", "", ""}, 0},
    {"common name, rare address", {"", "ИВАНОВ", "КВ. 299"}, 0},
    {"full name", {"", "ИВАНОВ А.Б.", ""}, 0},
    {"full name", {"", "ИВАНОВ А.Б.", ""}, 5},
    {"common name", {"", "ЕВА", ""}, 0},
    {"common name, deep page", {"", "ЕВА", ""}, 5},
    {"no run of three", {"", "ЪЫ", ""}, 0},
    {"only common pieces", {"", "ИВ%ОВ А", ""}, 0},
    {"common phone prefix", {"8-9", "", ""}, 0},
};

struct Timing {
    double medianMs = 0;
    double minMs = 0;
};

Timing timingOf(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    const std::size_t middle = seconds.size() / 2;
    const double median =
        seconds.size() % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
    return {median * 1e3, seconds.front() * 1e3};
}

// `runs` times `measured`, each after `before` (not timed).
Timing timed(int runs, const std::function<void()>& before, const std::function<void()>& measured) {
    std::vector<double> seconds;
    for (int n = 0; n < runs; ++n) {
        before();
        const auto start = std::chrono::steady_clock::now();
        measured();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return timingOf(std::move(seconds));
}

std::string shown(const Timing& timing) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f (%.3f)", timing.medianMs, timing.minMs);
    return text;
}

// The window's own figure: Enter, or for a deeper page the Next that reaches
// it from the page before, until the found count is shown; nullopt when Next
// ends before the page. Its settings start no build.
struct WindowFigure {
    Timing timing;
    results::ResultRows rows;
};

std::optional<WindowFigure> windowFigure(const std::string& file,
                                         const search::index::IndexSettings& settings,
                                         const search::Criteria& criteria, std::int32_t page,
                                         int runs) {
    search::index::IndexSettings noBuild = settings;
    noBuild.buildFromFileSize = std::numeric_limits<std::int64_t>::max();
    noBuild.buildFromSearchTime = std::chrono::hours(1);
    search::TaskQueue finished;
    search::SearchController controller(file, finished.poster(), noBuild);
    const auto finish = [&] {
        if (!finished.runUntil([&] { return !controller.running(); }, std::chrono::hours(1))) {
            throw std::runtime_error("the window's run did not end");
        }
    };
    for (int column = 0; column < 3; ++column) {
        controller.setCriterion(column, criteria[static_cast<std::size_t>(column)]);
    }
    controller.search(); // the window verifies the index first
    finish();
    controller.shardVerifier().waitUntilIdle();
    controller.search();
    finish();
    while (controller.pageNumber() < page && controller.nextEnabled()) {
        controller.next();
        finish();
    }
    if (controller.pageNumber() != page) {
        return std::nullopt;
    }
    WindowFigure figure;
    if (page == 0) {
        figure.timing = timed(
            runs, [] {},
            [&] {
                controller.search();
                finish();
            });
    } else {
        figure.timing = timed(
            runs,
            [&] {
                controller.back();
                finish();
            },
            [&] {
                controller.next();
                finish();
            });
    }
    if (controller.pageNumber() != page) {
        throw std::runtime_error("the window left the page measured");
    }
    figure.rows = controller.rows();
    return figure;
}

bool samePage(const results::LoadedPage& one, const results::LoadedPage& other) {
    return !one.failure && !other.failure && one.rows == other.rows;
}

using fixtures::ScopedEnvironment;

int cases(const std::string& file, const search::index::IndexSettings& settings, int runs) {
    if (settings.cacheDirectory.filename() != "kalivor" || !settings.cacheDirectory.is_absolute()) {
        std::fprintf(stderr, "cases: CACHE must be an absolute path ending in /kalivor: the"
                             " window's fetch finds it as $XDG_CACHE_HOME/kalivor\n");
        return 2;
    }
    const ScopedEnvironment cacheHome("XDG_CACHE_HOME",
                                      settings.cacheDirectory.parent_path().c_str());
    const ScopedEnvironment indexOn(search::index::kNoIndexVariable, nullptr);
    const auto built = std::chrono::steady_clock::now();
    const search::index::BuildOutcome outcome = search::index::buildIndex(file, settings, {});
    std::printf("index of %s: %s in %.1f s; %d runs of each\n\n", file.c_str(),
                search::index::buildOutcomeText(outcome),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count(),
                runs);
    std::printf("| case | phone | name | address | page | answered | rows | fetch ms median (min)"
                " | scan ms median (min) | window ms median (min) | same rows as the scan |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::pair<std::string, int>> answers; // in the order first met
    bool allSame = true;
    search::index::ShardVerifier verifier; // the window's, for the fetch's figures
    search::index::ShardPool pool;         // and the shards it keeps open
    for (const TypedSearch& typed : kTypedSearches) {
        search::Criteria criteria;
        for (std::size_t column = 0; column < 3; ++column) {
            criteria[column] = text::decodeDisplayUtf8(typed.typed[column]);
        }
        const search::PageParameters parameters{search::patternsFor(criteria), typed.page};
        const search::index::IndexOutcome answer =
            fixtures::verifiedIndexedPage(file, settings, parameters, verifier, &pool);
        const std::string how =
            answer.page ? std::string("index")
                        : std::string("scan (") + search::index::answerText(answer.answer) + ")";
        const auto counted = std::find_if(answers.begin(), answers.end(),
                                          [&](const auto& entry) { return entry.first == how; });
        if (counted == answers.end()) {
            answers.emplace_back(how, 1);
        } else {
            ++counted->second;
        }
        search::NoProgress progress;
        results::LoadedPage fetched;
        const Timing fetch = timed(
            runs, [] {},
            [&] {
                fetched = search::fetchPageInWindow(file, parameters, {}, progress, verifier, pool);
            });
        results::LoadedPage scanned;
        Timing scan;
        {
            const ScopedEnvironment indexOff(search::index::kNoIndexVariable, "1");
            scan = timed(
                runs, [] {}, [&] { scanned = search::fetchPage(file, parameters, {}, progress); });
        }
        const std::optional<WindowFigure> window =
            windowFigure(file, settings, criteria, typed.page, runs);
        const bool same = samePage(fetched, scanned) &&
                          (!answer.page || samePage(*answer.page, scanned)) &&
                          (!window || window->rows == scanned.rows);
        allSame = allSame && same;
        std::printf("| %s | %s | %s | %s | %d | %s | %zu | %s | %s | %s | %s |\n", typed.name,
                    typed.typed[0], typed.typed[1], typed.typed[2], typed.page, how.c_str(),
                    scanned.rows.size(), shown(fetch).c_str(), shown(scan).c_str(),
                    window ? shown(window->timing).c_str() : "Next ends before it",
                    same ? "yes" : "NO");
        std::fflush(stdout);
    }
    std::string summary;
    for (const auto& [how, count] : answers) {
        summary += (summary.empty() ? "" : ", ") + std::to_string(count) +
                   (how == "index" ? " from the index" : " " + how);
    }
    std::printf("\nanswered: %s; %s\n", summary.c_str(),
                allSame ? "every page equal to the scan's" : "SOME PAGES DIFFER FROM THE SCAN'S");
    return allSame ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s generate FILE N | build|differential|verify FILE CACHE [N]"
                     " | cases FILE CACHE [RUNS]\n",
                     argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "generate") {
        fixtures::writeVariedDirectory(argv[2], std::atoi(argv[3]), 26);
        return 0;
    }
    search::index::IndexSettings settings;
    settings.cacheDirectory = argv[3];
    if (command == "build") {
        settings.buildThreads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 0;
        return build(argv[2], settings);
    }
    if (command == "verify") {
        return verify(argv[2], settings);
    }
    if (command == "cases") {
        return cases(argv[2], settings, argc > 4 ? std::max(1, std::atoi(argv[4])) : 7);
    }
    if (command == "differential") {
        // Every page the index can give is compared, also where the scan
        // would be the quicker way and the program would leave it to it.
        settings.weighCost = false;
        return differential(argv[2], settings, argc > 4 ? std::atoi(argv[4]) : 2000);
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}
