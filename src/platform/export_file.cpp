#include "platform/export_file.h"

#include "platform/io_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kalivor::platform {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw inOutError(errno);
        }
        if (written == 0) {
            throw diskFullError();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

ExportFile ExportFile::write(std::string_view bytes) {
    ExportFile file(PrivateDirectory::create());
    // Exclusive and never through a link: only a file made here is written.
    UniqueFd fd(::openat(file.m_directory.fd(), kName,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        throw creationError(errno);
    }
    writeAll(fd.get(), bytes);
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd.release()) != 0 && errno != EINTR) {
        throw inOutError(errno);
    }
    return file;
}

} // namespace kalivor::platform
