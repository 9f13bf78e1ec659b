#pragma once

#include <string_view>

namespace kalivor::search {

// The directory file searched when none is named: in the working directory,
// resolved there at each search.
inline constexpr const char* kDirectoryFileName = "fone.db3";

// Whether a search may make the file `name` empty when it is missing: only
// the default fone.db3, as the search always has. A FILE named on the
// command line (an absolute path) never is made.
inline bool createdWhenMissing(std::string_view name) {
    return name == kDirectoryFileName;
}

} // namespace kalivor::search
