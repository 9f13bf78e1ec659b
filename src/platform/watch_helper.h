#pragma once

#include <filesystem>
#include <string>

namespace kalivor::platform {

// The helper that keeps watching an export from Save on.
inline constexpr const char* kWatchHelperName = "kalivor-export-watch";

// Where the helper of the program at `program` lies: in the package's private
// folder beside the program's own (installed), else next to the program (the
// build tree); "" when it is in neither.
std::string watchHelperFor(const std::filesystem::path& program);

// The same for this process's own executable.
std::string watchHelper();

} // namespace kalivor::platform
