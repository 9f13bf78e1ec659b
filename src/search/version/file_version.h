#pragma once

#include "sqlite/database.h"

#include <cstdint>
#include <optional>
#include <string>

// One version of one directory file, the one value that every reader of
// the file proves before it trusts what it reads: the search's snapshot,
// the split's part connections, the side index's currency check and each
// read of the index's build.
namespace kalivor::search {

// A file as the system names it, whatever path leads to it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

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

    FileIdentity identity() const noexcept { return {device, inode}; }
};

// What the system alone tells of the file `name` names now (links
// followed): the stamp but for the change counter, left 0. Nullopt when it
// is gone.
std::optional<FileStamp> stampOfName(const std::string& name) noexcept;
// The same of the file open as `fd`.
std::optional<FileStamp> stampOfOpenFile(int fd) noexcept;

// The version of the file one connection reads, made only by the proof
// under that connection's read transaction.
class FileVersion {
public:
    // The version `db` reads, proven while its read transaction holds the
    // shared lock, so no writer through the engine can commit until it
    // ends: `name` leads now to the file the engine has open, that file is
    // still where the engine found it, it is the file `openedAs` named
    // before the connection opened, and the counter is read through the
    // open file itself. Nullopt when any of it cannot be shown.
    static std::optional<FileVersion> proveUnderLock(const std::string& name,
                                                     const sqlite::Database& db,
                                                     const FileIdentity& openedAs) noexcept;

    const FileStamp& stamp() const noexcept { return m_stamp; }
    FileIdentity identity() const noexcept { return m_stamp.identity(); }
    bool operator==(const FileVersion&) const = default;

private:
    explicit FileVersion(const FileStamp& stamp) : m_stamp(stamp) {}

    FileStamp m_stamp;
};

} // namespace kalivor::search
