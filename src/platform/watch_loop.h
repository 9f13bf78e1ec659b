#pragma once

#include "platform/viewer_handoff.h"

#include <vector>

namespace kalivor::platform {

// Waits on the hand-offs' watches and removes each export once its rule lets
// it go; returns when none is left. It blocks: this is the helper's whole
// work. SIGTERM, SIGINT or SIGHUP sent to the helper itself (the session
// ends) remove every file at once and return.
void watchUntilAllGone(std::vector<ViewerHandoff> handoffs);

// From now on (and in a child forked from here) SIGTERM, SIGINT and SIGHUP
// are held until watchUntilAllGone() waits, and then end it as above: one
// sent the moment after the watch's process exists is never lost. Call it
// before the process that will watch is forked.
void holdEndRequests() noexcept;

} // namespace kalivor::platform
