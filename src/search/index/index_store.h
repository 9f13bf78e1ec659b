#pragma once

#include "search/index/file_stamp.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The side indexes in the user's cache: one folder a directory file, named
// after the file's device and inode, holding the index's shard files; a
// build writes a folder under a temporary name and renames it when complete.
namespace kalivor::search::index {

namespace fs = std::filesystem;

// At most this many indexes are kept, the most recently used.
inline constexpr std::size_t kKeptIndexes = 3;

// The folder of the index of the file with this stamp's device and inode.
fs::path indexFolder(const fs::path& cache, const FileStamp& stamp);
// The same for a file as the system names it now; nullopt when it is gone.
std::optional<fs::path> indexFolderOfName(const fs::path& cache, const std::string& name);
// Shard `k` of an index folder.
fs::path shardFile(const fs::path& folder, int k);

// Creates the cache folder, readable by its owner alone. Throws Error.
void makeCacheFolder(const fs::path& cache);

// The one build at a time in a cache, across processes: an advisory lock on
// a file of the cache folder, released with the object.
class BuildLock {
public:
    // Nullopt when another build holds it. Throws Error.
    static std::optional<BuildLock> tryTake(const fs::path& cache);
    BuildLock(BuildLock&& other) noexcept;
    BuildLock& operator=(BuildLock&&) = delete;
    BuildLock(const BuildLock&) = delete;
    BuildLock& operator=(const BuildLock&) = delete;
    ~BuildLock();

private:
    explicit BuildLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// A folder being written, removed with all it holds unless published.
class TemporaryFolder {
public:
    // Creates a new folder for the index `folder` will hold. Throws Error.
    explicit TemporaryFolder(const fs::path& folder);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const fs::path& path() const { return m_path; }
    // Makes the folder's files durable and renames it to `folder`, in
    // place of the index there. Throws Error.
    void publish(const fs::path& folder);

private:
    fs::path m_path;
    bool m_published = false;
};

// The bytes the files under `folder` take; 0 when it is gone.
std::int64_t folderSize(const fs::path& folder) noexcept;
// The bytes free for an unprivileged user where `folder` is; 0 if unknown.
std::int64_t freeSpace(const fs::path& folder) noexcept;

// Removes the index in `folder`: the files of an index, by name, then the
// folder, which stays should it hold anything else.
void removeIndexFolder(const fs::path& folder) noexcept;

// Marks an index as just used, for kKeptIndexes.
void markUsed(const fs::path& folder) noexcept;

// Run under the build lock: removes the folders of builds that never
// ended, the indexes whose file is gone or has changed, and all but the
// kKeptIndexes most recently used.
void tidyCache(const fs::path& cache) noexcept;

} // namespace kalivor::search::index
