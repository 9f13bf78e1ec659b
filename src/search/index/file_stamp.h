#pragma once

#include "search/version/file_version.h"

#include <optional>
#include <string>

// The index records the file's version by its stamp.
namespace kalivor::search::index {

using search::FileStamp;
using search::stampOfName;
using search::stampOfOpenFile;

// The stamp of the file that `db` reads, proven under its read transaction
// (FileVersion::proveUnderLock) with the name looked at once.
inline std::optional<FileStamp> stampUnderLock(const std::string& name,
                                               sqlite::Database& db) noexcept {
    const std::optional<FileStamp> named = stampOfName(name);
    if (!named) {
        return std::nullopt;
    }
    const std::optional<FileVersion> version =
        FileVersion::proveUnderLock(name, db, named->identity());
    return version ? std::optional(version->stamp()) : std::nullopt;
}

} // namespace kalivor::search::index
