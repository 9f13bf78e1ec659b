#pragma once

#include "platform/viewer_handoff.h"

#include <chrono>
#include <span>

namespace kalivor::platform {

// A hand-off that still waits for the viewer, and when its file must go
// whether read or not.
struct WaitingHandoff {
    ViewerHandoff* handoff;
    std::chrono::steady_clock::time_point deadline;
};

// Hands the waiting files over to a new process of their own, detached from
// this one and holding none of its other descriptors, which keeps each
// watch: it removes each file and its directory once the viewer has read it
// or at its deadline, then ends. True when that process runs: the hand-offs
// have let go of their files then. False when it could not be started: the
// hand-offs still own their files.
bool keepWatchingDetached(std::span<const WaitingHandoff> waiting);

} // namespace kalivor::platform
