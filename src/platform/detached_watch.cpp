#include "platform/detached_watch.h"

#include "platform/watch_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kalivor::platform {
namespace {

// The helper finds the hand-offs' descriptors from here on, in order.
constexpr int kFirstHandedFd = STDERR_FILENO + 1;

// A posix_spawn settings object, set up and destroyed with its own calls.
template <typename T, int (*kInit)(T*), int (*kDestroy)(T*)> class SpawnSettings {
public:
    SpawnSettings() { kInit(&m_settings); }
    ~SpawnSettings() { kDestroy(&m_settings); }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    T* get() { return &m_settings; }

private:
    T m_settings;
};

using SpawnActions = SpawnSettings<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                   posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnSettings<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Puts `sources` at kFirstHandedFd onwards in the helper and closes every
// other descriptor of this process there. The sources go first to numbers
// above all of them, so that no source is overwritten before it is copied
// (one may even be 0, 1 or 2 when this process started without them).
bool handOnDescriptors(SpawnActions& actions, const std::vector<int>& sources) {
    const int count = static_cast<int>(sources.size());
    const int parked =
        std::max(*std::max_element(sources.begin(), sources.end()), kFirstHandedFd + count) + 1;
    for (int i = 0; i < count; ++i) {
        if (::posix_spawn_file_actions_adddup2(actions.get(), sources[i], parked + i) != 0) {
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (::posix_spawn_file_actions_adddup2(actions.get(), parked + i, kFirstHandedFd + i) !=
            0) {
            return false;
        }
    }
    const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (::posix_spawn_file_actions_addopen(actions.get(), standard, "/dev/null",
                                               modes[standard], 0) != 0) {
            return false;
        }
    }
    return ::posix_spawn_file_actions_addclosefrom_np(actions.get(), kFirstHandedFd + count) == 0 &&
           ::posix_spawn_file_actions_addchdir_np(actions.get(), "/") == 0;
}

// A session of its own, the default action for every signal, none blocked:
// nothing of the window's handling reaches it, no terminal's hang-up ends it.
bool detach(SpawnAttributes& attributes) {
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    return ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                            POSIX_SPAWN_SETSIGMASK) == 0 &&
           ::posix_spawnattr_setsigdefault(attributes.get(), &all) == 0 &&
           ::posix_spawnattr_setsigmask(attributes.get(), &none) == 0;
}

// The command and the descriptors it names, as the helper will number them.
WatchCommand commandFor(std::span<const ViewerHandoff* const> handoffs, RemovalTimes times,
                        std::vector<int>& sources) {
    WatchCommand command{times, {}};
    for (const ViewerHandoff* handoff : handoffs) {
        WatchCommand::Export item;
        if (handoff->fd() >= 0) {
            item.inotifyFd = kFirstHandedFd + static_cast<int>(sources.size());
            sources.push_back(handoff->fd());
        }
        item.directoryFd = kFirstHandedFd + static_cast<int>(sources.size());
        sources.push_back(handoff->file().directory().fd());
        item.directory = handoff->file().directory().path();
        item.state = handoff->watch().rule().state();
        command.exports.push_back(std::move(item));
    }
    return command;
}

// Starts the helper and waits for its first process, which ends as soon as
// the watching one runs (so nobody has to wait for that): exit code 0 then.
bool runHelper(const std::string& helper, const std::vector<std::string>& arguments,
               SpawnActions& actions, SpawnAttributes& attributes) {
    std::vector<char*> argv{const_cast<char*>(helper.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, helper.c_str(), actions.get(), attributes.get(), argv.data(),
                      environment) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool startWatchHelper(std::span<const ViewerHandoff* const> handoffs, const std::string& helper,
                      RemovalTimes times) {
    if (handoffs.empty() || helper.empty()) {
        return false;
    }
    std::vector<int> sources;
    const WatchCommand command = commandFor(handoffs, times, sources);
    SpawnActions actions;
    SpawnAttributes attributes;
    return handOnDescriptors(actions, sources) && detach(attributes) &&
           runHelper(helper, command.arguments(), actions, attributes);
}

} // namespace kalivor::platform
