/*
 * Turns environment variables into the settings of the side index, through a lookup passed in so
 * that a caller can supply its own variables, and derives a build's thread count from them.
 */
#include "search/index/index_settings.h"

#include "search/table/part_plan.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace kalivor::search::index {
namespace {

std::string_view valueOf(const Environment& environment, const char* name) {
    // A string_view must not be made from null, so an unset variable reads as an empty one.
    const char* value = environment(name);
    return value ? std::string_view(value) : std::string_view();
}

} // namespace

IndexSettings indexSettings(const Environment& environment) {
    IndexSettings settings;
    // Only exactly "1" counts: "0" or "true" leaves the index on.
    if (valueOf(environment, kNoIndexVariable) == "1") {
        return settings;
    }
    const std::filesystem::path cacheHome(valueOf(environment, "XDG_CACHE_HOME"));
    const std::filesystem::path home(valueOf(environment, "HOME"));
    // An empty or relative path is not absolute, so XDG_CACHE_HOME=cache falls through to HOME.
    if (cacheHome.is_absolute()) {
        settings.cacheDirectory = cacheHome / "kalivor";
    } else if (home.is_absolute()) {
        settings.cacheDirectory = home / ".cache" / "kalivor";
    }
    return settings;
}

IndexSettings indexSettingsFromEnvironment() {
    return indexSettings([](const char* name) { return std::getenv(name); });
}

unsigned buildThreadCount(const IndexSettings& settings) noexcept {
    // Halving rounds down: 8 gives 4, but 1 gives 0, which max raises to 1.
    return settings.buildThreads > 0 ? settings.buildThreads
                                     : std::max(1u, countingThreadCount() / 2);
}

} // namespace kalivor::search::index
