// kalivor-search-memory: one search run the way the window runs it (the
// controller, its worker thread, the page handed back to the calling thread),
// then the process's peak resident memory and the time it took.
//
//   kalivor-search-memory FILE [PHONE NAME ADDRESS]
//
// The criteria are typed as in the input line; without them, a name found
// nowhere, so that the whole table is read (split over the cores where the
// search splits). Prints VmHWM before and after the search, in MiB. When
// the search starts a build of the side index (see the README), waits for
// it to end and prints its time and VmHWM after it too.

#include "search/run/search_controller.h"
#include "search/run/task_queue.h"

#include "text/display_utf8.h"
#include <thread>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The process's peak resident set (VmHWM) in KiB; 0 if unknown.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

double mebibytes(long kibibytes) {
    return static_cast<double>(kibibytes) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: kalivor-search-memory FILE [PHONE NAME ADDRESS]\n");
        return 2;
    }
    const std::string file = argv[1];
    if (!std::filesystem::exists(file)) {
        std::fprintf(stderr, "kalivor-search-memory: %s does not exist\n", file.c_str());
        return 2;
    }
    try {
        kalivor::search::TaskQueue finished;
        kalivor::search::SearchController controller(file, finished.poster());
        if (argc == 5) {
            for (int column = 0; column < 3; ++column) {
                controller.setCriterion(column, kalivor::text::decodeDisplayUtf8(argv[2 + column]));
            }
        } else {
            controller.setCriterion(1, u"ЪЪЪЪЪ");
        }
        const long before = peakResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        controller.search();
        if (!finished.runUntil([&] { return !controller.running(); }, std::chrono::hours(1))) {
            std::fprintf(stderr, "kalivor-search-memory: the search did not end\n");
            return 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("search: %.3f s, %zu rows shown\n", took.count(), controller.rows().size());
        std::printf("peak resident memory (VmHWM): %.1f MiB before the search, %.1f MiB after\n",
                    mebibytes(before), mebibytes(peakResidentKiB()));
        if (controller.indexBuilds().building()) {
            const auto built = std::chrono::steady_clock::now();
            while (controller.indexBuilds().building()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const std::optional<kalivor::search::index::BuildOutcome> outcome =
                controller.indexBuilds().lastOutcome();
            std::printf(
                "side index: %s in %.1f s; VmHWM %.1f MiB after it\n",
                outcome ? kalivor::search::index::buildOutcomeText(*outcome) : "?",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count(),
                mebibytes(peakResidentKiB()));
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kalivor-search-memory: %s\n", error.what());
        return 1;
    }
}
