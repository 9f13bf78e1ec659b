#include "platform/leftover_exports.h"

#include "platform/export_file.h"
#include "platform/open_files.h"
#include "platform/private_directory.h"
#include "platform/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace kalivor::platform {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

// mkdtemp's names: the prefix, then six letters or digits.
bool hasTheProgramsPattern(std::string_view name) {
    constexpr std::string_view prefix = "kalivor-";
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) {
            return false;
        }
    }
    return true;
}

// The entry `name` of `parent` opened as a private directory of this user's,
// holding an export; an invalid descriptor for anything else.
UniqueFd openOwnExportDirectory(int parent, const char* name) {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700) {
        return UniqueFd();
    }
    struct stat exported {};
    if (::fstatat(fd.get(), ExportFile::kName, &exported, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(exported.st_mode)) {
        return UniqueFd(); // no Save's leftover, or one being written now
    }
    return fd;
}

} // namespace

std::vector<std::string> removeLeftoverExports(const std::string& directory) {
    std::vector<std::string> removed;
    const std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(directory.c_str()));
    if (!listing) {
        return removed;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!hasTheProgramsPattern(entry->d_name)) {
            continue;
        }
        UniqueFd fd = openOwnExportDirectory(::dirfd(listing.get()), entry->d_name);
        if (!fd.valid()) {
            continue;
        }
        const std::string path = directory + "/" + entry->d_name;
        if (anythingOpenIn(path)) {
            continue; // its watch, a viewer or a window still has it
        }
        // Named by the path the system gives the descriptor, as it was made.
        std::string real = "/proc/self/fd/" + std::to_string(fd.get());
        char target[4096];
        const ssize_t length = ::readlink(real.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
            continue;
        }
        PrivateDirectory leftover = PrivateDirectory::adopt(
            std::string(target, static_cast<std::size_t>(length)), std::move(fd));
        removed.push_back(leftover.path());
        leftover.remove();
    }
    return removed;
}

} // namespace kalivor::platform
