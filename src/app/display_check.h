#pragma once

#include <QtGlobal>

#include <string>

namespace kalivor::app {

// What decides whether Qt can open a display.
struct DisplaySettings {
    std::string platform;          // QT_QPA_PLATFORM: plugin names separated by ";"
    std::string x11Display;        // DISPLAY
    std::string waylandDisplay;    // WAYLAND_DISPLAY
    bool platformArgument = false; // "-platform" on the command line
};

DisplaySettings displaySettingsOfProcess(int argc, char** argv);

// Why no display can be opened, or empty when one may be. Qt ends the process
// with an abort when no platform plugin starts, so this is asked first; a
// plugin that is not a desktop one (offscreen, vnc, ...) is trusted.
std::string displayProblem(const DisplaySettings& settings);

// While it lives, a fatal message from Qt (no platform plugin could start, for
// a display that is named but cannot be reached) ends the process with exit
// code 1 and a clear message instead of an abort.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

    // The display is open: Qt's own handling of messages is back.
    void release() noexcept;

private:
    QtMessageHandler m_previous;
    bool m_active = true;
};

} // namespace kalivor::app
