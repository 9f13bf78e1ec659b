#include "platform/export_watch.h"

#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace kalivor::platform {

ExportWatch::ExportWatch(const PrivateDirectory& directory, RemovalTimes times,
                         WatchClock::time_point start)
    : m_directory(directory.path()), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      m_rule(times, start) {
    if (m_fd.valid() && ::inotify_add_watch(m_fd.get(), directory.path().c_str(),
                                            IN_OPEN | IN_CLOSE | IN_DELETE_SELF | IN_ONLYDIR) < 0) {
        m_fd.reset();
    }
}

ExportWatch::ExportWatch(const PrivateDirectory& directory, UniqueFd inotify, RemovalRule rule)
    : m_directory(directory.path()), m_fd(std::move(inotify)), m_rule(rule) {
    // Reads must never block, whoever made the descriptor.
    if (m_fd.valid()) {
        ::fcntl(m_fd.get(), F_SETFL, ::fcntl(m_fd.get(), F_GETFL) | O_NONBLOCK);
    }
}

void ExportWatch::processPendingEvents(WatchClock::time_point now) {
    alignas(inotify_event) char buffer[4096];
    while (m_fd.valid()) {
        const ssize_t length = ::read(m_fd.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && errno == EAGAIN) {
            return; // nothing more pending
        }
        if (length <= 0) {
            // A broken watch: from now on only the times decide.
            m_fd.reset();
            m_rule.lostTrack(now);
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            handle(event->mask, event->len > 0, now);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool ExportWatch::mayRemove(WatchClock::time_point now) {
    processPendingEvents(now);
    if (!m_rule.due(now)) {
        return false;
    }
    if (!m_rule.state().gone && anyFileOpenIn(m_directory)) {
        // Without a watch no close will be seen: look again a quiet period on.
        if (m_fd.valid()) {
            m_rule.foundOpen();
        } else {
            m_rule.lostTrack(now);
        }
        return false;
    }
    return true;
}

// Any file in the directory counts, not only export.txt: a viewer that saves
// under a temporary name and renames, or keeps a swap file open beside it, is
// still at work there. The directory's own opens (a listing) do not count.
void ExportWatch::handle(std::uint32_t mask, bool named, WatchClock::time_point now) {
    if (mask & IN_Q_OVERFLOW) {
        m_rule.lostTrack(now);
    } else if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
        m_rule.gone();
    } else if (!named) {
        return;
    } else if (mask & (IN_OPEN | IN_CLOSE)) {
        m_rule.touched(now);
    }
}

} // namespace kalivor::platform
