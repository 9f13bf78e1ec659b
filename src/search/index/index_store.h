#pragma once

#include "search/index/file_stamp.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The side indexes in the user's cache: one folder a directory file, named
// after the file's device and inode, holding the index's shard files; a
// build writes a folder under a temporary name and renames it when complete.
//
// The cache holds what the user may have put there too. The program uses
// the folder only when it is its own, reads only what the user wrote, and
// removes only what it made: folders of its names holding its mark file,
// and in them only the files it writes, by name, never following a link.
namespace kalivor::search::index {

namespace fs = std::filesystem;

// At most this many indexes are kept, the most recently used.
inline constexpr std::size_t kKeptIndexes = 3;

// The file every folder the program makes in the cache holds from its
// first moment on; a folder without it is not the program's.
inline constexpr const char* kMarkFile = "kalivor-index";

// The folder of the index of the file with this stamp's device and inode.
fs::path indexFolder(const fs::path& cache, const FileStamp& stamp);
// The same for a file as the system names it now; nullopt when it is gone.
std::optional<fs::path> indexFolderOfName(const fs::path& cache, const std::string& name);
// The name of shard `k` in its folder, and the shard in an index folder.
std::string shardName(int k);
fs::path shardFile(const fs::path& folder, int k);

// Why a file or folder found in the cache is not the program's to read or
// to use: null when it is of `type` (S_IFDIR, S_IFREG; a link never is),
// owned by the effective user and writable by no one else.
const char* whyNotOwn(const struct stat& status, mode_t type) noexcept;

// Owns a descriptor of an open file or folder.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The cache folder, open: every change in it is made relative to this
// descriptor, so no link at its place is ever followed.
class CacheFolder {
public:
    enum class Missing { Make, Absent };
    // The folder `cache` when it is the program's own: a real folder, no
    // link, owned by the effective user, writable by no one else. With
    // Missing::Make it is made at mode 0700 when missing. Nullopt when it
    // is missing or not the program's; for the latter one warning line a
    // process names the folder and why.
    static std::optional<CacheFolder> open(const fs::path& cache, Missing missing) noexcept;

    int fd() const noexcept { return m_fd.get(); }
    const fs::path& path() const noexcept { return m_path; }

private:
    CacheFolder(Descriptor fd, fs::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    Descriptor m_fd;
    fs::path m_path;
};

// Shard `k` of the index in `folder` when the program may read it: the
// cache folder, the index folder and the shard file each no link, owned by
// the effective user and writable by no one else. Nullopt otherwise.
std::optional<fs::path> readableShard(const fs::path& folder, int k) noexcept;

// Removes the index folder `name` of the cache: only when it is of the
// program's names and holds its mark file, and then only the files the
// program writes there, each by name; then the folder. A folder it cannot
// account for so (another name, no mark, anything else in it, anything not
// a file of the effective user's) is left as it is, said once in the
// journal.
void removeIndexFolder(const CacheFolder& cache, const std::string& name) noexcept;
// The same for `folder`, in the cache folder that holds it.
void removeIndexFolder(const fs::path& folder) noexcept;

// Whether an index may be published at `folder` of `cache`: nothing is
// there, or a folder of the program's it can account for. Said once when
// not.
bool isFreeForIndex(const CacheFolder& cache, const fs::path& folder) noexcept;

// The one build at a time in a cache, across processes: an advisory lock on
// a file of the cache folder, released with the object.
class BuildLock {
public:
    // Nullopt when another build holds it. Throws Error.
    static std::optional<BuildLock> tryTake(const CacheFolder& cache);

private:
    explicit BuildLock(Descriptor fd) : m_fd(std::move(fd)) {}
    Descriptor m_fd;
};

// A folder being written in the cache, marked as the program's, removed
// with the files the program wrote in it unless published.
class TemporaryFolder {
public:
    // Creates a new folder for the index `folder` of `cache` will hold,
    // its mark file written first. Throws Error.
    TemporaryFolder(const CacheFolder& cache, const fs::path& folder);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const fs::path& path() const { return m_path; }
    // Creates the new file `name` in the folder, readable by its owner
    // alone, and gives its path. Throws Error.
    fs::path makeFile(const std::string& name) const;
    // Makes the folder's files durable and renames it to `folder`, in
    // place of the index there, which must be the program's. Throws Error.
    void publish(const fs::path& folder);

private:
    const CacheFolder& m_cache;
    std::string m_name;
    fs::path m_path;
    Descriptor m_fd;
    bool m_published = false;
};

// The bytes the files under `folder` take; 0 when it is gone.
std::int64_t folderSize(const fs::path& folder) noexcept;
// The bytes free for an unprivileged user where `folder` is; 0 if unknown.
std::int64_t freeSpace(const fs::path& folder) noexcept;

// Marks an index as just used, for kKeptIndexes.
void markUsed(const fs::path& folder) noexcept;

// Run under the build lock: removes the program's folders of builds that
// never ended, its indexes whose file is gone or has changed, and all but
// the kKeptIndexes most recently used. Nothing else in the cache is
// touched.
void tidyCache(const CacheFolder& cache) noexcept;
// The same for the cache folder `cache`, when it is the program's.
void tidyCache(const fs::path& cache) noexcept;

} // namespace kalivor::search::index
