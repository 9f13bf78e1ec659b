#pragma once

#include <string>

namespace kalivor::platform {

// Whether some process holds a file under `directory` open, as far as the
// system lets this process see (its user's processes): a descriptor whose
// target lies in the directory. The directory itself open does not count.
// `directory` may be spelled any way that leads to it (symbolic links, ".",
// "..", doubled or trailing slashes); a directory that is gone holds nothing.
bool anyFileOpenIn(const std::string& directory);

// Whether another process holds the directory itself or a file under it
// open (a live watch holds the directory of the export it watches).
bool anythingOpenIn(const std::string& directory);

} // namespace kalivor::platform
