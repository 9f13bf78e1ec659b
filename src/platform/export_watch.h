#pragma once

#include "platform/private_directory.h"
#include "platform/removal_rule.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kalivor::platform {

// Watches who opens and closes the files in an export's directory (inotify)
// and keeps the removal rule up to date with it.
class ExportWatch {
public:
    // Set after the file is written and before the viewer starts: the
    // writing is not seen, the viewer's first open is. Without a watch (the
    // system refused one) fd() is -1 and no open is ever seen; the bound
    // removes the file then.
    ExportWatch(const PrivateDirectory& directory, RemovalTimes times,
                WatchClock::time_point start = WatchClock::now());
    // Takes over a watch another process has kept until now, in the state
    // it has reached.
    ExportWatch(const PrivateDirectory& directory, UniqueFd inotify, RemovalRule rule);

    // The inotify descriptor to wait on for readability; -1 without a watch.
    int fd() const { return m_fd.get(); }
    const RemovalRule& rule() const { return m_rule; }

    // Takes the events that are pending, without blocking.
    void processPendingEvents(WatchClock::time_point now = WatchClock::now());

    // When the rule lets the file go next; none while it is open.
    std::optional<WatchClock::time_point> removalTime() const { return m_rule.removalTime(); }
    // Whether the file may go now: the rule says so and no process is found
    // holding it open (else it waits for the next close).
    bool mayRemove(WatchClock::time_point now = WatchClock::now());

private:
    void handle(std::uint32_t mask, bool named, WatchClock::time_point now);

    std::string m_directory;
    UniqueFd m_fd;
    RemovalRule m_rule;
};

} // namespace kalivor::platform
