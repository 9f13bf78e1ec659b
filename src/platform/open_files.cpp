#include "platform/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace kalivor::platform {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

bool isNumber(const char* name) {
    return *name != '\0' && std::strspn(name, "0123456789") == std::strlen(name);
}

// Whether a descriptor's target lies under `prefix` (the directory and a
// slash), or is the directory itself when that counts.
struct Inside {
    std::string_view prefix;
    bool itselfCounts = false; // and then this process's own descriptors do not

    bool holds(std::string_view target) const {
        return target.starts_with(prefix) ||
               (itselfCounts && target == prefix.substr(0, prefix.size() - 1));
    }
};

// Each entry of /proc/PID/fd read as the path it points to.
bool anyDescriptorIn(int procFd, const char* pid, const Inside& inside) {
    const std::string fdDirectory = std::string(pid) + "/fd";
    const int fd = ::openat(procFd, fdDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false; // gone, or another user's
    }
    const Directory descriptors(::fdopendir(fd));
    if (!descriptors) {
        ::close(fd);
        return false;
    }
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(descriptors.get())) {
        if (!isNumber(entry->d_name)) {
            continue;
        }
        const ssize_t length = ::readlinkat(fd, entry->d_name, target, sizeof target);
        if (length > 0 &&
            inside.holds(std::string_view(target, static_cast<std::size_t>(length)))) {
            return true;
        }
    }
    return false;
}

bool anyDescriptorInside(const std::string& directory, bool itselfCounts) {
    // The descriptors' targets are real paths: so must the prefix be.
    char real[PATH_MAX];
    if (::realpath(directory.c_str(), real) == nullptr) {
        return false; // gone: nothing can be open in it any more
    }
    const Directory processes(::opendir("/proc"));
    if (!processes) {
        return false;
    }
    const std::string prefix = std::string(real) + "/";
    const Inside inside{prefix, itselfCounts};
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(processes.get())) {
        if (itselfCounts && self == entry->d_name) {
            continue;
        }
        if (isNumber(entry->d_name) &&
            anyDescriptorIn(::dirfd(processes.get()), entry->d_name, inside)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool anyFileOpenIn(const std::string& directory) {
    return anyDescriptorInside(directory, false);
}

bool anythingOpenIn(const std::string& directory) {
    return anyDescriptorInside(directory, true);
}

} // namespace kalivor::platform
