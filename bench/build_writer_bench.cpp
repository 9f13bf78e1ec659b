// kalivor-build-writer-bench: how long a writer waits for the side index's
// build, printed figures only.
//
//   kalivor-build-writer-bench FILE CACHE [SECONDS]
//
// FILE is written to: give it a copy of a directory (the 10M one, say)
// in a scratch folder. CACHE is the folder the index goes to. A writer
// with a busy timeout of 1 s, on a connection of its own, updates one row
// in place:
//   1. alone, every 100 ms, twenty times: the commit's own time;
//   2. a build with no writer: its time and its read transactions;
//   3. for SECONDS (30), builds one after another while the writer commits
//      every 100 ms: each build ends at the first write (mostly in its
//      quick_check);
//   4. ten builds, the writer committing once at one of each build's reads
//      of the rows (the 1st, 2nd, 4th, ... 512th).
// For each: the writes' median and longest time, and how many failed.
#include "search/index/index_build.h"
#include "sqlite/database.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kalivor;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// One connection that writes as another program would.
class Writer {
public:
    explicit Writer(const std::string& file) : m_db(file, sqlite::Database::kReadWrite) {
        m_db.setBusyTimeout(std::chrono::seconds(1));
        sqlite::Statement count = m_db.prepare("select max(rowid) from fone");
        count.step();
        m_rows = count.columnInt64(0);
    }

    // One commit; its time, or nothing when it failed.
    void write() {
        const auto started = Clock::now();
        try {
            // A new value: an update to the same bytes writes nothing.
            m_db.exec("update fone set adr = 'WRITE " + std::to_string(++m_writes) +
                      "' where rowid = " + std::to_string(1 + m_random() % m_rows));
            m_waits.push_back(Milliseconds(Clock::now() - started).count());
        } catch (const std::exception& error) {
            m_failures.emplace_back(error.what());
        }
    }

    void report(const char* what) {
        std::vector<double> waits = m_waits;
        std::sort(waits.begin(), waits.end());
        std::printf("%s: %zu writes, median %.1f ms, longest %.1f ms; %zu failed%s%s\n", what,
                    waits.size(), waits.empty() ? 0.0 : waits[waits.size() / 2],
                    waits.empty() ? 0.0 : waits.back(), m_failures.size(),
                    m_failures.empty() ? "" : ", the first: ",
                    m_failures.empty() ? "" : m_failures.front().c_str());
        m_waits.clear();
        m_failures.clear();
    }

private:
    sqlite::Database m_db;
    std::int64_t m_rows = 1;
    int m_writes = 0;
    std::mt19937_64 m_random{2026};
    std::vector<double> m_waits;
    std::vector<std::string> m_failures;
};

struct BuildRun {
    search::index::BuildOutcome outcome;
    double seconds;
    int reads;
    double longestReadMs;
    double medianReadMs;
    double readMs99; // the 99th percentile
};

BuildRun runBuild(const std::string& file, const search::index::IndexSettings& settings,
                  const std::function<void(const search::index::ReadDone&)>& onRead = {}) {
    std::error_code ignored;
    std::filesystem::remove_all(settings.cacheDirectory, ignored);
    std::mutex mutex;
    std::vector<double> held;
    const auto started = Clock::now();
    const search::index::BuildOutcome outcome = search::index::buildIndex(
        file, settings, {nullptr, {}, [&](const search::index::ReadDone& done) {
                             {
                                 const std::lock_guard lock(mutex);
                                 held.push_back(Milliseconds(done.held).count());
                             }
                             if (onRead) {
                                 onRead(done);
                             }
                         }});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::sort(held.begin(), held.end());
    return {outcome,
            seconds,
            static_cast<int>(held.size()),
            held.empty() ? 0 : held.back(),
            held.empty() ? 0 : held[held.size() / 2],
            held.empty() ? 0 : held[held.size() * 99 / 100]};
}

void printBuild(const char* what, const BuildRun& run) {
    std::printf("%s: %s in %.2f s, %d read transactions of at most %lld rows, median %.1f ms, "
                "99th percentile %.1f ms, longest %.1f ms\n",
                what, search::index::buildOutcomeText(run.outcome), run.seconds, run.reads,
                static_cast<long long>(search::index::kRowsPerRead), run.medianReadMs, run.readMs99,
                run.longestReadMs);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE CACHE [SECONDS]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    const std::string file = std::filesystem::absolute(argv[1]).string();
    search::index::IndexSettings settings;
    settings.cacheDirectory = argv[2];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    std::printf("build threads: %u\n", search::index::buildThreadCount(settings));
    Writer writer(file);

    for (int k = 0; k < 20; ++k) {
        writer.write();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    writer.report("1. the writer alone");

    printBuild("2. a build with no writer", runBuild(file, settings));

    {
        std::atomic<bool> done{false};
        std::thread writing([&] {
            while (!done) {
                writer.write();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::map<std::string, int> outcomes;
        int reached = 0;
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            const BuildRun run = runBuild(file, settings);
            ++outcomes[search::index::buildOutcomeText(run.outcome)];
            reached += run.reads > 0;
        }
        done = true;
        writing.join();
        std::printf("3. builds while the writer commits every 100 ms:");
        for (const auto& [outcome, count] : outcomes) {
            std::printf(" %d %s;", count, outcome.c_str());
        }
        std::printf(" %d reached the rows\n", reached);
        writer.report("   the writer");
    }

    for (int at = 1; at <= 512; at *= 2) {
        std::mutex mutex;
        std::condition_variable wake;
        bool asked = false;
        bool written = false;
        std::thread writing([&] {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return asked; });
            writer.write();
            written = true;
            wake.notify_all();
        });
        const BuildRun run = runBuild(file, settings, [&](const search::index::ReadDone& done) {
            if (done.number == at) {
                const std::lock_guard lock(mutex);
                asked = true;
                wake.notify_all();
            }
        });
        {
            std::unique_lock lock(mutex);
            asked = true; // the build may have ended before that read
            wake.notify_all();
            wake.wait(lock, [&] { return written; });
        }
        writing.join();
        std::printf("4. a write at read %d: the build %s after %d reads, %.2f s\n", at,
                    search::index::buildOutcomeText(run.outcome), run.reads, run.seconds);
    }
    writer.report("   the writer at the builds' reads");
    return 0;
}
