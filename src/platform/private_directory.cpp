#include "platform/private_directory.h"

#include "platform/io_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kalivor::platform {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Unlinks every entry of the open directory `fd` (not descending).
void unlinkEntries(int fd) noexcept {
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        return;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return;
    }
    ::rewinddir(dir.get());
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    for (const std::string& name : names) {
        ::unlinkat(fd, name.c_str(), 0);
    }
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
    return PrivateDirectory(std::move(path), std::move(fd));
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
    unlinkEntries(m_fd.get());
    m_fd.reset();
    ::rmdir(m_path.c_str());
    m_path.clear();
}

} // namespace kalivor::platform
