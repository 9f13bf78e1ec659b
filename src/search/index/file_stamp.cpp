/*
 * Makes file stamps from stat alone, or, under a read transaction, with SQLite's change counter
 * added. stampUnderLock starts from stampOfName, checks that the name still leads to the open
 * file, and only then fills in the counter. Any step that fails yields nullopt, not a partial
 * stamp.
 */
#include "search/index/file_stamp.h"

#include <sys/stat.h>

namespace kalivor::search::index {
namespace {

constexpr int kChangeCounterOffset = 24;

std::int64_t nanoseconds(const timespec& time) {
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2,000,000,005.
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::optional<std::uint32_t> changeCounter(sqlite::Database& db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods) {
        return std::nullopt;
    }
    unsigned char bytes[4] = {};
    // Read through the engine's own handle: closing a second descriptor would drop this process's
    // POSIX locks on the file. A file too short for these bytes gives an error, hence nullopt.
    if (file->pMethods->xRead(file, bytes, sizeof bytes, kChangeCounterOffset) != SQLITE_OK) {
        return std::nullopt;
    }
    // Stored big-endian: bytes 0, 0, 1, 2 give 258.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

} // namespace

std::optional<FileStamp> stampOfName(const std::string& name) noexcept {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileStamp{static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size),
                     nanoseconds(status.st_mtim),
                     nanoseconds(status.st_ctim),
                     0};
}

std::optional<FileStamp> stampUnderLock(const std::string& name, sqlite::Database& db) noexcept {
    if (!db.holdsReadTransaction()) {
        return std::nullopt;
    }
    std::optional<FileStamp> stamp = stampOfName(name);
    if (!stamp) {
        return std::nullopt;
    }
    // Asked after the name was looked at: the name still leads to the file
    // the engine has open, not to one renamed over it.
    if (db.openFileMoved()) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> counter = changeCounter(db);
    if (!counter) {
        return std::nullopt;
    }
    stamp->changeCounter = *counter;
    return stamp;
}

} // namespace kalivor::search::index
