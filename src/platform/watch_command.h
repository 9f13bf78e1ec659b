#pragma once

#include "platform/removal_rule.h"

#include <span>
#include <string>
#include <vector>

namespace kalivor::platform {

// What the window hands to the helper that keeps watching from Save on, as its
// command line: the times, then for each export its inherited descriptors
// (the inotify watch, the directory open), its directory and the state its
// removal rule has reached. The window writes it, the helper reads it.
struct WatchCommand {
    struct Export {
        int inotifyFd = -1; // -1: the system gave no watch, only the times decide
        int directoryFd = -1;
        std::string directory;
        RemovalRule::State state;
    };

    RemovalTimes times;
    std::vector<Export> exports;

    std::vector<std::string> arguments() const;
    // Throws kalivor::Error naming the first argument it cannot read.
    static WatchCommand parse(std::span<const char* const> arguments);
};

} // namespace kalivor::platform
