#pragma once

#include "platform/viewer_handoff.h"

#include <vector>

namespace kalivor::platform {

// Waits on the hand-offs' watches and removes each export once its rule lets
// it go; returns when none is left. It blocks: this is the helper's whole
// work. SIGTERM, SIGINT or SIGHUP sent to the helper itself (the session
// ends) remove every file at once and return.
void watchUntilAllGone(std::vector<ViewerHandoff> handoffs);

} // namespace kalivor::platform
