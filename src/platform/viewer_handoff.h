#pragma once

#include "platform/export_file.h"
#include "platform/export_watch.h"
#include "platform/text_viewer.h"

#include <string_view>

namespace kalivor::platform {

// One Save handed to the viewer: the file and the watch on it. Destroying it
// removes the file and its directory.
class ViewerHandoff {
public:
    ViewerHandoff(ExportFile file, RemovalTimes times)
        : m_file(std::move(file)), m_watch(m_file.directory(), times) {}
    // A hand-off that another process has kept until now.
    ViewerHandoff(ExportFile file, ExportWatch watch)
        : m_file(std::move(file)), m_watch(std::move(watch)) {}

    const ExportFile& file() const { return m_file; }
    const ExportWatch& watch() const { return m_watch; }
    int fd() const { return m_watch.fd(); }

    void processPendingEvents(WatchClock::time_point now = WatchClock::now()) {
        m_watch.processPendingEvents(now);
    }
    std::optional<WatchClock::time_point> removalTime() const { return m_watch.removalTime(); }
    bool mayRemove(WatchClock::time_point now = WatchClock::now()) {
        return m_watch.mayRemove(now);
    }

    // Another process keeps the watch and removes the file.
    void abandon() noexcept { m_file.abandon(); }
    // The file alone, without its watch.
    ExportFile takeFile() && { return std::move(m_file); }

private:
    ExportFile m_file;
    ExportWatch m_watch;
};

// Writes `bytes` as export.txt in a new private directory, watches it and
// starts the viewer on it. Throws kalivor::InOutError when the file cannot be
// written (no viewer is started), and the viewer's kalivor::Error when it
// cannot start; either way nothing is left behind.
ViewerHandoff handOffToViewer(std::string_view bytes, TextViewer& viewer, RemovalTimes times = {});

} // namespace kalivor::platform
