#pragma once

#include "platform/private_directory.h"

#include <string>
#include <string_view>

namespace kalivor::platform {

// Writes all of `bytes` to `fd`, going on after short writes. Throws
// kalivor::InOutError ("Disk full" when the system takes no more).
void writeAll(int fd, std::string_view bytes);

// export.txt holding the exported bytes, alone in a new private directory;
// file and directory are removed when this is destroyed. A file of that name
// anywhere else, the working directory included, is never touched.
class ExportFile {
public:
    static constexpr const char* kName = "export.txt";

    // Throws kalivor::InOutError when the file cannot be created, written or
    // closed; nothing is left behind then.
    static ExportFile write(std::string_view bytes);
    // The export in a directory that another process made and hands on.
    static ExportFile adopt(PrivateDirectory directory) { return ExportFile(std::move(directory)); }

    const PrivateDirectory& directory() const { return m_directory; }
    const std::string& path() const { return m_path; }

    // The file and its directory are left to another process.
    void abandon() noexcept { m_directory.abandon(); }

private:
    explicit ExportFile(PrivateDirectory directory)
        : m_directory(std::move(directory)), m_path(m_directory.path() + "/" + kName) {}

    PrivateDirectory m_directory;
    std::string m_path;
};

} // namespace kalivor::platform
