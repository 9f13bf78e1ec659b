#include "search/index/index_store.h"

#include "errors/errors.h"
#include "search/index/index_shard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kalivor::search::index {
namespace {

constexpr const char* kTemporaryMark = ".building-";
constexpr const char* kLockName = "build.lock";

[[noreturn]] void throwSystem(const std::string& what, int error) {
    throw Error(what + ": " + std::strerror(error));
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

void syncPath(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwSystem("open " + path.string(), errno);
    }
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0) {
        throwSystem("fsync " + path.string(), error);
    }
}

void removeTree(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool isTemporary(const fs::path& folder) {
    return folder.filename().string().find(kTemporaryMark) != std::string::npos;
}

// Whether the file an index was built from is still there as it was.
bool sourceUnchanged(const fs::path& folder) {
    try {
        sqlite::Database db(shardFile(folder, 0).string(), SQLITE_OPEN_READONLY);
        const std::optional<ShardHeader> header = readShardHeader(db);
        if (!header) {
            return false;
        }
        std::optional<FileStamp> now = stampOfName(header->path);
        if (!now) {
            return false;
        }
        now->changeCounter = header->stamp.changeCounter; // the system's part alone
        return *now == header->stamp;
    } catch (...) {
        return false;
    }
}

} // namespace

fs::path indexFolder(const fs::path& cache, const FileStamp& stamp) {
    return cache / (hex(stamp.device) + "-" + hex(stamp.inode));
}

std::optional<fs::path> indexFolderOfName(const fs::path& cache, const std::string& name) {
    const std::optional<FileStamp> stamp = stampOfName(name);
    return stamp ? std::optional(indexFolder(cache, *stamp)) : std::nullopt;
}

fs::path shardFile(const fs::path& folder, int k) {
    return folder / ("shard-" + std::to_string(k) + ".db");
}

void makeCacheFolder(const fs::path& cache) {
    std::error_code error;
    fs::create_directories(cache, error);
    if (error) {
        throw Error("create " + cache.string() + ": " + error.message());
    }
    if (::chmod(cache.c_str(), 0700) != 0) {
        throwSystem("chmod " + cache.string(), errno);
    }
}

std::optional<BuildLock> BuildLock::tryTake(const fs::path& cache) {
    const fs::path file = cache / kLockName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throwSystem("open " + file.string(), errno);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        throwSystem("flock " + file.string(), error);
    }
    return BuildLock(fd);
}

BuildLock::BuildLock(BuildLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

BuildLock::~BuildLock() {
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock
    }
}

TemporaryFolder::TemporaryFolder(const fs::path& folder) {
    std::random_device random;
    m_path = folder;
    m_path += std::string(kTemporaryMark) + hex(random()) + hex(random());
    if (::mkdir(m_path.c_str(), 0700) != 0) {
        throwSystem("mkdir " + m_path.string(), errno);
    }
}

TemporaryFolder::~TemporaryFolder() {
    if (!m_published) {
        removeTree(m_path);
    }
}

void TemporaryFolder::publish(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(m_path)) {
        syncPath(entry.path());
    }
    syncPath(m_path);
    // The index there is for another version: out of the way first, so the
    // rename below never meets a folder that is not empty.
    if (fs::exists(folder)) {
        const TemporaryFolder old(folder);
        if (::rename(folder.c_str(), old.path().c_str()) != 0) {
            throwSystem("rename " + folder.string(), errno);
        }
    }
    if (::rename(m_path.c_str(), folder.c_str()) != 0) {
        throwSystem("rename " + m_path.string(), errno);
    }
    m_published = true;
    syncPath(folder.parent_path());
}

std::int64_t folderSize(const fs::path& folder) noexcept {
    std::int64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        const std::uintmax_t size = it->file_size(sizeError);
        if (!sizeError) {
            total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

std::int64_t freeSpace(const fs::path& folder) noexcept {
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

namespace {

// shard-<N>.db, with the engine's -journal, -wal or -shm, or the manifest.
bool isIndexFileName(const std::string& name) {
    if (name == "kalivor-index" || name == "manifest" || name == "manifest.tmp") {
        return true;
    }
    constexpr std::string_view prefix = "shard-";
    if (name.rfind(prefix, 0) != 0) {
        return false;
    }
    const std::size_t digits = name.find_first_not_of("0123456789", prefix.size());
    if (digits == prefix.size() || digits == std::string::npos) {
        return false;
    }
    const std::string rest = name.substr(digits);
    return rest == ".db" || rest == ".db-journal" || rest == ".db-wal" || rest == ".db-shm";
}

} // namespace

void removeIndexFolder(const fs::path& folder) noexcept {
    try {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (isIndexFileName(it->path().filename().string())) {
                files.push_back(it->path());
            }
        }
        for (const fs::path& file : files) {
            ::unlink(file.c_str()); // a link itself, never what it leads to
        }
        ::rmdir(folder.c_str());
    } catch (...) {
        // What cannot be removed now is left for the tidy-up.
    }
}

void markUsed(const fs::path& folder) noexcept {
    ::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
}

void tidyCache(const fs::path& cache) noexcept {
    try {
        std::vector<std::pair<fs::file_time_type, fs::path>> kept;
        for (const fs::directory_entry& entry : fs::directory_iterator(cache)) {
            if (!entry.is_directory()) {
                continue;
            }
            if (isTemporary(entry.path()) || !sourceUnchanged(entry.path())) {
                removeTree(entry.path());
            } else {
                kept.emplace_back(entry.last_write_time(), entry.path());
            }
        }
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.first > b.first; // the most recently used first
        });
        for (std::size_t k = kKeptIndexes; k < kept.size(); ++k) {
            removeTree(kept[k].second);
        }
    } catch (...) {
        // What cannot be looked at is left for the next build.
    }
}

} // namespace kalivor::search::index
