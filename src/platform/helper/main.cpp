// kalivor-export-watch: keeps the export that a Kalivor window hands on at
// Save until its viewer is done with it, then removes it and ends, whatever
// has become of the window. Started by the window only (see
// platform/detached_watch.h); its arguments are a platform::WatchCommand.
#include "errors/errors.h"
#include "platform/watch_command.h"
#include "platform/watch_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kalivor::platform;

// The codes the window reads; it removes the files itself on any but 0.
constexpr int kWatching = 0;
constexpr int kBadCommand = 2;
constexpr int kCannotWatch = 3;

void requireDirectory(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || !S_ISDIR(held.st_mode) || ::lstat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        throw kalivor::Error("descriptor " + std::to_string(fd) + " is not " + path);
    }
}

void requireInotify(int fd) {
    char target[64];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 ||
        std::string_view(target, static_cast<std::size_t>(length)) != "anon_inode:inotify") {
        throw kalivor::Error("descriptor " + std::to_string(fd) + " is no watch");
    }
}

// Takes the exports over; until the watch runs, they are only held, and any
// failure lets go of them again (the window removes them then).
class TakenOver {
public:
    explicit TakenOver(const WatchCommand& command) {
        for (const WatchCommand::Export& item : command.exports) {
            requireDirectory(item.directoryFd, item.directory);
            if (item.inotifyFd >= 0) {
                requireInotify(item.inotifyFd);
            }
            PrivateDirectory directory =
                PrivateDirectory::adopt(item.directory, UniqueFd(item.directoryFd));
            ExportWatch watch(directory, UniqueFd(item.inotifyFd),
                              RemovalRule(command.times, item.state));
            m_handoffs.emplace_back(ExportFile::adopt(std::move(directory)), std::move(watch));
        }
    }
    TakenOver(const TakenOver&) = delete;
    TakenOver& operator=(const TakenOver&) = delete;
    ~TakenOver() {
        for (ViewerHandoff& handoff : m_handoffs) {
            handoff.abandon();
        }
    }

    std::vector<ViewerHandoff> watch() { return std::move(m_handoffs); }

private:
    std::vector<ViewerHandoff> m_handoffs;
};

} // namespace

int main(int argc, char** argv) {
    // Before the watch's process exists: the window may be told it watches,
    // and the session may end, the moment after the fork.
    holdEndRequests();
    try {
        TakenOver taken(WatchCommand::parse({argv + 1, argv + argc}));
        // The window waits for this process; the watch goes on in a child
        // that nobody has to wait for.
        const pid_t watcher = ::fork();
        if (watcher != 0) {
            return watcher < 0 ? kCannotWatch : kWatching;
        }
        watchUntilAllGone(taken.watch());
        return kWatching;
    } catch (const kalivor::Error&) {
        return kBadCommand;
    }
}
