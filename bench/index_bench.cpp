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
// CACHE is the folder the index goes to (the program's would be
// $XDG_CACHE_HOME/kalivor).
#include "search/index/index_build.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "search/table/patterns.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"
#include "support/index_differential.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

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

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s generate FILE N | build|differential|verify FILE CACHE [N]\n",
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
    if (command == "differential") {
        return differential(argv[2], settings, argc > 4 ? std::atoi(argv[4]) : 2000);
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}
