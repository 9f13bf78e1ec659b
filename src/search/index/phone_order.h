#pragma once

#include "errors/errors.h"
#include "search/table/part_plan.h"
#include "sqlite/database.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The phones of one shard in the order of their key, for the phone
// criterion, a LIKE prefix pattern `P%`. The key of a phone is its text with
// the ASCII letters folded to lower case, as the engine's LIKE folds them,
// cut to kPhoneKeyBytes bytes. Keys compare bytewise; on text that reads as
// LIKE does (strict UTF-8, no NUL) a bytewise prefix is a prefix character
// by character, so the rows whose key begins with a folded prefix are the
// rows whose phone LIKE `P%` matches, a superset once P is longer than a key.
//
// Table `phones` holds the rowids in key order, kPhonesPerBlock a row (the
// last row fewer), each an offset from the shard's range.first in the
// fewest bytes that hold the range's width, little-endian; `fence` is the
// key of the block's first rowid. No other key is stored: a search finds
// the blocks by their fences and the places inside a block by reading the
// phones of a few rowids from the directory file itself.
namespace kalivor::search::index {

inline constexpr const char* kPhoneTable = "phones";
// Longer phones share a key with those of the same first bytes. 12 bytes
// tell apart every phone of the demo directory's forms but the last two
// digits of "8-934-924-49-31", and keep a build's sort entry at 16 bytes:
// 230 MB for the largest shard of 100M entries on 7 threads.
inline constexpr std::size_t kPhoneKeyBytes = 12;
// Rowids a row of `phones`: a place inside a block is found in at most
// log2 of this many reads of the directory (7).
inline constexpr std::size_t kPhonesPerBlock = 128;
// The shortest prefix asked of the index; shorter ones match too many rows.
inline constexpr std::size_t kMinPhonePrefixCharacters = 3;

// The most rowids one shard spans, and so the most phones its writer
// holds, where the table allows: 256 MB of entries.
inline constexpr std::uint64_t kMaxPhonesPerShard = std::uint64_t{1} << 24;
// A table too sparse for that takes no more shards than this a thread.
inline constexpr unsigned kMaxShardsPerThread = 8;

// How many shards each of `threads` threads writes, one after the other,
// for a build whose table's rowids `ranges` cover (one range a thread):
// enough that none spans more than kMaxPhonesPerShard rowids, at most
// kMaxShardsPerThread; 1 when there are no ranges.
unsigned shardsPerThread(const std::vector<RowidRange>& ranges, unsigned threads);

// The index does not fit the directory file it is read with: a rowid it
// names is not in the file, or its phone is not text the index holds.
class PhoneOrderMismatch : public Error {
public:
    using Error::Error;
};

// The folded leading run of `pattern` (what comes before its first % or _)
// when that run has at least kMinPhonePrefixCharacters characters and reads
// as LIKE does; nullopt otherwise.
std::optional<std::string> phonePrefix(std::string_view pattern);

// The key of a phone that reads as LIKE does.
std::string phoneKey(std::string_view phone);

// Creates the empty table in a new shard. Throws SqlError.
void createPhoneTable(sqlite::Database& shard);

// Collects a shard's phones as its rows are read, in any order, and writes
// them at the end. Memory: 16 bytes a phone until the write, most of a
// build's peak (193 MB in all at 10M entries on 7 threads, 41 MB without).
class PhoneOrderWriter {
public:
    explicit PhoneOrderWriter(const RowidRange& range);

    // A row of the range without NULL whose phone is TEXT and reads as LIKE
    // does (readsAsLike). Throws Error for a rowid outside the range.
    void add(std::int64_t rowid, std::string_view phone);
    // Fills the table createPhoneTable() made; false, the table left part
    // filled or empty, once `ended` answers true: it is asked every so
    // often, the sort included. Throws SqlError.
    bool write(sqlite::Database& shard, const std::function<bool()>& ended);

private:
    struct Entry {
        std::array<unsigned char, kPhoneKeyBytes> key; // zero-padded: no key holds a NUL
        std::uint32_t ordinal;                         // the offset, or the index in m_wide
    };

    RowidRange m_range;
    std::vector<Entry> m_entries;
    // The rowids, only for a range too wide for 32-bit offsets.
    std::optional<std::vector<std::int64_t>> m_wide;
};

// The rows of a shard whose key begins with a prefix, as positions in its
// key order [begin, end). Valid while the shard's connection is.
class PhoneRange {
public:
    // As findPhones() finds them.
    PhoneRange(sqlite::Database& shard, const RowidRange& range, std::int64_t begin,
               std::int64_t end)
        : count(end - begin), m_shard(&shard), m_range(range), m_begin(begin) {}

    // Exact for prefixes of at most kPhoneKeyBytes bytes.
    std::int64_t count;
    // Their rowids, rising; read from the shard, as many as `count`. Throws
    // SqlError, or PhoneOrderMismatch for a table of the wrong shape.
    std::vector<std::int64_t> rowids() const;

private:
    sqlite::Database* m_shard;
    RowidRange m_range;
    std::int64_t m_begin;
};

// The shard's rows whose key begins with phoneKey(`prefix`), for a prefix
// that phonePrefix() gave (the empty one gives them all): `range` is the
// shard's header range, `directory` the connection of the snapshot that
// proved the index to be of its version, in its read transaction, where
// the phones inside a block are read by rowid. Found or not, about
// 2 * (log2(blocks) + 7) reads of one row by its key, in one read
// transaction of the shard: the caller's, or else one of its own; 0.07 ms
// a shard of 1.4M rows, warm. Throws PhoneOrderMismatch when the index
// does not fit the file (the caller then treats it as damaged), SqlError
// when the engine fails or is interrupted.
PhoneRange findPhones(sqlite::Database& shard, const RowidRange& range, sqlite::Database& directory,
                      std::string_view prefix);

} // namespace kalivor::search::index
