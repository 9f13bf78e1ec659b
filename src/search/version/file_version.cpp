#include "search/version/file_version.h"

#include <sys/stat.h>

namespace kalivor::search {
namespace {

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

FileStamp stampOf(const struct stat& status) {
    return FileStamp{static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size),
                     nanoseconds(status.st_mtim),
                     nanoseconds(status.st_ctim),
                     0};
}

} // namespace

std::optional<FileStamp> stampOfName(const std::string& name) noexcept {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return stampOf(status);
}

std::optional<FileStamp> stampOfOpenFile(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return stampOf(status);
}

std::optional<FileVersion> FileVersion::proveUnderLock(const std::string& name,
                                                       const sqlite::Database& db,
                                                       const FileIdentity& openedAs) noexcept {
    if (!db.holdsReadTransaction()) {
        return std::nullopt;
    }
    std::optional<FileStamp> stamp = stampOfName(name);
    if (!stamp || stamp->identity() != openedAs) {
        return std::nullopt;
    }
    // Asked after the name was looked at: the engine's open file is still
    // the one at the path it resolved, and that path leads to the file the
    // name names, also when the name is a link turned to another file and
    // back between the open and now.
    if (db.openFileMoved()) {
        return std::nullopt;
    }
    try {
        const std::optional<FileStamp> opened = stampOfName(db.openFileName());
        if (!opened || opened->identity() != openedAs) {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> counter = db.fileChangeCounter();
    if (!counter) {
        return std::nullopt;
    }
    stamp->changeCounter = *counter;
    return FileVersion(*stamp);
}

} // namespace kalivor::search
