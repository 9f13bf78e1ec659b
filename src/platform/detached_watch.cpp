#include "platform/detached_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace kalivor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What the watching process needs, made before the fork: after it, in a
// program with other threads, only async-signal-safe calls are allowed, so
// nothing below allocates.
struct WatchPlan {
    std::vector<WaitingHandoff> waiting;
    std::vector<pollfd> polled; // one per hand-off, fd -1 once it is done
    std::vector<int> kept;      // descriptors the watch uses, ascending
};

WatchPlan planFor(std::span<const WaitingHandoff> waiting) {
    WatchPlan plan{{waiting.begin(), waiting.end()}, {}, {}};
    for (const WaitingHandoff& item : waiting) {
        plan.polled.push_back({item.handoff->fd(), POLLIN, 0});
        for (const int fd : {item.handoff->fd(), item.handoff->file().directory().fd()}) {
            if (fd > STDERR_FILENO) {
                plan.kept.push_back(fd);
            }
        }
    }
    std::sort(plan.kept.begin(), plan.kept.end());
    return plan;
}

// Nothing of the program reaches the watch: no inherited descriptor keeps a
// display connection, a pipe or a terminal open, no handler of the
// program's runs, no terminal's hang-up ends it.
void detachFromTheProgram(const std::vector<int>& kept) noexcept {
    ::setsid();
    int next = STDERR_FILENO + 1;
    for (const int fd : kept) {
        if (fd > next) {
            ::close_range(static_cast<unsigned>(next), static_cast<unsigned>(fd - 1), 0);
        }
        next = fd + 1;
    }
    ::close_range(static_cast<unsigned>(next), UINT_MAX, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (null >= 0) {
            ::dup2(null, standard);
        } else {
            ::close(standard);
        }
    }
    if (null > STDERR_FILENO) {
        ::close(null);
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &byDefault, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int millisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void finish(WatchPlan& plan, std::size_t index) noexcept {
    plan.waiting[index].handoff->removeFile();
    plan.waiting[index].handoff = nullptr;
    plan.polled[index].fd = -1;
}

// The watch itself, in the detached process; it ends when every file has gone.
[[noreturn]] void watchUntilAllGone(WatchPlan& plan) noexcept {
    for (;;) {
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        for (std::size_t i = 0; i < plan.waiting.size(); ++i) {
            if (!plan.waiting[i].handoff) {
                continue;
            }
            if (now >= plan.waiting[i].deadline) {
                finish(plan, i);
                continue;
            }
            const int left = millisecondsUntil(plan.waiting[i].deadline, now);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (timeout < 0) {
            ::_exit(0);
        }
        if (::poll(plan.polled.data(), plan.polled.size(), timeout) < 0) {
            if (errno != EINTR) {
                // Only the bounds are left to keep.
                const timespec pause{timeout / 1000, (timeout % 1000) * 1000000L};
                ::nanosleep(&pause, nullptr);
            }
            continue;
        }
        for (std::size_t i = 0; i < plan.polled.size(); ++i) {
            const short events = plan.polled[i].revents;
            if (plan.polled[i].fd < 0 || events == 0) {
                continue;
            }
            if (plan.waiting[i].handoff->processPendingEvents()) {
                finish(plan, i);
            } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
                plan.polled[i].fd = -1; // a broken watch: the bound removes the file
            }
        }
    }
}

} // namespace

bool keepWatchingDetached(std::span<const WaitingHandoff> waiting) {
    if (waiting.empty()) {
        return true;
    }
    WatchPlan plan = planFor(waiting);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // A copy of one thread of a program with several: async-signal-safe
        // calls only from here on. The watcher is a grandchild, so that
        // nobody has to wait for it; its parent ends at once.
        const pid_t watcher = ::_Fork();
        if (watcher != 0) {
            ::_exit(watcher < 0 ? 1 : 0);
        }
        detachFromTheProgram(plan.kept);
        watchUntilAllGone(plan);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    for (const WaitingHandoff& item : waiting) {
        item.handoff->abandon();
    }
    return true;
}

} // namespace kalivor::platform
