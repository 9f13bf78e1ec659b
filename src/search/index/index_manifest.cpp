#include "search/index/index_manifest.h"

#include "errors/errors.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "sqlite/function.h"
#include "sqlite/statement.h"

#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace kalivor::search::index {
namespace {

constexpr std::string_view kMagic = "kalivor-index-manifest";
constexpr std::string_view kEnd = "end";
constexpr std::size_t kDigestDigits = 32;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

[[noreturn]] void throwSystem(const std::string& what, int error) {
    throw Error(what + ": " + std::strerror(error));
}

template <typename Number> std::string decimal(Number n) {
    return std::to_string(n);
}

// Reads the text formatManifest writes, each step refusing what it could
// not have written.
class ManifestReader {
public:
    explicit ManifestReader(std::string_view text) : m_rest(text) {}

    // The next line, without its newline; nullopt at the end or without one.
    std::optional<std::string_view> line() {
        const std::size_t end = m_rest.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view line = m_rest.substr(0, end);
        m_rest.remove_prefix(end + 1);
        return line;
    }

    // The rest of the next line after "key ".
    std::optional<std::string_view> field(std::string_view key) {
        const std::optional<std::string_view> next = line();
        if (!next || next->size() <= key.size() || next->substr(0, key.size()) != key ||
            (*next)[key.size()] != ' ') {
            return std::nullopt;
        }
        return next->substr(key.size() + 1);
    }

    // "key N", then N bytes and a newline.
    std::optional<std::string_view> block(std::string_view key) {
        const std::optional<std::string_view> size = field(key);
        std::optional<std::uint64_t> n = size ? number<std::uint64_t>(*size) : std::nullopt;
        if (!n || *n >= m_rest.size() || m_rest[*n] != '\n') {
            return std::nullopt;
        }
        const std::string_view bytes = m_rest.substr(0, *n);
        m_rest.remove_prefix(*n + 1);
        return bytes;
    }

    bool atEnd() const { return m_rest.empty(); }

    // A decimal number written by std::to_string, nothing before or after.
    template <typename Number> static std::optional<Number> number(std::string_view text) {
        Number value{};
        if (text.empty() || text.front() == '+' ||
            (text.size() > 1 && (text.front() == '0' || text.substr(0, 2) == "-0"))) {
            return std::nullopt;
        }
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return value;
    }

    // Exactly `count` words separated by single spaces.
    static std::optional<std::vector<std::string_view>> words(std::string_view text,
                                                              std::size_t count) {
        std::vector<std::string_view> words;
        while (words.size() < count) {
            const std::size_t space = text.find(' ');
            const std::string_view word = text.substr(0, space);
            if (word.empty()) {
                return std::nullopt;
            }
            words.push_back(word);
            if (space == std::string_view::npos) {
                text = {};
                break;
            }
            text.remove_prefix(space + 1);
            if (text.empty()) {
                return std::nullopt; // a trailing space
            }
        }
        if (words.size() != count || !text.empty()) {
            return std::nullopt;
        }
        return words;
    }

private:
    std::string_view m_rest;
};

bool isDigest(std::string_view text) {
    return text.size() == kDigestDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<FileStamp> parseStamp(std::string_view text) {
    using Reader = ManifestReader;
    const auto words = Reader::words(text, 6);
    if (!words) {
        return std::nullopt;
    }
    const auto device = Reader::number<std::uint64_t>((*words)[0]);
    const auto inode = Reader::number<std::uint64_t>((*words)[1]);
    const auto size = Reader::number<std::int64_t>((*words)[2]);
    const auto mtime = Reader::number<std::int64_t>((*words)[3]);
    const auto ctime = Reader::number<std::int64_t>((*words)[4]);
    const auto counter = Reader::number<std::uint32_t>((*words)[5]);
    if (!device || !inode || !size || !mtime || !ctime || !counter) {
        return std::nullopt;
    }
    return FileStamp{*device, *inode, *size, *mtime, *ctime, *counter};
}

// "shard k first last rows always digest", k being `expected`.
std::optional<ManifestShard> parseShard(std::string_view text, std::size_t expected) {
    using Reader = ManifestReader;
    const auto words = Reader::words(text, 6);
    if (!words) {
        return std::nullopt;
    }
    const auto k = Reader::number<std::uint64_t>((*words)[0]);
    const auto first = Reader::number<std::int64_t>((*words)[1]);
    const auto last = Reader::number<std::int64_t>((*words)[2]);
    const auto rows = Reader::number<std::int64_t>((*words)[3]);
    const auto always = Reader::number<std::int64_t>((*words)[4]);
    if (!k || *k != expected || !first || !last || !rows || !always || *rows < 0 || *always < 0 ||
        !isDigest((*words)[5])) {
        return std::nullopt;
    }
    return ManifestShard{{*first, *last}, *rows, *always, std::string((*words)[5])};
}

void writeAll(int fd, std::string_view bytes, const fs::path& file) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystem("write " + file.string(), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string hexOf(const XXH128_canonical_t& canonical) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : canonical.digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

} // namespace

std::string formatManifest(const Manifest& m) {
    const FileStamp& s = m.stamp;
    std::string text = std::string(kMagic) + "\n";
    text += "format " + decimal(m.format) + "\n";
    text += "engine-version " + m.engineVersion + "\n";
    text += "engine-source " + m.engineSource + "\n";
    text += "build " + m.build + "\n";
    text += "path " + decimal(m.path.size()) + "\n" + m.path + "\n";
    text += "stamp " + decimal(s.device) + " " + decimal(s.inode) + " " + decimal(s.size) + " " +
            decimal(s.mtimeNs) + " " + decimal(s.ctimeNs) + " " + decimal(s.changeCounter) + "\n";
    text += "schema " + decimal(m.schema.size()) + "\n" + m.schema + "\n";
    text += "shards " + decimal(m.shards.size()) + "\n";
    for (std::size_t k = 0; k < m.shards.size(); ++k) {
        const ManifestShard& shard = m.shards[k];
        text += "shard " + decimal(k) + " " + decimal(shard.range.first) + " " +
                decimal(shard.range.last) + " " + decimal(shard.rows) + " " +
                decimal(shard.always) + " " + shard.digest + "\n";
    }
    text += std::string(kEnd) + "\n";
    return text;
}

std::optional<Manifest> parseManifest(std::string_view text) {
    ManifestReader reader(text);
    Manifest m;
    if (reader.line() != kMagic) {
        return std::nullopt;
    }
    const auto format = reader.field("format");
    const auto version = reader.field("engine-version");
    const auto source = reader.field("engine-source");
    const auto build = reader.field("build");
    const auto path = reader.block("path");
    const auto stamp = reader.field("stamp");
    const auto schema = reader.block("schema");
    const auto shards = reader.field("shards");
    if (!format || !version || !source || !build || !path || !stamp || !schema || !shards) {
        return std::nullopt;
    }
    const std::optional<int> formatNumber = ManifestReader::number<int>(*format);
    const std::optional<FileStamp> parsedStamp = parseStamp(*stamp);
    const std::optional<std::uint32_t> count = ManifestReader::number<std::uint32_t>(*shards);
    if (!formatNumber || !parsedStamp || !count || *count == 0 ||
        *count > text.size() / 16) { // each shard's line takes more than 16 bytes
        return std::nullopt;
    }
    m.format = *formatNumber;
    m.engineVersion = std::string(*version);
    m.engineSource = std::string(*source);
    m.build = std::string(*build);
    m.path = std::string(*path);
    m.stamp = *parsedStamp;
    m.schema = std::string(*schema);
    for (std::uint32_t k = 0; k < *count; ++k) {
        const std::optional<std::string_view> line = reader.field("shard");
        std::optional<ManifestShard> shard = line ? parseShard(*line, k) : std::nullopt;
        if (!shard) {
            return std::nullopt;
        }
        m.shards.push_back(std::move(*shard));
    }
    if (reader.line() != kEnd || !reader.atEnd()) {
        return std::nullopt;
    }
    return m;
}

std::optional<std::string> readManifestText(const fs::path& folder) noexcept {
    // A manifest is a few hundred bytes a shard; anything far larger is not one.
    constexpr std::size_t kLargest = std::size_t{1} << 20;
    try {
        const fs::path file = folder / kManifestName;
        const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat status {};
        if (!fd.valid() || ::fstat(fd.get(), &status) != 0 ||
            whyNotOwn(status, S_IFREG) != nullptr) {
            return std::nullopt; // only the user's own manifest is read
        }
        std::string text;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || text.size() + static_cast<std::size_t>(n) > kLargest) {
                return std::nullopt;
            }
            if (n == 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (...) {
        return std::nullopt;
    }
}

void writeManifest(const fs::path& folder, const Manifest& manifest) {
    const fs::path temporary = folder / kManifestTemporaryName;
    const fs::path file = folder / kManifestName;
    {
        const Descriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) {
            throwSystem("create " + temporary.string(), errno);
        }
        writeAll(fd.get(), formatManifest(manifest), temporary);
        if (::fsync(fd.get()) != 0) {
            throwSystem("fsync " + temporary.string(), errno);
        }
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        throwSystem("rename " + temporary.string(), errno);
    }
}

std::string engineVersion() {
    return sqlite::engineVersion();
}

std::string engineSource() {
    return sqlite::engineSourceId();
}

std::string shardSchema(sqlite::Database& db) {
    sqlite::Statement select =
        db.prepare("select type, name, tbl_name, sql from sqlite_schema order by name");
    std::string text;
    while (select.step()) {
        for (int column = 0; column < 4; ++column) {
            const std::optional<std::string_view> value = select.columnTextOrNull(column);
            text += value ? std::string(*value) : std::string("NULL");
            text += column < 3 ? '\t' : '\n';
        }
    }
    return text;
}

const std::string& expectedShardSchema() {
    static const std::string schema = [] {
        sqlite::Database db(":memory:", sqlite::Database::kReadWriteCreate);
        createShard(db, ShardHeader{});
        return shardSchema(db);
    }();
    return schema;
}

std::optional<std::string> digestOfOpenFile(int fd, const std::atomic<bool>& stop) noexcept {
    XXH3_state_t* state = XXH3_createState();
    if (!state) {
        return std::nullopt;
    }
    std::optional<std::string> digest;
    try {
        std::vector<char> buffer(kReadChunk);
        XXH3_128bits_reset(state);
        for (off_t offset = 0;;) {
            if (stop.load(std::memory_order_relaxed)) {
                break;
            }
            const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            if (n == 0) {
                XXH128_canonical_t canonical;
                XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state));
                digest = hexOf(canonical);
                break;
            }
            XXH3_128bits_update(state, buffer.data(), static_cast<std::size_t>(n));
            offset += n;
        }
    } catch (...) {
        digest.reset();
    }
    XXH3_freeState(state);
    return digest;
}

std::optional<std::string> digestOfFile(const fs::path& file) noexcept {
    const std::atomic<bool> never{false};
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return digestOfOpenFile(fd.get(), never);
}

} // namespace kalivor::search::index
