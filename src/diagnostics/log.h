#pragma once

#include <functional>
#include <string_view>

// What the program says about its own work, for the journal: a failure with
// the engine's codes and message, a fast path given up and why. The Qt-free
// layers write here; the application hands the lines to Qt's logging
// categories. The normal path writes nothing.
namespace kalivor::diagnostics {

// Which part of the program speaks (the category kalivor.search, ...).
enum class Topic { Search, Export, Index };

// Debug: a designed detour such as a fallback. Warning: a failure the user
// was shown, or one that was dropped.
enum class Level { Debug, Warning };

using LogSink = std::function<void(Topic, Level, std::string_view line)>;

// Hands `line` to the installed sink; without one it is dropped. Safe from
// any thread; never throws.
void log(Topic topic, Level level, std::string_view line) noexcept;

// Installs a sink for its lifetime and restores the one before it after.
// Install it before the threads that log start (the program does so in
// main, a test at its start).
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink m_previous;
};

} // namespace kalivor::diagnostics
