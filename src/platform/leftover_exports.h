#pragma once

#include <string>
#include <vector>

namespace kalivor::platform {

// Removes what a Save left in the user's temporary directory `directory`
// when its watch was killed (or the window that kept it): each private
// directory of the program's own (named kalivor-XXXXXX, a real directory, not
// a link, owned by this user, mode 0700, holding the export as a regular
// file) that no process holds open, neither the directory (a live watch holds
// it) nor a file in it (a viewer still reading). Anything else is left as it
// is; no link is followed. Returns the paths removed.
std::vector<std::string> removeLeftoverExports(const std::string& directory);

} // namespace kalivor::platform
