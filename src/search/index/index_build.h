#pragma once

#include "search/index/index_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Writing the side index of a directory file: a scan of its table in rowid
// order, split into shards written at once on threads of their own, after
// the engine's quick_check has passed, under a temporary name in the cache,
// renamed when complete. The directory file is only read.
namespace kalivor::search::index {

// The largest index kept, against the directory file's size.
inline constexpr double kMaxIndexShare = 0.75;
// None is built with less than this many times the file's size free.
inline constexpr std::int64_t kFreeSpaceFactor = 2;
// Rows a shard writes in one transaction of its own file.
inline constexpr std::int64_t kRowsPerCommit = 20'000;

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
    Failed, // the engine or the system failed, or the file changed
};

const char* buildOutcomeText(BuildOutcome outcome) noexcept;

struct BuildOptions {
    const std::atomic<bool>* stop = nullptr; // ends the build soon once set
    // For tests: called by each shard's thread after each commit.
    std::function<void()> afterCommit;
};

// Builds the index of the file `name` names in `settings`' cache, unless a
// current one is there or another build holds the cache. The shards are
// written on threads of their own at idle priority. Never throws.
BuildOutcome buildIndex(const std::string& name, const IndexSettings& settings,
                        const BuildOptions& options) noexcept;

// Gives the calling thread the scheduler's idle class and the lowest nice.
void runAtIdlePriority() noexcept;

} // namespace kalivor::search::index
