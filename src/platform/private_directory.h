#pragma once

#include "platform/unique_fd.h"

#include <string>

namespace kalivor::platform {

// $TMPDIR when it is set and not empty, else /tmp. A relative $TMPDIR is
// taken from the working directory of the moment.
std::string userTemporaryDirectory();

// A directory of this process's own, mode 0700, made anew under the user's
// temporary directory; it removes what is in it (the export, and whatever a
// viewer added: files, folders, links as links, never followed) and itself
// when destroyed.
// Its path is the directory's real path (absolute, no symbolic link, no "."
// or "..", no doubled or trailing slash), however $TMPDIR is spelled.
class PrivateDirectory {
public:
    // Throws kalivor::InOutError when the directory cannot be made.
    static PrivateDirectory create();
    // A directory that another process made and hands on, open as `fd`.
    static PrivateDirectory adopt(std::string path, UniqueFd fd) {
        return PrivateDirectory(std::move(path), std::move(fd));
    }

    PrivateDirectory(PrivateDirectory&& other) noexcept = default;
    PrivateDirectory& operator=(PrivateDirectory&& other) noexcept;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory() { remove(); }

    const std::string& path() const { return m_path; }
    // The directory opened, for creating files in it by name alone.
    int fd() const { return m_fd.get(); }

    // Removes what is in it and the directory now.
    void remove() noexcept;
    // Lets go of the directory without removing it: another process has
    // taken it over.
    void abandon() noexcept;

private:
    PrivateDirectory(std::string path, UniqueFd fd)
        : m_path(std::move(path)), m_fd(std::move(fd)) {}

    std::string m_path;
    UniqueFd m_fd;
};

} // namespace kalivor::platform
