#include "platform/private_directory.h"

#include "platform/io_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kalivor::platform {
namespace {

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// How deep the folders that a viewer makes in the directory are followed
// (a backup folder, a folder within it); what lies deeper stays.
constexpr int kDeepestFolder = 8;

// Removes the entry `name` of the open directory `fd` as what it is: a link
// as a link, a folder of the same file system after its entries. Never
// follows a link.
bool removeEntry(int fd, const char* name, dev_t device, int depth) noexcept;

// Removes every entry of the open directory `fd`, without allocating. Each
// pass reads the directory from its start, so an entry that removing made
// the listing skip is seen by the next; the passes end when one removes
// nothing more.
void removeEntries(int fd, dev_t device, int depth) noexcept {
    alignas(dirent64) char buffer[4096];
    for (bool removed = true; removed;) {
        removed = false;
        if (::lseek(fd, 0, SEEK_SET) < 0) {
            return;
        }
        for (ssize_t length; (length = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < length;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                if (!isDotOrDotDot(entry->d_name) &&
                    removeEntry(fd, entry->d_name, device, depth)) {
                    removed = true;
                }
            }
        }
    }
}

bool removeEntry(int fd, const char* name, dev_t device, int depth) noexcept {
    if (::unlinkat(fd, name, 0) == 0) {
        return true;
    }
    if (errno != EISDIR || depth >= kDeepestFolder) {
        return false;
    }
    const UniqueFd folder(
        ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || status.st_dev != device) {
        return false;
    }
    removeEntries(folder.get(), device, depth + 1);
    return ::unlinkat(fd, name, AT_REMOVEDIR) == 0;
}

// The path the system itself gives the open directory `fd`: absolute, with
// no symbolic link, "." or ".." and no doubled or trailing slash, whatever
// spelling of $TMPDIR led to it. The open-file check compares this with the
// descriptors' own targets, which the system spells the same way.
std::string realPathOf(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(length));
}

} // namespace

std::string userTemporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

PrivateDirectory PrivateDirectory::create() {
    std::string path = userTemporaryDirectory() + "/kalivor-XXXXXX";
    if (!::mkdtemp(path.data())) { // mode 0700
        throw creationError(errno);
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        ::rmdir(path.c_str());
        throw creationError(error);
    }
    std::string real = realPathOf(fd.get());
    if (real.empty()) {
        ::rmdir(path.c_str());
        throw creationError(ENOTDIR);
    }
    return PrivateDirectory(std::move(real), std::move(fd));
}

PrivateDirectory& PrivateDirectory::operator=(PrivateDirectory&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::move(other.m_path);
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

void PrivateDirectory::remove() noexcept {
    if (!m_fd.valid()) {
        return;
    }
    struct stat status {};
    if (::fstat(m_fd.get(), &status) == 0) {
        removeEntries(m_fd.get(), status.st_dev, 0);
    }
    m_fd.reset();
    ::rmdir(m_path.c_str());
    m_path.clear();
}

void PrivateDirectory::abandon() noexcept {
    m_fd.reset();
    m_path.clear();
}

} // namespace kalivor::platform
