#include "platform/watch_loop.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace kalivor::platform {
namespace {

volatile std::sig_atomic_t endRequested = 0;

extern "C" void noteEndRequest(int) {
    endRequested = 1;
}

// The signals that end a session's processes (logout, shutdown) are noted,
// and let through only while waiting: one that arrives ends the wait at once.
// The mask to wait with; the same when called again.
sigset_t catchEndRequests() noexcept {
    const int ending[] = {SIGTERM, SIGINT, SIGHUP};
    sigset_t blocked;
    ::sigemptyset(&blocked);
    struct sigaction action {};
    action.sa_handler = noteEndRequest;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : ending) {
        ::sigaddset(&blocked, signal);
        ::sigaction(signal, &action, nullptr);
    }
    sigset_t waiting;
    ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
    for (const int signal : ending) {
        ::sigdelset(&waiting, signal);
    }
    return waiting;
}

// The time from `now` to the earliest removal time; none when every file is
// open (only an event can end the wait then).
std::optional<timespec> waitTime(const std::vector<ViewerHandoff>& handoffs,
                                 WatchClock::time_point now) {
    std::optional<WatchClock::duration> wait;
    for (const ViewerHandoff& handoff : handoffs) {
        if (const std::optional<WatchClock::time_point> time = handoff.removalTime()) {
            const WatchClock::duration left = std::max(*time - now, WatchClock::duration(0));
            wait = wait ? std::min(*wait, left) : left;
        }
    }
    if (!wait) {
        return std::nullopt;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*wait);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(*wait - seconds).count())};
}

} // namespace

void holdEndRequests() noexcept {
    catchEndRequests();
}

void watchUntilAllGone(std::vector<ViewerHandoff> handoffs) {
    const sigset_t waiting = catchEndRequests();
    std::vector<pollfd> polled;
    while (!endRequested) {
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
        const std::optional<timespec> wait = waitTime(handoffs, now);
        if (::ppoll(polled.data(), polled.size(), wait ? &*wait : nullptr, &waiting) < 0 &&
            errno != EINTR) {
            // Short of memory, most likely: try again in a moment.
            const timespec pause{0, 100'000'000};
            ::nanosleep(&pause, nullptr);
        }
        // mayRemove() above takes the events that are pending.
    }
    // Ended from outside: the files go now, or they would stay for good.
}

} // namespace kalivor::platform
