#pragma once

#include <chrono>
#include <optional>

namespace kalivor::platform {

using WatchClock = std::chrono::steady_clock;

// How long an export waits for its viewer.
struct RemovalTimes {
    // After the last open or close, so long without a new one: a viewer that
    // peeks at the type first and reads later, or reloads, finds the file
    // again.
    static constexpr std::chrono::milliseconds kQuietPeriod = std::chrono::seconds(10);
    // A file that no viewer ever opens.
    static constexpr std::chrono::milliseconds kUnopenedBound = std::chrono::seconds(60);

    std::chrono::milliseconds quietPeriod = kQuietPeriod;
    std::chrono::milliseconds unopenedBound = kUnopenedBound;

    // The times above, each shortened by the environment when it names a
    // number of milliseconds: KALIVOR_EXPORT_QUIET_MS, KALIVOR_EXPORT_BOUND_MS
    // (for tests that run the program itself).
    static RemovalTimes fromEnvironment();
};

// When an export may be removed: never while a process has a file in its
// directory open; after the last open or close, once the quiet period has
// passed with no new one; a file never opened at the bound. Every rule of the
// removal is here, for the helper that watches from Save on.
//
// The watch's events tell when something happened, not what is open: the
// system merges identical events that come in a row, so counting opens and
// closes can go wrong either way. Whether a file is open is asked of the
// system when the removal time comes (foundOpen()); after that only a new
// event sets a removal time again.
class RemovalRule {
public:
    // What is handed on to the process that takes the watch over.
    struct State {
        bool everOpened = false;
        bool heldOpen = false;
        // The hand-off when nothing has been opened yet, else the last event.
        WatchClock::time_point since;
        bool gone = false;
    };

    RemovalRule(RemovalTimes times, WatchClock::time_point start)
        : m_times(times), m_state{false, false, start, false} {}
    RemovalRule(RemovalTimes times, State state) : m_times(times), m_state(state) {}

    // A file in the directory was opened or closed.
    void touched(WatchClock::time_point now);
    // Some events may be lost: as if one had come now.
    void lostTrack(WatchClock::time_point now) { touched(now); }
    // A process holds a file open: no removal until the next event.
    void foundOpen();
    // The directory has gone: there is nothing left to keep.
    void gone() { m_state.gone = true; }

    // When the file may go (once nothing holds it open); none while it is
    // known to be open.
    std::optional<WatchClock::time_point> removalTime() const;
    bool due(WatchClock::time_point now) const;

    const State& state() const { return m_state; }
    const RemovalTimes& times() const { return m_times; }

private:
    RemovalTimes m_times;
    State m_state;
};

} // namespace kalivor::platform
