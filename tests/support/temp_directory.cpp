/*
 * Creates a uniquely named directory and switches the process's working directory, each undone by
 * a destructor. A WorkingDirectory inside a TempDirectory should be declared after it, so that it
 * is left before the removal.
 */
#include "support/temp_directory.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kalivor::fixtures {

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalivor-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    m_path = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory)
    : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

} // namespace kalivor::fixtures
