/*
 * Boils the events on an export's directory down to one moment from which it may go. The calls
 * that report events only change the state; removalTime() works the moment out afresh from it each
 * time, and due() compares that with the caller's clock.
 */
#include "platform/removal_rule.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kalivor::platform {
namespace {

// A positive number of milliseconds from `name`, or `otherwise`.
std::chrono::milliseconds millisecondsFrom(const char* name, std::chrono::milliseconds otherwise) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return otherwise;
    }
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole text must be one number above zero: "500ms" stops early and gives the default, as
    // do "0" and an overflow.
    if (error != std::errc() || stop != end || value <= 0) {
        return otherwise;
    }
    return std::chrono::milliseconds(value);
}

} // namespace

RemovalTimes RemovalTimes::fromEnvironment() {
    return {millisecondsFrom("KALIVOR_EXPORT_QUIET_MS", kQuietPeriod),
            millisecondsFrom("KALIVOR_EXPORT_BOUND_MS", kUnopenedBound)};
}

void RemovalRule::touched(WatchClock::time_point now) {
    m_state.everOpened = true;
    m_state.heldOpen = false;
    m_state.since = now;
}

void RemovalRule::foundOpen() {
    m_state.everOpened = true;
    m_state.heldOpen = true;
}

std::optional<WatchClock::time_point> RemovalRule::removalTime() const {
    if (m_state.gone) {
        // Earlier than any clock reading, so due() holds at once, even with heldOpen still set.
        return WatchClock::time_point::min();
    }
    if (m_state.heldOpen) {
        return std::nullopt;
    }
    return m_state.since + (m_state.everOpened ? m_times.quietPeriod : m_times.unopenedBound);
}

bool RemovalRule::due(WatchClock::time_point now) const {
    const std::optional<WatchClock::time_point> time = removalTime();
    return time && now >= *time;
}

} // namespace kalivor::platform
