#pragma once

#include "sqlite/database.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kalivor::search::index {

// What tells one version of one directory file from every other: the file
// as the system names it, its size and times to the nanosecond, and the
// engine's file change counter (header bytes 24..27), which every commit
// in rollback-journal mode raises.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint32_t changeCounter = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file that `db` reads, taken while its read transaction
// holds the shared lock, so no writer can commit until it ends: `name`
// names the engine's open file, and the counter is read through that open
// file. Nullopt when any of it cannot be shown.
std::optional<FileStamp> stampUnderLock(const std::string& name, sqlite::Database& db) noexcept;

// What the system alone tells of the file `name` names now: the stamp but
// for the change counter, left 0. Nullopt when it is gone.
std::optional<FileStamp> stampOfName(const std::string& name) noexcept;

} // namespace kalivor::search::index
