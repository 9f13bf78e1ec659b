#include "search/index/index_store.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/index/index_manifest.h"
#include "search/index/index_shard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kalivor::search::index {
namespace {

using diagnostics::Level;
using diagnostics::Topic;

constexpr const char* kTemporaryMark = ".building-";
constexpr const char* kLockName = "build.lock";
constexpr const char* kMarkText = "A side index of the directory lookup Kalivor, which made this "
                                  "folder and removes it; nothing else is kept here.\n";

[[noreturn]] void throwSystem(const std::string& what, int error) {
    throw Error(what + ": " + std::strerror(error));
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string randomHex() {
    std::random_device random;
    return hex(random()) + hex(random());
}

// A line said once a process: a folder found as it was the last time
// says nothing new at the next search.
void logOnce(Level level, const std::string& line) noexcept {
    try {
        static std::mutex mutex;
        static std::set<std::string> said;
        {
            const std::lock_guard lock(mutex);
            if (!said.insert(line).second) {
                return;
            }
        }
        diagnostics::log(Topic::Index, level, line);
    } catch (...) {
        // No memory for the line: it is dropped.
    }
}

Descriptor openFolderAt(int parent, const char* name) noexcept {
    return Descriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Why the entry `name` of `parent` cannot be used as one of `type`; null
// when it can.
const char* whyNotOwnAt(int parent, const char* name, mode_t type) noexcept {
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::strerror(errno);
    }
    return whyNotOwn(status, type);
}

// The folder `name` of `parent` when it is the program's to read.
Descriptor openOwnFolderAt(int parent, const char* name) noexcept {
    Descriptor folder = openFolderAt(parent, name);
    struct stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 ||
        whyNotOwn(status, S_IFDIR) != nullptr) {
        return {};
    }
    return folder;
}

// The names in an open folder. Throws Error.
std::vector<std::string> entriesOf(int folder, const fs::path& path) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(copy >= 0 ? ::fdopendir(copy) : nullptr,
                                                  &::closedir);
    if (!dir) {
        const int error = errno;
        if (copy >= 0) {
            ::close(copy);
        }
        throwSystem("list " + path.string(), error);
    }
    ::rewinddir(dir.get()); // the copy shares the offset of earlier listings
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (errno != 0) {
        throwSystem("list " + path.string(), errno);
    }
    return names;
}

bool isHex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    });
}

// The names of the folders of this index format begin so.
std::string formatPrefix() {
    return "v" + std::to_string(kIndexFormat) + "-";
}

// The format of a folder of the program's names: `v<format>-<device>-<inode>`
// in hex, or that and `.building-<random>`, of this format or an earlier
// one that also marked its folders (from 1 on). The folders of the first
// versions (`<device>-<inode>` alone, no mark) are none of these: neither
// read, nor removed, nor in a new index's way.
std::optional<int> formatOfFolder(const std::string& name) {
    std::string_view rest(name);
    if (!rest.starts_with("v")) {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    const std::size_t digits = rest.find('-');
    if (digits == 0 || digits == std::string_view::npos || digits > 3 ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(digits),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int format = std::stoi(std::string(rest.substr(0, digits)));
    if (format < 1 || format > kIndexFormat || rest.front() == '0') {
        return std::nullopt;
    }
    rest.remove_prefix(digits + 1);
    const std::size_t building = rest.find(kTemporaryMark);
    if (building != std::string_view::npos) {
        if (!isHex(rest.substr(building + std::strlen(kTemporaryMark)))) {
            return std::nullopt;
        }
        rest = rest.substr(0, building);
    }
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !isHex(rest.substr(0, dash)) ||
        !isHex(rest.substr(dash + 1))) {
        return std::nullopt;
    }
    return format;
}

bool isProgramsFolderName(const std::string& name) {
    return formatOfFolder(name).has_value();
}

// An index an earlier version of the program wrote: no search reads it.
bool isOfEarlierFormat(const std::string& name) {
    const std::optional<int> format = formatOfFolder(name);
    return format && *format < kIndexFormat;
}

bool isTemporary(const std::string& name) {
    return name.find(kTemporaryMark) != std::string::npos;
}

// The names of the files the program writes in an index folder: its
// mark, the manifest, the shards and the engine's files beside them.
bool isProgramsFileName(const std::string& name) {
    if (name == kMarkFile || name == "manifest" || name == "manifest.tmp") {
        return true;
    }
    std::string_view rest(name);
    if (!rest.starts_with("shard-")) {
        return false;
    }
    rest.remove_prefix(6);
    for (const std::string_view side : {"-journal", "-wal", "-shm"}) {
        if (rest.ends_with(side)) {
            rest.remove_suffix(side.size());
            break;
        }
    }
    if (!rest.ends_with(".db")) {
        return false;
    }
    rest.remove_suffix(3);
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

void leave(const CacheFolder& cache, const std::string& name, const std::string& why) {
    // Debug, not a warning: what the user keeps in the cache is theirs,
    // and leaving it is the program's rule, not a failure.
    logOnce(Level::Debug,
            "side index folder left as it is: " + (cache.path() / name).string() + " " + why);
}

// The files of the index folder `name` when the program can account for
// it: a folder of its names, its mark in it, and nothing but files of the
// program's names that the effective user owns; else nullopt, said once.
std::optional<std::vector<std::string>> accountFor(const CacheFolder& cache,
                                                   const std::string& name) {
    if (!isProgramsFolderName(name)) {
        leave(cache, name, "is not of the program's names");
        return std::nullopt;
    }
    const Descriptor folder = openFolderAt(cache.fd(), name.c_str());
    if (!folder.valid()) {
        const char* why = whyNotOwnAt(cache.fd(), name.c_str(), S_IFDIR);
        leave(cache, name, why ? why : "cannot be opened");
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) {
        return std::nullopt;
    }
    if (const char* why = whyNotOwn(status, S_IFDIR)) {
        leave(cache, name, why);
        return std::nullopt;
    }
    std::vector<std::string> files = entriesOf(folder.get(), cache.path() / name);
    if (std::find(files.begin(), files.end(), kMarkFile) == files.end()) {
        leave(cache, name, std::string("holds no ") + kMarkFile);
        return std::nullopt;
    }
    for (const std::string& file : files) {
        if (!isProgramsFileName(file)) {
            leave(cache, name, "holds " + file + ", which the program does not write");
            return std::nullopt;
        }
        if (const char* why = whyNotOwnAt(folder.get(), file.c_str(), S_IFREG)) {
            leave(cache, name, "holds " + file + ", which " + why);
            return std::nullopt;
        }
    }
    return files;
}

// Whether the file an index was built from is still there as it was.
bool sourceUnchanged(const fs::path& folder) {
    try {
        const std::optional<fs::path> shard = readableShard(folder, 0);
        if (!shard) {
            return false;
        }
        sqlite::Database db(shard->string(), SQLITE_OPEN_READONLY);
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

// The level that holds the cache folder ($XDG_CACHE_HOME, or ~/.cache)
// and those above it are the user's choice of place: a link among them is
// the user's own (a cache moved to another disk, say), so they are opened
// as the system resolves them, not refused. What keeps the cache folder
// the program's is the level that holds it: owned by the user or the
// system, and writable by no one else unless sticky (as /tmp), so that no
// other user can rename, remove or replace the entry `kalivor` there. The
// cache folder and all below it are then opened without following links.
// The engine opens a shard by its name, after the checks: a level above the
// holder that another user may rewrite could still send that name
// elsewhere. No system set up for several users has such a folder over its
// users' homes; it is not guarded against here.
const char* whyNotSafeHolder(const struct stat& status) noexcept {
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return "is owned by another user";
    }
    if ((status.st_mode & S_ISVTX) != 0) {
        return nullptr; // only an entry's owner may rename or remove it
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        return "is writable by others and not sticky";
    }
    if ((status.st_mode & S_IWGRP) != 0) {
        return "is writable by its group and not sticky";
    }
    return nullptr;
}

// Makes the missing levels down to `folder`, each readable by its owner
// alone, as the folders of a user's cache are.
void makeMissingLevels(const fs::path& folder) {
    if (folder.empty() || folder == folder.root_path()) {
        return;
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        return;
    }
    makeMissingLevels(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throwSystem("mkdir " + folder.string(), errno);
    }
}

void warnNotOwn(const fs::path& folder, const std::string& why) {
    logOnce(Level::Warning, "side index off: " + folder.string() + " " + why);
}

Descriptor openHolder(const fs::path& holder, CacheFolder::Missing missing) {
    Descriptor fd(::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT && missing == CacheFolder::Missing::Make) {
        try {
            makeMissingLevels(holder);
        } catch (const std::exception& error) {
            warnNotOwn(holder, std::string("cannot be made: ") + error.what());
            return {};
        }
        fd = Descriptor(::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd.valid()) {
        if (errno != ENOENT || missing == CacheFolder::Missing::Make) {
            warnNotOwn(holder, std::string("cannot be opened: ") + std::strerror(errno));
        }
        return {};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        warnNotOwn(holder, std::string("cannot be read: ") + std::strerror(errno));
        return {};
    }
    if (const char* why = whyNotSafeHolder(status)) {
        warnNotOwn(holder, why);
        return {};
    }
    return fd;
}

} // namespace

fs::path indexFolder(const fs::path& cache, const FileStamp& stamp) {
    return cache / (formatPrefix() + hex(stamp.device) + "-" + hex(stamp.inode));
}

std::optional<fs::path> indexFolderOfName(const fs::path& cache, const std::string& name) {
    const std::optional<FileStamp> stamp = stampOfName(name);
    return stamp ? std::optional(indexFolder(cache, *stamp)) : std::nullopt;
}

fs::path shardFile(const fs::path& folder, int k) {
    return folder / shardName(k);
}

std::string shardName(int k) {
    return "shard-" + std::to_string(k) + ".db";
}

const char* whyNotOwn(const struct stat& status, mode_t type) noexcept {
    const mode_t kind = status.st_mode & S_IFMT;
    if (kind == S_IFLNK) {
        return "is a link";
    }
    if (kind != type) {
        return type == S_IFDIR ? "is not a folder" : "is not a plain file";
    }
    if (status.st_uid != ::geteuid()) {
        return "is owned by another user";
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        return "is writable by others";
    }
    if ((status.st_mode & S_IWGRP) != 0) {
        return "is writable by its group";
    }
    return nullptr;
}

Descriptor::Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::optional<CacheFolder> CacheFolder::open(const fs::path& cache, Missing missing) noexcept {
    try {
        const Descriptor holder = openHolder(cache.parent_path(), missing);
        if (!holder.valid()) {
            return std::nullopt;
        }
        const std::string name = cache.filename().string();
        Descriptor fd = openFolderAt(holder.get(), name.c_str());
        if (!fd.valid() && errno == ENOENT) {
            if (missing == Missing::Absent) {
                return std::nullopt;
            }
            if (::mkdirat(holder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
                warnNotOwn(cache, std::string("cannot be made: ") + std::strerror(errno));
                return std::nullopt;
            }
            fd = openFolderAt(holder.get(), name.c_str());
        }
        if (!fd.valid()) {
            const int error = errno;
            const char* why = whyNotOwnAt(holder.get(), name.c_str(), S_IFDIR);
            warnNotOwn(cache, why ? why : std::strerror(error));
            return std::nullopt;
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) {
            warnNotOwn(cache, std::string("cannot be read: ") + std::strerror(errno));
            return std::nullopt;
        }
        if (const char* why = whyNotOwn(status, S_IFDIR)) {
            warnNotOwn(cache, why);
            return std::nullopt;
        }
        return CacheFolder(std::move(fd), cache);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<fs::path> readableShard(const fs::path& folder, int k) noexcept {
    try {
        const std::optional<CacheFolder> cache =
            CacheFolder::open(folder.parent_path(), CacheFolder::Missing::Absent);
        if (!cache) {
            return std::nullopt;
        }
        const Descriptor index = openOwnFolderAt(cache->fd(), folder.filename().c_str());
        if (!index.valid()) {
            return std::nullopt;
        }
        const std::string name = shardName(k);
        if (whyNotOwnAt(index.get(), name.c_str(), S_IFREG) != nullptr) {
            return std::nullopt;
        }
        return folder / name;
    } catch (...) {
        return std::nullopt;
    }
}

void removeIndexFolder(const CacheFolder& cache, const std::string& name) noexcept {
    try {
        const std::optional<std::vector<std::string>> files = accountFor(cache, name);
        if (!files) {
            return;
        }
        const Descriptor folder = openFolderAt(cache.fd(), name.c_str());
        if (!folder.valid()) {
            return;
        }
        // The mark last: a removal cut short leaves a folder still marked,
        // which the next tidy-up removes.
        for (const std::string& file : *files) {
            if (file != kMarkFile) {
                ::unlinkat(folder.get(), file.c_str(), 0);
            }
        }
        ::unlinkat(folder.get(), kMarkFile, 0);
        if (::unlinkat(cache.fd(), name.c_str(), AT_REMOVEDIR) != 0) {
            leave(cache, name, std::string("cannot be removed: ") + std::strerror(errno));
        }
    } catch (...) {
        // What cannot be looked at is left as it is.
    }
}

void removeIndexFolder(const fs::path& folder) noexcept {
    const std::optional<CacheFolder> cache =
        CacheFolder::open(folder.parent_path(), CacheFolder::Missing::Absent);
    if (cache) {
        removeIndexFolder(*cache, folder.filename().string());
    }
}

bool isFreeForIndex(const CacheFolder& cache, const fs::path& folder) noexcept {
    try {
        const std::string name = folder.filename().string();
        struct stat status {};
        if (::fstatat(cache.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT;
        }
        return accountFor(cache, name).has_value();
    } catch (...) {
        return false;
    }
}

std::optional<BuildLock> BuildLock::tryTake(const CacheFolder& cache) {
    Descriptor fd(::openat(cache.fd(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        throwSystem("open " + (cache.path() / kLockName).string(), errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        throwSystem("flock " + (cache.path() / kLockName).string(), errno);
    }
    return BuildLock(std::move(fd));
}

TemporaryFolder::TemporaryFolder(const CacheFolder& cache, const fs::path& folder)
    : m_cache(cache), m_name(folder.filename().string() + kTemporaryMark + randomHex()),
      m_path(cache.path() / m_name) {
    if (::mkdirat(cache.fd(), m_name.c_str(), 0700) != 0) {
        throwSystem("mkdir " + m_path.string(), errno);
    }
    try {
        m_fd = openFolderAt(cache.fd(), m_name.c_str());
        if (!m_fd.valid()) {
            throwSystem("open " + m_path.string(), errno);
        }
        const Descriptor mark(::openat(m_fd.get(), kMarkFile,
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        const std::size_t length = std::strlen(kMarkText);
        if (!mark.valid() ||
            ::write(mark.get(), kMarkText, length) != static_cast<ssize_t>(length)) {
            throwSystem("write " + (m_path / kMarkFile).string(), errno);
        }
    } catch (...) {
        ::unlinkat(m_fd.get(), kMarkFile, 0);
        ::unlinkat(cache.fd(), m_name.c_str(), AT_REMOVEDIR);
        throw;
    }
}

TemporaryFolder::~TemporaryFolder() {
    if (!m_published) {
        removeIndexFolder(m_cache, m_name);
    }
}

fs::path TemporaryFolder::makeFile(const std::string& name) const {
    const Descriptor file(::openat(m_fd.get(), name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        throwSystem("create " + (m_path / name).string(), errno);
    }
    return m_path / name;
}

void TemporaryFolder::publish(const fs::path& folder) {
    for (const std::string& name : entriesOf(m_fd.get(), m_path)) {
        const Descriptor file(
            ::openat(m_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid() || ::fsync(file.get()) != 0) {
            throwSystem("fsync " + (m_path / name).string(), errno);
        }
    }
    if (::fsync(m_fd.get()) != 0) {
        throwSystem("fsync " + m_path.string(), errno);
    }
    const std::string target = folder.filename().string();
    struct stat status {};
    if (::fstatat(m_cache.fd(), target.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // The index there is for another version: out of the way first, so
        // the rename below never meets a folder that is not empty.
        if (!accountFor(m_cache, target)) {
            throw Error(folder.string() + " is not the program's: left as it is");
        }
        const std::string aside = target + kTemporaryMark + randomHex();
        if (::renameat(m_cache.fd(), target.c_str(), m_cache.fd(), aside.c_str()) != 0) {
            throwSystem("rename " + folder.string(), errno);
        }
        removeIndexFolder(m_cache, aside);
    }
    if (::renameat(m_cache.fd(), m_name.c_str(), m_cache.fd(), target.c_str()) != 0) {
        throwSystem("rename " + m_path.string(), errno);
    }
    m_published = true;
    if (::fsync(m_cache.fd()) != 0) {
        throwSystem("fsync " + m_cache.path().string(), errno);
    }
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

void markUsed(const fs::path& folder) noexcept {
    // A link at the folder's place has its own times set, not its target's.
    ::utimensat(AT_FDCWD, folder.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

void tidyCache(const CacheFolder& cache) noexcept {
    try {
        std::vector<std::pair<std::int64_t, std::string>> kept;
        for (const std::string& name : entriesOf(cache.fd(), cache.path())) {
            if (!isProgramsFolderName(name)) {
                continue; // the user's own, never looked into
            }
            if (!accountFor(cache, name)) {
                continue;
            }
            struct stat status {};
            if (isTemporary(name) || isOfEarlierFormat(name) ||
                !sourceUnchanged(cache.path() / name) ||
                ::fstatat(cache.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                removeIndexFolder(cache, name);
            } else {
                kept.emplace_back(status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec,
                                  name);
            }
        }
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.first > b.first; // the most recently used first
        });
        for (std::size_t k = kKeptIndexes; k < kept.size(); ++k) {
            removeIndexFolder(cache, kept[k].second);
        }
    } catch (...) {
        // What cannot be looked at is left for the next build.
    }
}

void tidyCache(const fs::path& cache) noexcept {
    const std::optional<CacheFolder> folder =
        CacheFolder::open(cache, CacheFolder::Missing::Absent);
    if (folder) {
        tidyCache(*folder);
    }
}

} // namespace kalivor::search::index
