/*
 * Judges from the environment and the arguments whether Qt has a display to open, then covers the
 * moment when Qt tries. displayProblem answers for what the variables show; a display that is
 * named but does not respond is left to PlatformStartGuard. The guard swaps in a message handler
 * that ends the process on a fatal message and passes the others to the handler kept in
 * forwardedHandler(). It has to be constructed before the application object and released after
 * it.
 */
#include "app/display_check.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kalivor::app {

namespace {

// An unset variable and an empty one give the same result, so the checks below need only empty().
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool pluginCanStart(std::string_view plugin, const DisplaySettings& settings) {
    // Matching the prefix also covers longer names such as "wayland-egl" and options after a
    // colon.
    if (plugin.starts_with("xcb")) {
        return !settings.x11Display.empty();
    }
    if (plugin.starts_with("wayland")) {
        return !settings.waylandDisplay.empty();
    }
    // An empty entry, as between the two semicolons of "a;;b", starts nothing.
    return !plugin.empty();
}

// Qt takes the handler as a bare function, so what it forwards to lives here.
// Only the outermost guard sets it: a nested guard finds the startup handler
// already installed and must not make it forward to itself.
QtMessageHandler& forwardedHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type != QtFatalMsg) {
        forwardedHandler()(type, context, message);
        return;
    }
    // Returning from a fatal message would let Qt abort. _Exit also skips static destructors and
    // exit handlers, which should not run over a half-built application; it need not flush
    // streams, hence the explicit flush.
    std::fprintf(stderr, "%s\nkalivor: cannot open a display; the program ends.\n",
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void defaultMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

} // namespace

DisplaySettings displaySettingsOfProcess(int argc, char** argv) {
    DisplaySettings settings{environment("QT_QPA_PLATFORM"), environment("DISPLAY"),
                             environment("WAYLAND_DISPLAY")};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            settings.platformArgument = true;
        }
    }
    return settings;
}

std::string displayProblem(const DisplaySettings& settings) {
    if (settings.platformArgument) {
        // The option takes precedence over QT_QPA_PLATFORM, so the variables settle nothing here.
        return {};
    }
    if (settings.platform.empty()) {
        if (!settings.x11Display.empty() || !settings.waylandDisplay.empty()) {
            return {};
        }
        return "kalivor: no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set "
               "(QT_QPA_PLATFORM=offscreen runs without one)";
    }
    std::string_view plugins = settings.platform;
    while (!plugins.empty()) {
        const size_t end = plugins.find(';');
        // One plugin that can start is enough. For "wayland;xcb" with only DISPLAY set, "wayland"
        // is refused, the rest "xcb" passes, and the result is empty.
        if (pluginCanStart(plugins.substr(0, end), settings)) {
            return {};
        }
        plugins = end == std::string_view::npos ? std::string_view() : plugins.substr(end + 1);
    }
    return "kalivor: no display to open for QT_QPA_PLATFORM=" + settings.platform +
           ": DISPLAY or WAYLAND_DISPLAY is not set";
}

PlatformStartGuard::PlatformStartGuard()
    : m_previous(qInstallMessageHandler(startupMessageHandler)) {
    // The initializer has already installed the startup handler. A null previous handler cannot be
    // called, so defaultMessageHandler does the forwarding for it, while release() still hands the
    // null back to Qt.
    if (m_previous != startupMessageHandler) {
        forwardedHandler() = m_previous != nullptr ? m_previous : defaultMessageHandler;
    }
}

PlatformStartGuard::~PlatformStartGuard() {
    release();
}

void PlatformStartGuard::release() noexcept {
    // Restores once only: after an explicit release the destructor must not undo a handler
    // installed since.
    if (m_active) {
        qInstallMessageHandler(m_previous);
        m_active = false;
    }
}

} // namespace kalivor::app
