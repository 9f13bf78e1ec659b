#include "search/index/phone_order.h"

#include "search/index/trigram_query.h"
#include "sqlite/statement.h"

#include <algorithm>
#include <cstring>

namespace kalivor::search::index {
namespace {

// The fewest bytes that hold every offset from range.first.
std::size_t offsetBytes(const RowidRange& range) {
    const std::uint64_t span =
        static_cast<std::uint64_t>(range.last) - static_cast<std::uint64_t>(range.first);
    std::size_t bytes = 1;
    while (bytes < 8 && (span >> (8 * bytes)) != 0) {
        ++bytes;
    }
    return bytes;
}

void appendOffset(std::string& blob, std::uint64_t offset, std::size_t bytes) {
    for (std::size_t k = 0; k < bytes; ++k) {
        blob += static_cast<char>((offset >> (8 * k)) & 0xff);
    }
}

std::uint64_t offsetAt(std::string_view blob, std::size_t index, std::size_t bytes) {
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < bytes; ++k) {
        offset |= std::uint64_t{static_cast<unsigned char>(blob[index * bytes + k])} << (8 * k);
    }
    return offset;
}

// The most a writer sets aside before its rows come: 512 MB of entries.
constexpr std::uint64_t kReservedPhones = std::uint64_t{1} << 25;

// How often a write asks whether the build has ended: about every
// millisecond of the sort, and of the inserts.
constexpr std::uint64_t kComparisonsBetweenLooks = 1 << 16;
constexpr std::size_t kBlocksBetweenLooks = 64;

char foldedAscii(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xc0) != 0x80;
    }));
}

// Whether `key` lies before the keys that begin with `prefix`, or, with
// `throughPrefix`, before those that come after them.
bool keyBefore(std::string_view key, std::string_view prefix, bool throughPrefix) {
    const int order = key.substr(0, prefix.size()).compare(prefix);
    return throughPrefix ? order <= 0 : order < 0;
}

// The reads of one search of the phone order of a shard.
class PhoneSearch {
public:
    PhoneSearch(sqlite::Database& shard, const RowidRange& range, sqlite::Database& directory)
        : m_range(range), m_bytes(offsetBytes(range)),
          m_block(shard.prepare(std::string("select fence, rowids from ") + kPhoneTable +
                                " where block = ?")),
          m_phone(directory.prepare("select numb from fone where rowid = ?")) {
        sqlite::Statement last =
            shard.prepare(std::string("select max(block) from ") + kPhoneTable);
        last.step();
        m_blocks = last.columnType(0) == SQLITE_NULL ? 0 : last.columnInt64(0) + 1;
    }

    // How many keys of the order lie before those beginning with `prefix`
    // (through them with `throughPrefix`).
    std::int64_t keysBefore(std::string_view prefix, bool throughPrefix) {
        // The first block whose fence is not before: every key of the
        // blocks before the one ahead of it is before.
        std::int64_t low = 0;
        std::int64_t high = m_blocks;
        while (low < high) {
            const std::int64_t middle = low + (high - low) / 2;
            if (keyBefore(fence(middle), prefix, throughPrefix)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low == 0) {
            return 0;
        }
        const std::int64_t block = low - 1;
        const std::string rowids = blockRowids(block);
        std::size_t first = 1; // the fence's own key is before
        std::size_t end = rowids.size() / m_bytes;
        while (first < end) {
            const std::size_t middle = first + (end - first) / 2;
            if (keyBefore(keyOf(offsetAt(rowids, middle, m_bytes)), prefix, throughPrefix)) {
                first = middle + 1;
            } else {
                end = middle;
            }
        }
        return block * static_cast<std::int64_t>(kPhonesPerBlock) +
               static_cast<std::int64_t>(first);
    }

private:
    // The block's row: its fence, then its offsets.
    sqlite::Statement& row(std::int64_t block) {
        m_block.reset();
        m_block.bindInt64(1, block);
        if (!m_block.step()) {
            throw PhoneOrderMismatch("the phone order lacks block " + std::to_string(block));
        }
        return m_block;
    }

    std::string fence(std::int64_t block) { return std::string(row(block).columnText(0)); }

    // A block's offsets, every block full but the last.
    std::string blockRowids(std::int64_t block) {
        std::string rowids(row(block).columnText(1));
        const std::size_t full = kPhonesPerBlock * m_bytes;
        if (block + 1 < m_blocks
                ? rowids.size() != full
                : rowids.empty() || rowids.size() > full || rowids.size() % m_bytes != 0) {
            throw PhoneOrderMismatch("block " + std::to_string(block) + " has a wrong size");
        }
        return rowids;
    }

    // The key of the phone at `offset` as the directory holds it now.
    std::string keyOf(std::uint64_t offset) {
        const std::int64_t rowid =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(m_range.first) + offset);
        m_phone.reset();
        m_phone.bindInt64(1, rowid);
        if (!m_phone.step() || m_phone.columnType(0) != SQLITE_TEXT ||
            !readsAsLike(m_phone.columnText(0))) {
            throw PhoneOrderMismatch("row " + std::to_string(rowid) +
                                     " is not in the file, or its phone not text the index holds");
        }
        std::string key = phoneKey(m_phone.columnText(0));
        m_phone.reset();
        return key;
    }

    RowidRange m_range;
    std::size_t m_bytes;
    sqlite::Statement m_block;
    sqlite::Statement m_phone;
    std::int64_t m_blocks = 0;
};

} // namespace

std::optional<std::string> phonePrefix(std::string_view pattern) {
    const std::string_view run = pattern.substr(0, pattern.find_first_of("%_"));
    if (characterCount(run) < kMinPhonePrefixCharacters || !readsAsLike(run)) {
        return std::nullopt;
    }
    std::string prefix(run);
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), foldedAscii);
    return prefix;
}

std::string phoneKey(std::string_view phone) {
    std::string key(phone.substr(0, kPhoneKeyBytes));
    std::transform(key.begin(), key.end(), key.begin(), foldedAscii);
    return key;
}

unsigned shardsPerThread(const std::vector<RowidRange>& ranges, unsigned threads) {
    if (ranges.empty() || threads == 0) {
        return 1;
    }
    const std::uint64_t span = static_cast<std::uint64_t>(ranges.back().last) -
                               static_cast<std::uint64_t>(ranges.front().first);
    const std::uint64_t perShard = span / kMaxPhonesPerShard + 1; // shards, rounded up
    const std::uint64_t perThread = (perShard + threads - 1) / threads;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(perThread, 1, kMaxShardsPerThread));
}

void createPhoneTable(sqlite::Database& shard) {
    shard.exec(std::string("create table ") + kPhoneTable +
               "(block integer primary key, fence blob not null, rowids blob not null)");
}

PhoneOrderWriter::PhoneOrderWriter(const RowidRange& range) : m_range(range) {
    if (offsetBytes(range) > sizeof(std::uint32_t)) {
        m_wide.emplace();
    }
    // A range of rowids without gaps fills it exactly, with no copy as it
    // grows; the pages of a sparse range's rest are never touched.
    const std::uint64_t span =
        static_cast<std::uint64_t>(range.last) - static_cast<std::uint64_t>(range.first);
    m_entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(span + 1, kReservedPhones)));
}

void PhoneOrderWriter::add(std::int64_t rowid, std::string_view phone) {
    if (rowid < m_range.first || rowid > m_range.last) {
        throw Error("row " + std::to_string(rowid) + " lies outside its shard");
    }
    Entry entry{};
    const std::string key = phoneKey(phone);
    std::memcpy(entry.key.data(), key.data(), key.size());
    if (m_wide) {
        entry.ordinal = static_cast<std::uint32_t>(m_wide->size());
        m_wide->push_back(rowid);
    } else {
        entry.ordinal = static_cast<std::uint32_t>(rowid - m_range.first);
    }
    m_entries.push_back(entry);
}

bool PhoneOrderWriter::write(sqlite::Database& shard, const std::function<bool()>& ended) {
    const auto offsetOf = [this](const Entry& entry) -> std::uint64_t {
        return m_wide ? static_cast<std::uint64_t>((*m_wide)[entry.ordinal]) -
                            static_cast<std::uint64_t>(m_range.first)
                      : entry.ordinal;
    };
    // The sort of a shard of 14M phones takes seconds: it is cut short by
    // an exception of its own from the comparison, which leaves the
    // entries in some order, all there.
    struct Ended {};
    std::uint64_t compared = 0;
    try {
        std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
            if (++compared % kComparisonsBetweenLooks == 0 && ended()) {
                throw Ended{};
            }
            const int order = std::memcmp(a.key.data(), b.key.data(), kPhoneKeyBytes);
            return order != 0 ? order < 0 : offsetOf(a) < offsetOf(b);
        });
    } catch (const Ended&) {
        return false;
    }
    const std::size_t bytes = offsetBytes(m_range);
    sqlite::Statement insert = shard.prepare(std::string("insert into ") + kPhoneTable +
                                             "(block, fence, rowids) values(?, ?, ?)");
    std::string rowids;
    for (std::size_t first = 0; first < m_entries.size(); first += kPhonesPerBlock) {
        const std::size_t block = first / kPhonesPerBlock;
        if (block % kBlocksBetweenLooks == 0 && ended()) {
            return false;
        }
        const std::size_t end = std::min(first + kPhonesPerBlock, m_entries.size());
        rowids.clear();
        for (std::size_t k = first; k < end; ++k) {
            appendOffset(rowids, offsetOf(m_entries[k]), bytes);
        }
        const auto& key = m_entries[first].key;
        const std::size_t keyLength =
            static_cast<std::size_t>(std::find(key.begin(), key.end(), 0) - key.begin());
        insert.reset();
        insert.bindInt64(1, static_cast<std::int64_t>(block));
        insert.bindBlob(2, std::string_view(reinterpret_cast<const char*>(key.data()), keyLength));
        insert.bindBlob(3, rowids);
        insert.step();
    }
    m_entries = {};
    m_wide.reset();
    return true;
}

std::vector<std::int64_t> PhoneRange::rowids() const {
    std::vector<std::int64_t> rowids;
    if (count <= 0) {
        return rowids;
    }
    const std::size_t bytes = offsetBytes(m_range);
    const std::int64_t perBlock = static_cast<std::int64_t>(kPhonesPerBlock);
    const std::int64_t end = m_begin + count;
    sqlite::Statement blocks =
        m_shard->prepare(std::string("select block, rowids from ") + kPhoneTable +
                         " where block >= ? and block <= ? order by block");
    blocks.bindInt64(1, m_begin / perBlock);
    blocks.bindInt64(2, (end - 1) / perBlock);
    rowids.reserve(static_cast<std::size_t>(count));
    while (blocks.step()) {
        const std::int64_t base = blocks.columnInt64(0) * perBlock;
        const std::string_view blob = blocks.columnText(1);
        const std::int64_t held = static_cast<std::int64_t>(blob.size() / bytes);
        for (std::int64_t at = std::max(m_begin, base); at < std::min(end, base + held); ++at) {
            rowids.push_back(static_cast<std::int64_t>(
                static_cast<std::uint64_t>(m_range.first) +
                offsetAt(blob, static_cast<std::size_t>(at - base), bytes)));
        }
    }
    if (static_cast<std::int64_t>(rowids.size()) != count) {
        throw PhoneOrderMismatch("the phone order lacks rows it counted");
    }
    std::sort(rowids.begin(), rowids.end());
    return rowids;
}

PhoneRange findPhones(sqlite::Database& shard, const RowidRange& range, sqlite::Database& directory,
                      std::string_view prefix) {
    // One read transaction for all reads: else each takes the file's lock
    // and looks at its header anew, most of the time of a search.
    std::optional<sqlite::Transaction> reading;
    if (!shard.holdsReadTransaction()) {
        reading.emplace(sqlite::Transaction::read(shard));
    }
    const std::string cut = phoneKey(prefix);
    std::int64_t begin = 0;
    std::int64_t end = 0;
    {
        PhoneSearch search(shard, range, directory);
        begin = search.keysBefore(cut, false);
        end = search.keysBefore(cut, true);
    }
    if (reading) {
        reading->commit();
    }
    return PhoneRange(shard, range, begin, end);
}

} // namespace kalivor::search::index
