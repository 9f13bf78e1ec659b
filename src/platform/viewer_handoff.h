#pragma once

#include "platform/export_file.h"
#include "platform/text_viewer.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <string_view>

namespace kalivor::platform {

// Notices when a process has opened the export file and closed it without
// writing: the viewer then has the text and the file may go.
class ReadWatch {
public:
    // Without a watch (the system refused one) fd() is -1 and the read is
    // never seen; the owner's time bound removes the file then.
    explicit ReadWatch(const ExportFile& file);

    // The inotify descriptor to wait on for readability; -1 without a watch.
    int fd() const { return m_fd.get(); }

    // Takes the events that are pending, without blocking; true once the
    // file has been read (or its directory has gone).
    bool processPendingEvents();
    bool done() const { return m_done; }

private:
    void handle(std::uint32_t mask, std::string_view name);

    UniqueFd m_fd;
    bool m_opened = false;
    bool m_done = false;
};

// One Save handed to the viewer: the file and the watch on it. Destroying it
// removes the file and its directory.
class ViewerHandoff {
public:
    explicit ViewerHandoff(ExportFile file) : m_file(std::move(file)), m_watch(m_file) {}

    const ExportFile& file() const { return m_file; }
    int fd() const { return m_watch.fd(); }
    bool processPendingEvents() { return m_watch.processPendingEvents(); }

    // Neither allocates: a forked child keeps the watch with them.
    void removeFile() noexcept { m_file.remove(); }
    // Another process keeps the watch and removes the file.
    void abandon() noexcept { m_file.abandon(); }

private:
    ExportFile m_file;
    ReadWatch m_watch;
};

// Writes `bytes` as export.txt in a new private directory, watches it and
// starts the viewer on it. Throws kalivor::InOutError when the file cannot be
// written (no viewer is started), and the viewer's kalivor::Error when it
// cannot start; either way nothing is left behind.
ViewerHandoff handOffToViewer(std::string_view bytes, TextViewer& viewer);

} // namespace kalivor::platform
