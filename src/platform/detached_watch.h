#pragma once

#include "platform/viewer_handoff.h"

#include <span>
#include <string>

namespace kalivor::platform {

// Hands the exports still waiting for their viewer to the helper program at
// `helper` (kalivor-export-watch), which keeps their watches under the same
// rules after this process has ended. It starts with no shell, in a session
// of its own, in /, with an empty environment and only the descriptors the
// watches need (standard input and output on /dev/null). True once the
// helper has taken them over: the hand-offs have let go of their files then.
// False when it could not be started: the hand-offs still own their files.
bool keepWatchingDetached(std::span<ViewerHandoff* const> handoffs, const std::string& helper,
                          RemovalTimes times);

} // namespace kalivor::platform
