/*
 * Builds small directories in memory, writes the phone order of their rows into a shard, and
 * compares what findPhones() gives for a prefix with what SQLite's own LIKE gives. The fixture
 * holds both databases and the rowid range they share; the range must be set before writeShard(),
 * and writeShard() must run before find(). Further tests change the shard or the directory after
 * writing and expect a PhoneOrderMismatch, or end a write half way. The last test runs a whole
 * build on a file and reads back which rows went into which table.
 */
#include "search/index/index_build.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/phone_order.h"
#include "search/index/trigram_query.h"
#include "sqlite/database.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The phones of a shard in key order: the prefix a criterion gives, the
// exact rows of a prefix found by the fences and a few reads of the
// directory, the phones the order leaves to the rows always checked, and
// an order that does not fit its file refused.
namespace kalivor::search::index {
namespace {

namespace fs = std::filesystem;
using Rowids = std::vector<std::int64_t>;

// What phonePrefix() gives for a pattern.
struct PrefixCase {
    const char* says;
    std::string pattern;
    // nullopt means that the order cannot be asked for this pattern, which is different from a
    // prefix that finds no rows.
    std::optional<std::string> prefix;
};

class PhonePrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PhonePrefixTest, GivesTheFoldedLeadingRunOfThreeCharacters) {
    EXPECT_EQ(phonePrefix(GetParam().pattern), GetParam().prefix) << GetParam().says;
}

// The length is counted in characters: two Cyrillic letters are four bytes and still too short.
// Two literals are split on purpose. Unsplit, "\xFF4" would be read as one hex escape and "\045"
// as one octal escape, so the byte under test would be lost. The text with a NUL also gives its
// length, 6, since a std::string made from a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PhonePrefixTest,
    ::testing::Values(
        PrefixCase{"three digits are asked", "100%", "100"},
        PrefixCase{"a whole phone is asked", "8-934-924-49-31%", "8-934-924-49-31"},
        PrefixCase{"two digits are not", "10%", std::nullopt},
        PrefixCase{"nothing before the wildcard is not", "%100", std::nullopt},
        PrefixCase{"ASCII letters are folded to lower case", "AB-1%", "ab-1"},
        PrefixCase{"other letters keep their case", "\xD0\xAF\xD0\xAF\xD0\xAF%",
                   "\xD0\xAF\xD0\xAF\xD0\xAF"},
        PrefixCase{"two letters of two bytes each are two characters", "\xD0\xAF\xD0\xAF%",
                   std::nullopt},
        PrefixCase{"the run ends at _", "123_5%", "123"},
        PrefixCase{"a _ within the first three ends it short", "12_45%", std::nullopt},
        PrefixCase{"the run ends at %", "123%45%", "123"},
        PrefixCase{"a % within the first three ends it short", "12%345%", std::nullopt},
        PrefixCase{"a run that is not UTF-8 is not asked",
                   "12\xFF"
                   "4%",
                   std::nullopt},
        PrefixCase{"a run with a NUL is not asked",
                   std::string("12\0"
                               "45%",
                               6),
                   std::nullopt},
        PrefixCase{"a pattern without a wildcard is its own run", "1234", "1234"}));

// A directory of the rows given, a shard of them written by the writer for
// `range` as a build writes it: the phones that are TEXT and read as LIKE.
class PhoneOrderTest : public ::testing::Test {
protected:
    // Rows as SQL values of numb, rowids from 1 unless given.
    void makeDirectory(const std::vector<std::string>& phones) {
        // The rowid is the position plus one, so the order of the list decides the rowids that the
        // tests expect.
        for (std::size_t k = 0; k < phones.size(); ++k) {
            insert(static_cast<std::int64_t>(k) + 1, phones[k]);
        }
        // The range reaches ten rowids past the last row, so it need not end on a row that exists.
        m_range = {1, static_cast<std::int64_t>(phones.size()) + 10};
    }

    // The phone is put into the statement as an SQL expression, not bound. That lets a test choose
    // the storage class: '12345' in quotes is TEXT, 12345 is an integer and x'313233' a BLOB.
    void insert(std::int64_t rowid, const std::string& phoneValue) {
        m_directory.exec("insert into fone(rowid, numb, nam, adr) values(" + std::to_string(rowid) +
                         ", " + phoneValue + ", 'N', 'A')");
    }

    // Needs m_range to cover every row of the directory, since the writer throws for a rowid
    // outside it.
    void writeShard() {
        createPhoneTable(m_shard);
        PhoneOrderWriter writer(m_range);
        sqlite::Statement rows = m_directory.prepare("select rowid, numb from fone");
        while (rows.step()) {
            // The type is asked before the text, because SQLite may convert a value when it is
            // read as text and its type is then no longer defined. Rows refused here are simply
            // absent from the order.
            if (rows.columnType(1) == SQLITE_TEXT && readsAsLike(rows.columnText(1))) {
                writer.add(rows.columnInt64(0), rows.columnText(1));
            }
        }
        // The callback asks whether the build has ended; here it has not, so the write must run to
        // its end and return true.
        EXPECT_TRUE(writer.write(m_shard, [] { return false; }));
    }

    // The directory is passed along because the shard keeps rowids, and the phones themselves are
    // read from the directory while a block is searched.
    PhoneRange find(std::string_view prefix) {
        return findPhones(m_shard, m_range, m_directory, prefix);
    }

    // The rows whose phone LIKE `prefix%` matches, by the engine itself.
    Rowids matchedByLike(const std::string& prefix) {
        // The order by matters: PhoneRange::rowids() gives ascending rowids whatever the key
        // order, and the two lists are compared element by element. A % or _ in `prefix` would act
        // as a wildcard here, so callers pass plain text.
        sqlite::Statement select =
            m_directory.prepare("select rowid from fone where numb like ? || '%' order by rowid");
        select.bindText(1, prefix);
        Rowids rowids;
        while (select.step()) {
            rowids.push_back(select.columnInt64(0));
        }
        return rowids;
    }

    // Every prefix found exactly as LIKE finds it, by count and by rows.
    void expectFoundAsLike(const std::vector<std::string>& prefixes) {
        for (const std::string& prefix : prefixes) {
            const PhoneRange found = find(prefix);
            const Rowids expected = matchedByLike(prefix);
            EXPECT_EQ(found.count, static_cast<std::int64_t>(expected.size())) << prefix;
            EXPECT_EQ(found.rowids(), expected) << prefix;
        }
    }

    // One row of the phones table is one block of up to 128 rowids.
    std::int64_t blocks() {
        sqlite::Statement count = m_shard.prepare("select count(*) from phones");
        count.step();
        return count.columnInt64(0);
    }

    sqlite::Database m_directory = [] {
        sqlite::Database db(":memory:", sqlite::Database::kReadWriteCreate);
        // No type, so that a phone may be of any.
        db.exec("create table fone(numb, nam text, adr text)");
        // The column without a type has no affinity, so SQLite stores each value as given; a text
        // column would turn the integer 12345 into TEXT.
        return db;
    }();
    sqlite::Database m_shard{":memory:", sqlite::Database::kReadWriteCreate};
    // A placeholder until makeDirectory() or the test itself sets the range.
    RowidRange m_range{1, 1};
};

// `count` phones "<letters>-nnnn", numbered from `from`, as SQL values.
std::vector<std::string> numbered(const std::string& letters, int from, int count) {
    std::vector<std::string> phones;
    for (int k = from; k < from + count; ++k) {
        char number[8];
        // Padding with zeros makes the byte order of the keys the order of the numbers: 0009 comes
        // before 0010. The buffer has room for the four digits used here and the closing NUL.
        std::snprintf(number, sizeof number, "%04d", k);
        phones.push_back("'" + letters + "-" + number + "'");
    }
    return phones;
}

// Takes the left list by value, so the caller's list stays as it was, and keeps both lists in
// order, duplicates included.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Written in reverse so that the key order is not the rowid order.
std::vector<std::string> reversed(std::vector<std::string> phones) {
    std::reverse(phones.begin(), phones.end());
    return phones;
}

// The 320 keys fill positions 0 to 127 with "aaa", 128 to 255 with "bbb" and 256 to 319 with
// "ccc". The ranges therefore start and end exactly on a block's first or last entry, where a
// search by fences is most easily off by one. "000", "aab" and "zzz" fall before, between and
// after the keys and must give empty ranges.
TEST_F(PhoneOrderTest, PrefixesThatBeginAndEndAtBlockBoundariesAreExactRanges) {
    // Blocks 0 and 1 all "aaa" and "bbb", block 2 "ccc" and half full.
    makeDirectory(
        reversed(numbered("ccc", 0, 64) + numbered("bbb", 0, 128) + numbered("aaa", 0, 128)));
    writeShard();
    ASSERT_EQ(blocks(), 3);
    expectFoundAsLike({"aaa", "bbb", "ccc", "bbb-0127", "bbb-0000", "aaa-0127", "ccc-0063",
                       "bbb-01", "aaa-0", "000", "aab", "bba", "bbc", "ccd", "zzz"});
    // Counts written out, so that the check does not rest on the LIKE query alone.
    EXPECT_EQ(find("bbb").count, 128);
    EXPECT_EQ(find("zzz").count, 0);
}

// The blocks begin at keys 0, 128, 256 and 384. "k-01" holds 100 to 199 and so starts inside block
// 0 and ends inside block 1; "k-038" holds 380 to 389 and crosses into the short last block of 16.
// "k-0127" and "k-0128" are the two neighbours of a boundary, "k-0" is everything and "k-1"
// nothing.
TEST_F(PhoneOrderTest, RangesInsideBlocksAndAcrossThemAreExact) {
    makeDirectory(reversed(numbered("k", 0, 400)));
    writeShard();
    ASSERT_EQ(blocks(), 4);
    expectFoundAsLike({"k-012", "k-0127", "k-0128", "k-01", "k-02", "k-038", "k-039", "k-0399",
                       "k-04", "k-1", "k-0"});
    EXPECT_EQ(find("k-01").count, 100);
}

// In key order the 300 equal phones take positions 5 to 304, after the five "555-55-000n". Block 1
// holds nothing else, and blocks 0 and 2 hold the rest. A search that stopped at the first block
// beginning with the key would lose the 123 rows at the end of block 0.
TEST_F(PhoneOrderTest, ManyEqualKeysAcrossBlocksAreFoundWhole) {
    std::vector<std::string> phones = numbered("555-55", 0, 5);
    for (int k = 0; k < 300; ++k) {
        phones.push_back("'555-55-55'");
    }
    makeDirectory(numbered("777", 0, 10) + phones + numbered("555-56", 0, 5));
    writeShard();
    expectFoundAsLike({"555-55-55", "555", "555-55", "555-55-5", "555-55-56", "555-56", "777"});
    EXPECT_EQ(find("555-55-55").count, 300);
}

TEST_F(PhoneOrderTest, AsciiLettersAreFoundWhateverTheirCase) {
    makeDirectory({"'ab-123'", "'AB-124'", "'Ab-125'", "'abc-1'", "'\xD0\xAF\xD0\xAF-1'",
                   "'\xD1\x8F\xD1\x8F-1'"});
    writeShard();
    // phonePrefix() folds this to "ab-1". Dereferencing its result is allowed because the run has
    // at least three characters.
    const PhoneRange found = find(*phonePrefix("AB-1%"));
    EXPECT_EQ(found.count, 3);
    EXPECT_EQ(found.rowids(), (Rowids{1, 2, 3}));
    // Cyrillic letters keep their case, as in LIKE.
    EXPECT_EQ(find(*phonePrefix("\xD0\xAF\xD0\xAF-%")).rowids(), (Rowids{5}));
    // These go to findPhones() as written, without phonePrefix(), so it has to take capitals too:
    // "AB-12" must find the same three rows as LIKE.
    expectFoundAsLike({"ab-1", "AB-12", "aB-125", "abc", "\xD0\xAF\xD0\xAF-", "\xD1\x8F\xD1\x8F"});
}

TEST_F(PhoneOrderTest, PrefixesLongerThanTheKeyGiveTheRowsOfTheirFirstBytes) {
    makeDirectory({"'8-934-924-49-31'", "'8-934-924-49-77'", "'8-934-924-48-31'", "'8-934-924-4'"});
    writeShard();
    // The test depends on this length: the key of 12 bytes ends just before the last two digits,
    // the only place where the first two phones differ.
    ASSERT_EQ(std::string("8-934-924-49").size(), kPhoneKeyBytes);
    // Both share their first kPhoneKeyBytes bytes; the criteria's check
    // then keeps the one LIKE matches.
    EXPECT_EQ(find("8-934-924-49-31").rowids(), (Rowids{1, 2}));
    EXPECT_EQ(matchedByLike("8-934-924-49-31"), (Rowids{1}));
    // Prefixes that fit into the key are exact again: "8-934-924-4" finds all four rows,
    // "8-934-924-49" only the first two.
    expectFoundAsLike({"8-934-924-4", "8-934-924-49", "8-934-924-48", "8-934-924-5"});
}

// The result is a set of candidates, not of matches. Row 4, '1235', begins with 123 and is found,
// although it is too short for 123_5%. The whole pattern still has to be tested on each row.
TEST_F(PhoneOrderTest, WildcardsEndThePrefixAndTheRowsOfItsRunAreFound) {
    makeDirectory({"'123-5'", "'12345'", "'124-5'", "'1235'"});
    writeShard();
    const std::optional<std::string> prefix = phonePrefix("123_5%");
    ASSERT_EQ(prefix, "123");
    EXPECT_EQ(find(*prefix).rowids(), (Rowids{1, 2, 4}));
}

// The integer and the BLOB never reach the writer, so it writes no block at all and still
// succeeds. LIKE is not used for comparison here: it would convert both values to text and match
// them.
TEST_F(PhoneOrderTest, AnEmptyOrderFindsNothing) {
    makeDirectory({"12345", "x'313233'"});
    writeShard();
    EXPECT_EQ(blocks(), 0);
    EXPECT_EQ(find("123").count, 0);
    EXPECT_TRUE(find("123").rowids().empty());
}

// The range spans more than 2^32 rowids and starts below zero, so a rowid's distance from its
// start does not fit into four bytes. Rows sit on both ends of the range, which are part of it.
TEST_F(PhoneOrderTest, ARangeTooWideForFourBytesKeepsItsRowids) {
    m_range = {-5, std::int64_t{1} << 40};
    const std::vector<std::int64_t> rowids{-5, 7, (std::int64_t{1} << 40) - 3,
                                           std::int64_t{1} << 40};
    for (std::size_t k = 0; k < rowids.size(); ++k) {
        // Odd positions get '100-1', that is rowids 7 and 2^40. In key order these two come before
        // -5, so the last expectation also checks that rowids() sorts.
        insert(rowids[k], k % 2 ? "'100-1'" : "'100-2'");
    }
    writeShard();
    EXPECT_EQ(find("100-1").rowids(), (Rowids{7, std::int64_t{1} << 40}));
    EXPECT_EQ(find("100").rowids(), rowids);
}

// A writer of `count` phones in reverse key order.
PhoneOrderWriter reversedWriter(int count) {
    // Each call gives a fresh, unsorted writer. The runs of the test below thus sort equal input
    // and ask their callback the same number of times, which its arithmetic needs.
    PhoneOrderWriter writer({1, count});
    for (int k = 0; k < count; ++k) {
        writer.add(k + 1, std::to_string(1'000'000 - k));
    }
    return writer;
}

TEST_F(PhoneOrderTest, AWriteEndsOnceTheBuildHasEnded) {
    constexpr int kPhones = 100'000; // some 1.6M comparisons, 782 blocks
    createPhoneTable(m_shard);
    int asked = 0;
    // The first run never ends early; it only counts how often write() asks whether to stop.
    EXPECT_TRUE(reversedWriter(kPhones).write(m_shard, [&] { return ++asked < 0; }));
    EXPECT_EQ(blocks(), (kPhones + 127) / 128);
    // The inserts ask before blocks 0, 64, 128 and so on. With 782 blocks, numbered to 781, the
    // last such look is at 768: 781 / 64 + 1 = 13 looks. The remaining looks belong to the sort.
    const int blockLooks = (kPhones / 128) / 64 + 1;
    ASSERT_GT(asked, blockLooks + 1); // so the sort asked too
    m_shard.exec("delete from phones");
    // Ended in the sort: nothing written; in the inserts: some blocks.
    for (const int endedAt : {2, asked - blockLooks + 2, asked}) {
        int looks = 0;
        EXPECT_FALSE(reversedWriter(kPhones).write(m_shard, [&] { return ++looks >= endedAt; }));
        // Look asked - 13 + 1 comes before block 0, so stopping there leaves nothing; the next one
        // leaves 64 blocks, and the last one 12 * 64 = 768 of the 782.
        EXPECT_EQ(blocks(),
                  endedAt <= asked - blockLooks ? 0 : (endedAt - (asked - blockLooks + 1)) * 64);
        // Blocks inserted before the stop stay in the table when write() returns false, so they
        // must go before the next run counts.
        m_shard.exec("delete from phones");
    }
}

TEST_F(PhoneOrderTest, ARowOutsideTheRangeIsRefused) {
    // Both bounds belong to the range, so 9 and 21 are the nearest rowids that must be refused.
    PhoneOrderWriter writer({10, 20});
    EXPECT_THROW(writer.add(21, "123"), Error);
    EXPECT_THROW(writer.add(9, "123"), Error);
}

TEST_F(PhoneOrderTest, ASearchInTheCallersReadTransactionReadsInIt) {
    makeDirectory(reversed(numbered("k", 0, 300)));
    writeShard();
    // SQLite does not allow a BEGIN inside an open transaction, so the search must use the
    // caller's. It must not end it either, as the caller may go on reading the same state.
    sqlite::Transaction reading = sqlite::Transaction::read(m_shard);
    EXPECT_EQ(find("k-01").rowids(), matchedByLike("k-01"));
    EXPECT_TRUE(m_shard.holdsReadTransaction());
    reading.commit();
}

// How many shards a thread writes for a table of the rowids given.
struct ShardsCase {
    const char* says;
    // Only rowids are known here, not rows: gaps in a table count as if they were filled.
    std::vector<RowidRange> ranges;
    unsigned threads;
    unsigned shards;
};

class ShardsPerThreadTest : public ::testing::TestWithParam<ShardsCase> {};

TEST_P(ShardsPerThreadTest, BoundsTheRowidsOfAShard) {
    EXPECT_EQ(shardsPerThread(GetParam().ranges, GetParam().threads), GetParam().shards)
        << GetParam().says;
}

// Signed like the rowids, so that it can be used in the bounds of a RowidRange.
constexpr std::int64_t kMax = static_cast<std::int64_t>(kMaxPhonesPerShard);

// With 100M rowids, seven threads have about 14.3M each and one shard is enough; two threads have
// 50M each and need three. No threads must give 1 and not a division by zero. The sparse table
// spans 2^63 + 1 rowids, more than a signed 64-bit integer holds, so the count must not overflow
// before it is cut to the maximum.
INSTANTIATE_TEST_SUITE_P(
    Tables, ShardsPerThreadTest,
    ::testing::Values(
        ShardsCase{"no ranges", {}, 7, 1}, ShardsCase{"no threads", {{1, kMax * 4}}, 0, 1},
        ShardsCase{"100M rows on 7 threads", {{1, 50'000'000}, {50'000'001, 100'000'000}}, 7, 1},
        ShardsCase{"100M rows on 2 threads", {{1, 50'000'000}, {50'000'001, 100'000'000}}, 2, 3},
        ShardsCase{"as many rows as a shard holds", {{1, kMax}}, 1, 1},
        ShardsCase{"one more", {{1, kMax + 1}}, 1, 2},
        ShardsCase{"a sparse table",
                   {{-(std::int64_t{1} << 62), std::int64_t{1} << 62}},
                   7,
                   kMaxShardsPerThread}));

// What makes the order not fit the directory it is read with.
struct MisfitCase {
    const char* says;
    // Of a block searched inside by reads of the directory: the first,
    // or the last one, 2.
    const char* prefix;
    // Gets both databases after the order is written and spoils one of them.
    std::function<void(sqlite::Database& directory, sqlite::Database& shard)> change;
};

// PhoneOrderTest is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class PhoneOrderMisfitTest : public PhoneOrderTest,
                             public ::testing::WithParamInterface<MisfitCase> {};

TEST_P(PhoneOrderMisfitTest, IsRefused) {
    makeDirectory(reversed(numbered("k", 0, 300)));
    writeShard();
    ASSERT_EQ(blocks(), 3);
    // Shows that the order fits before the change, so the exception can only come from the change.
    // "k-005" holds 50 to 59, in block 0; "k-028" holds 280 to 289, in block 2, which has 44 rows.
    ASSERT_EQ(find(GetParam().prefix).count, 10);
    GetParam().change(m_directory, m_shard);
    EXPECT_THROW(find(GetParam().prefix), PhoneOrderMismatch) << GetParam().says;
}

// Changes every row, so it does not matter which phones the search happens to read.
void setPhones(sqlite::Database& directory, const std::string& value) {
    directory.exec("update fone set numb = " + value);
}

// `set` is an SQL expression that may use the old value of the column, as in "rowids || x'00'".
void changeShard(sqlite::Database& shard, const std::string& set, int block) {
    shard.exec("update phones set rowids = " + set + " where block = " + std::to_string(block));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PhoneOrderMisfitTest,
    ::testing::Values(MisfitCase{"the rows are not in the directory", "k-005",
                                 [](sqlite::Database& directory, sqlite::Database&) {
                                     directory.exec("delete from fone");
                                 }},
                      MisfitCase{"a phone is an integer", "k-005",
                                 [](sqlite::Database& directory, sqlite::Database&) {
                                     setPhones(directory, "10050");
                                 }},
                      MisfitCase{"a phone is not UTF-8", "k-005",
                                 [](sqlite::Database& directory, sqlite::Database&) {
                                     // The cast keeps the bytes and makes the value TEXT, so the
                                     // type is right and only the encoding is wrong.
                                     setPhones(directory, "cast(x'6b2d30ff' as text)");
                                 }},
                      MisfitCase{"a block is missing", "k-005",
                                 [](sqlite::Database&, sqlite::Database& shard) {
                                     // The prefix lies in block 0, so the gap must be noticed
                                     // although block 1 is not the one searched inside.
                                     shard.exec("delete from phones where block = 1");
                                 }},
                      MisfitCase{"a block before the last is short", "k-005",
                                 [](sqlite::Database&, sqlite::Database& shard) {
                                     // Only the last block may be short, because positions are
                                     // counted in full blocks before it.
                                     changeShard(shard, "substr(rowids, 1, 20)", 0);
                                 }},
                      MisfitCase{"the last block is empty", "k-028",
                                 [](sqlite::Database&, sqlite::Database& shard) {
                                     changeShard(shard, "x''", 2);
                                 }},
                      MisfitCase{"the last block is longer than a block", "k-028",
                                 [](sqlite::Database&, sqlite::Database& shard) {
                                     changeShard(shard, "rowids || zeroblob(256)", 2);
                                 }},
                      MisfitCase{"the last block ends inside an offset", "k-028",
                                 [](sqlite::Database&, sqlite::Database& shard) {
                                     changeShard(shard, "rowids || x'00'", 2);
                                 }}));

TEST_F(PhoneOrderTest, ABlockShorterThanItsCountIsRefused) {
    makeDirectory(reversed(numbered("k", 0, 300)));
    writeShard();
    // "k-02" covers keys 200 to 299, from inside block 1 to the end of block 2. The range is found
    // while the shard is still whole.
    const PhoneRange found = find("k-02");
    ASSERT_EQ(found.count, 100);
    m_shard.exec("update phones set rowids = substr(rowids, 1, 10) where block = 2");
    // rowids() reads the blocks only when called, so it must check them again: a change after
    // find() shows here first.
    EXPECT_THROW(found.rowids(), PhoneOrderMismatch);
}

// The shards of a built index: the rows of each table, all shards together.
struct BuiltTables {
    Rowids phones;
    Rowids always;
};

// The empty prefix begins every key: the whole order of each shard.
BuiltTables tablesOf(const fs::path& folder, const fs::path& file) {
    BuiltTables tables;
    sqlite::Database directory(file.string(), SQLITE_OPEN_READONLY);
    // Shard files are numbered from 0 without gaps; the first number with no file ends the loop.
    for (int k = 0; fs::exists(shardFile(folder, k)); ++k) {
        sqlite::Database shard(shardFile(folder, k).string(), SQLITE_OPEN_READONLY);
        const std::optional<ShardHeader> header = readShardHeader(shard);
        EXPECT_TRUE(header);
        for (std::int64_t rowid : findPhones(shard, header->range, directory, "").rowids()) {
            tables.phones.push_back(rowid);
        }
        sqlite::Statement always = shard.prepare("select id from always order by id");
        while (always.step()) {
            tables.always.push_back(always.columnInt64(0));
        }
    }
    // Phones are appended shard by shard, so the whole list is sorted once before it is compared.
    std::sort(tables.phones.begin(), tables.phones.end());
    return tables;
}

// A directory large enough for a build of two shards, whose first rows hold
// phones of every kind.
TEST(PhoneOrderBuildTest, PhonesThatAreNotIndexableTextAreAlwaysChecked) {
    fixtures::TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    constexpr int kEntries = 20'000;
    {
        // The inner scope closes the database before buildIndex() opens the file.
        sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
        // The page size has to be set before the first table exists. Rows 1 to 8 come from `odd`
        // in the order listed, the series takes 9 to 20000, and the row with a NULL name is 20001.
        // The note of 60 dots only makes the file larger.
        db.exec("PRAGMA page_size = 1024; create table fone(numb, nam text, adr text, note);"
                "create table odd(numb);"
                "insert into odd values(12345), (1.5), (x'313233'), (cast(x'31ff32' as text)),"
                "  (null), ('12' || char(0) || '3'), ('ok-1'), ('OK-2');"
                "insert into fone select numb, 'N', 'A', '' from odd;"
                "with recursive c(x) as (select 9 union all select x + 1 from c where x < " +
                std::to_string(kEntries) +
                ") insert into fone select printf('%07d', x), 'NAME ' || x, 'STREET', "
                "printf('%.60c', '.') from c;"
                "insert into fone values('late', null, 'A', '')");
    }
    IndexSettings settings;
    settings.cacheDirectory = dir.path() / "cache";
    // Two threads, each with one shard of this small table, give the two shards.
    settings.buildThreads = 2;
    ASSERT_EQ(buildIndex(file.string(), settings, {}), BuildOutcome::Built);
    const BuiltTables tables =
        tablesOf(*indexFolderOfName(settings.cacheDirectory, file.string()), file);
    // Integer, real, BLOB, not UTF-8, a NUL; the NULL phone and the row
    // with a NULL name in neither.
    EXPECT_EQ(tables.always, (Rowids{1, 2, 3, 4, 6}));
    // 'ok-1' and 'OK-2' are the two indexable phones of `odd`. Rows 5 and 20001 are expected
    // nowhere: LIKE gives NULL for a NULL, so they cannot match even "%".
    Rowids phones{7, 8};
    for (std::int64_t rowid = 9; rowid <= kEntries; ++rowid) {
        phones.push_back(rowid);
    }
    EXPECT_EQ(tables.phones, phones);
}

} // namespace
} // namespace kalivor::search::index
