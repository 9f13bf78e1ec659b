#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace kalivor::search::index {

// Set to 1, turns the side index off: none is used, none is built.
inline constexpr const char* kNoIndexVariable = "KALIVOR_NO_INDEX";

// Where the side indexes live and when one is built.
struct IndexSettings {
    // Empty: the feature is off.
    std::filesystem::path cacheDirectory;
    // A build follows a search over a file of at least this size, or one
    // that took at least this long: small directories on fast machines
    // never get one.
    std::int64_t buildFromFileSize = std::int64_t{256} << 20;
    std::chrono::nanoseconds buildFromSearchTime = std::chrono::milliseconds(250);
    // The threads of a build; 0: half the CPUs this process may run on.
    unsigned buildThreads = 0;
    // Whether the index leaves a search to the scan where the scan would be
    // quicker. Tests of what the index answers, on directories too small
    // for it to win, turn it off: the index then answers whatever it costs.
    bool weighCost = true;
    // From what cost of reading the trigram lists of a search (µs) every
    // shard's are read at once, a thread a shard; tests lower it to see
    // that way at small sizes.
    double listsReadAtOnceFrom = 2'000;

    bool enabled() const { return !cacheDirectory.empty(); }
};

// Reads a variable of the environment; null when it is not set.
using Environment = std::function<const char*(const char*)>;

// $XDG_CACHE_HOME/kalivor when that is an absolute path, else
// $HOME/.cache/kalivor; off with KALIVOR_NO_INDEX=1 or neither known.
IndexSettings indexSettings(const Environment& environment);
IndexSettings indexSettingsFromEnvironment();

// The threads a build uses for `settings` on this machine.
unsigned buildThreadCount(const IndexSettings& settings) noexcept;

} // namespace kalivor::search::index
