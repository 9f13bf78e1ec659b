#pragma once

#include "platform/viewer_handoff.h"

#include <span>
#include <string>

namespace kalivor::platform {

// Starts the helper program at `helper` (kalivor-export-watch) on the
// exports' watches in the state they have reached; from then on it keeps them
// under the same rules, whatever becomes of this process. It starts with no
// shell, in a session of its own, in /, with an empty environment and only
// the descriptors the watches need (standard input and output on /dev/null).
// True once the helper has taken them over: the hand-offs must abandon()
// their files to it then. False when it could not be started.
bool startWatchHelper(std::span<const ViewerHandoff* const> handoffs, const std::string& helper,
                      RemovalTimes times);

} // namespace kalivor::platform
