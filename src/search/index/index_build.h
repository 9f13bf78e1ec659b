#pragma once

#include "search/index/index_settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Writing the side index of a directory file: a scan of its table in rowid
// order, split into shards written at once on threads of their own while
// the engine's quick_check of the file runs on the build's own thread,
// under a temporary name in the cache, renamed once both are complete and
// the check has passed. The directory file is only read, in short read
// transactions, each proving the version the build began with; a writer
// through the engine ends the build instead of waiting for it.
namespace kalivor::search::index {

// The largest index kept, against the directory file's size.
inline constexpr double kMaxIndexShare = 0.75;
// None is built with less than this many times the file's size free.
inline constexpr std::int64_t kFreeSpaceFactor = 2;
// Rows a shard writes in one transaction of its own file. The trigram
// table writes what it holds in memory at each commit, and at most
// hashsize bytes of it (tuneTrigramsForBulkLoad); 200,000 rows against
// 20,000 took the 10M directory's build (8 threads) from 84-88 s of CPU to
// 78 s and its index from 0.505 of the file to 0.491, for 133 MB of memory
// at the peak against 46 MB.
inline constexpr std::int64_t kRowsPerCommit = 200'000;
// Rows a shard reads from the directory file in one read transaction,
// copied out before they are written. Measured on the 10M directory
// (kalivor-build-writer-bench, 7 threads at idle priority on a loaded
// machine): 10,000 rows took 6.7 ms at the median and 99.8 ms at the
// longest; see the README for this bound's figures.
inline constexpr std::int64_t kRowsPerRead = 5'000;
// And for at most this long, so that a slow disk does not stretch it.
inline constexpr std::chrono::milliseconds kReadTimeBudget{20};
// How long a build's read of the directory file waits for a writer that
// holds the file: a writer ends the build anyway, and the wait lets the
// build see its commit and end as Changed rather than fail.
inline constexpr std::chrono::milliseconds kBuildBusyTimeout{2000};
// How often the build looks for a writer on the directory file.
inline constexpr std::chrono::milliseconds kWriterWatchInterval{5};

enum class BuildOutcome {
    Built,
    Current,     // the index there is of this version
    Off,         // the feature is off
    Busy,        // another build holds the cache
    NotEligible, // the plain scan's order is not rowid order, or no such table
    Damaged,     // quick_check failed, or the scan met rows out of order
    NoSpace,     // less than twice the file's size free
    TooLarge,    // more than kMaxIndexShare of the file
    Stopped,
    Changed, // the file changed, or a writer began, while the build read it
    Failed,  // the engine or the system failed
};

const char* buildOutcomeText(BuildOutcome outcome) noexcept;

// One read transaction of the directory file ended by a shard's thread.
struct ReadDone {
    int number = 0;                  // of the build's read transactions, from 1
    int shard = 0;                   // the shard it read rows for
    std::chrono::nanoseconds held{}; // from its BEGIN to its end
};

struct BuildOptions {
    // Every field may be left out; their order is kept for the callers.
    BuildOptions(const std::atomic<bool>* stop = nullptr, std::function<void()> afterCommit = {},
                 std::function<void(const ReadDone&)> betweenReads = {})
        : stop(stop), afterCommit(std::move(afterCommit)), betweenReads(std::move(betweenReads)) {}

    const std::atomic<bool>* stop = nullptr; // ends the build soon once set
    // For tests: called by each shard's thread after each commit, made
    // every rowsPerCommit rows (tests of small directories lower it).
    std::function<void()> afterCommit;
    std::int64_t rowsPerCommit = kRowsPerCommit;
    // For tests and measures: called by each shard's thread after each of
    // its read transactions of the directory file, before the next begins.
    std::function<void(const ReadDone&)> betweenReads;
    // How long one read transaction may read rows; tests that count a
    // build's reads lift it, so that rows alone decide where each ends.
    std::chrono::nanoseconds readTimeBudget = kReadTimeBudget;
};

// Builds the index of the file `name` names in `settings`' cache, unless a
// current one is there or another build holds the cache. The shards are
// written on threads of their own at idle priority. Never throws.
BuildOutcome buildIndex(const std::string& name, const IndexSettings& settings,
                        const BuildOptions& options) noexcept;

// Gives the calling thread the scheduler's idle class and the lowest nice.
void runAtIdlePriority() noexcept;

} // namespace kalivor::search::index
