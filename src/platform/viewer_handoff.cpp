#include "platform/viewer_handoff.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kalivor::platform {

ReadWatch::ReadWatch(const ExportFile& file) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Set after the file is written and before the viewer starts: the
    // writing is not seen, the viewer's first open is.
    if (m_fd.valid() &&
        ::inotify_add_watch(m_fd.get(), file.directory().path().c_str(),
                            IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
        m_fd.reset();
    }
}

bool ReadWatch::processPendingEvents() {
    alignas(inotify_event) char buffer[4096];
    while (m_fd.valid() && !m_done) {
        const ssize_t length = ::read(m_fd.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break; // EAGAIN: nothing more pending
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            handle(event->mask,
                   std::string_view(event->name, event->len ? std::strlen(event->name) : 0));
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return m_done;
}

void ReadWatch::handle(std::uint32_t mask, std::string_view name) {
    if (mask & IN_IGNORED) {
        m_done = true; // the directory has gone: nothing left to read
        return;
    }
    if (name != ExportFile::kName) {
        return; // the directory itself, or another file
    }
    if (mask & IN_OPEN) {
        m_opened = true;
    }
    // A close after writing is no read: the wait goes on.
    if ((mask & IN_CLOSE_NOWRITE) && m_opened) {
        m_done = true;
    }
}

ViewerHandoff handOffToViewer(std::string_view bytes, TextViewer& viewer) {
    ViewerHandoff handoff(ExportFile::write(bytes));
    viewer.show(handoff.file().path()); // a throw removes the file with the hand-off
    return handoff;
}

} // namespace kalivor::platform
