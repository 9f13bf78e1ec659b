/*
 * Looks for the helper executable in fixed places relative to a program's path, and gives an empty
 * string when neither holds a regular file that this process may execute.
 */
#include "platform/watch_helper.h"

#include <unistd.h>

#include <system_error>

namespace kalivor::platform {

std::string watchHelperFor(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    const fs::path folder = program.parent_path();
    // KALIVOR_HELPER_FOLDER: the install folder of helpers as seen from that
    // of programs (../lib/kalivor).
    for (const fs::path& candidate :
         {folder / KALIVOR_HELPER_FOLDER / kWatchHelperName, folder / kWatchHelperName}) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal().string();
        }
    }
    return {};
}

std::string watchHelper() {
    std::error_code error;
    // A failed read is reported through `error`, so that is checked before any folder is derived
    // from the path.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : watchHelperFor(program);
}

} // namespace kalivor::platform
