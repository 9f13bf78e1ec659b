#include "platform/watch_loop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kalivor::platform {
namespace {

// Milliseconds from `now` to the earliest removal time, -1 when every file
// is open (only an event can end the wait then).
int pollTimeout(const std::vector<ViewerHandoff>& handoffs, WatchClock::time_point now) {
    long long timeout = -1;
    for (const ViewerHandoff& handoff : handoffs) {
        if (const std::optional<WatchClock::time_point> time = handoff.removalTime()) {
            const long long left = std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(*time - now).count());
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
    }
    return static_cast<int>(std::min<long long>(timeout, INT_MAX));
}

} // namespace

void watchUntilAllGone(std::vector<ViewerHandoff> handoffs) {
    std::vector<pollfd> polled;
    for (;;) {
        const WatchClock::time_point now = WatchClock::now();
        // A hand-off erased removes its file.
        std::erase_if(handoffs, [now](ViewerHandoff& handoff) { return handoff.mayRemove(now); });
        if (handoffs.empty()) {
            return;
        }
        polled.clear();
        for (const ViewerHandoff& handoff : handoffs) {
            polled.push_back({handoff.fd(), POLLIN, 0}); // -1 without a watch: left out
        }
        const int timeout = pollTimeout(handoffs, now);
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            // Short of memory, most likely: try again in a moment.
            const timespec pause{0, 100'000'000};
            ::nanosleep(&pause, nullptr);
        }
        // mayRemove() above takes the events that are pending.
    }
}

} // namespace kalivor::platform
