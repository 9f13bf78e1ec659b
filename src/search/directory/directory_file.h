#pragma once

namespace kalivor::search {

// The directory file searched when none is named: in the working directory,
// resolved there at each search.
inline constexpr const char* kDirectoryFileName = "fone.db3";

} // namespace kalivor::search
