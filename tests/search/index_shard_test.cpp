#include "search/index/index_build.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// A shard's own counts: the rows its trigram table holds, and for each
// trigram the rows holding it, against what the engine's MATCH finds.
namespace kalivor::search::index {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDirectory;

struct Row {
    std::int64_t rowid;
    std::optional<std::string> name;
    std::optional<std::string> address;
};

// A shard written as a build writes one, with `rows` in its trigram table.
void writeShardOf(sqlite::Database& db, const std::vector<Row>& rows) {
    prepareBulkLoad(db);
    createShard(db, ShardHeader{"b", 0, 1, "/x", {}, {1, 100}});
    tuneTrigramsForBulkLoad(db);
    sqlite::Statement insert = db.prepare("insert into trigrams(rowid, nam, adr) values(?, ?, ?)");
    for (const Row& row : rows) {
        insert.reset();
        insert.bindInt64(1, row.rowid);
        insert.bindTextOrNull(2, row.name);
        insert.bindTextOrNull(3, row.address);
        insert.step();
    }
    countTrigrams(db);
}

std::int64_t matchCount(sqlite::Database& db, const std::string& trigram) {
    sqlite::Statement select = db.prepare("select count(*) from trigrams where trigrams match ?");
    select.bindText(1, "\"" + trigram + "\"");
    select.step();
    return select.columnInt64(0);
}

const std::vector<Row> kRows{
    {1, "ИВАНОВ И.И.", "КВ. 299"},  {2, "иванова а.", "ул. Ленина"},
    {3, "ПЕТРОВ", "ИВАНОВСКАЯ 1"}, // the name's trigrams in the address
    {4, "Ivanov", std::nullopt},    {5, std::nullopt, "ВВВ ввв"}, // one trigram, twice in the row
    {7, "ИВАНОВ ИВАНОВ", "ИВАНОВ"},
};

TEST(TrigramCounts, EachTrigramCountsTheRowsHoldingItAsMatchFindsThem) {
    TempDirectory dir;
    sqlite::Database db(dir.file("shard.db").string(), sqlite::Database::kReadWriteCreate);
    writeShardOf(db, kRows);
    const struct {
        const char* folded;  // as the tokenizer folds it
        const char* written; // the same trigram as a user may write it
        std::int64_t rows;
    } cases[]{
        {"ива", "ИВА", 4}, // rows 1, 2, 3, 7: upper and lower case alike
        {"нов", "НоВ", 4}, // 1, 2, 3, 7
        {"ова", "ОВА", 1}, // "иванова" only
        {"ввв", "ВвВ", 1}, // 5, however often it holds it
        {"ivа", "IVА", 0}, // Latin and Cyrillic mixed: no row
        {"iva", "IVA", 1}, // 4
        {"кв.", "КВ.", 1}, // 1
        {". 2", ". 2", 1}, // 1
        {"ъыь", "ЪЫЬ", 0}, // absent
        {"ив", "ИВ", 0},   // not a trigram
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trigramRows(db, c.folded), c.rows) << c.folded;
        if (std::string(c.folded) != "ив") {
            EXPECT_EQ(trigramRows(db, c.folded), matchCount(db, c.written)) << c.written;
        }
    }
    EXPECT_EQ(trigramRows(db, "ИВА"), 0) << "the counts hold the folded form alone";
}

TEST(TrigramCounts, TheRowCountFollowsInsertsAndDeletes) {
    TempDirectory dir;
    {
        sqlite::Database empty(dir.file("empty.db").string(), sqlite::Database::kReadWriteCreate);
        writeShardOf(empty, {});
        EXPECT_EQ(countShardRows(empty), (ShardRows{0, 0})) << "no row ever written";
    }
    sqlite::Database db(dir.file("shard.db").string(), sqlite::Database::kReadWriteCreate);
    writeShardOf(db, kRows);
    db.exec("insert into always(id) values(4), (5)");
    EXPECT_EQ(countShardRows(db), (ShardRows{6, 2}));
    db.exec("insert into trigrams(trigrams, rowid, nam, adr) values"
            " ('delete', 3, 'ПЕТРОВ', 'ИВАНОВСКАЯ 1')");
    EXPECT_EQ(countShardRows(db), (ShardRows{5, 2}));
    db.exec("insert into trigrams(rowid, nam, adr) values(200, 'А', 'Б')");
    EXPECT_EQ(countShardRows(db), (ShardRows{6, 2})) << "a row without a trigram counts too";
}

// The build writes the counts of every shard.
TEST(TrigramCounts, ABuiltShardHoldsTheCountsOfItsRows) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    fixtures::writeNumberedDirectory(file, 6000);
    IndexSettings settings;
    settings.cacheDirectory = dir.path() / "cache";
    settings.buildThreads = 3;
    ASSERT_EQ(buildIndex(file.string(), settings, {}), BuildOutcome::Built);
    const std::optional<fs::path> folder =
        indexFolderOfName(settings.cacheDirectory, file.string());
    ASSERT_TRUE(folder);
    int k = 0;
    for (; fs::exists(shardFile(*folder, k)); ++k) {
        sqlite::Database db(shardFile(*folder, k).string(), SQLITE_OPEN_READONLY);
        sqlite::Statement terms = db.prepare("select trigram, rows from trigram_counts");
        int seen = 0;
        while (terms.step()) {
            const std::string trigram(terms.columnText(0));
            EXPECT_EQ(terms.columnInt64(1), matchCount(db, trigram)) << k << " " << trigram;
            ++seen;
        }
        EXPECT_GT(seen, 10) << k;
        EXPECT_EQ(trigramRows(db, "ent"), countShardRows(db).indexed) << "every row's ENTRY";
        EXPECT_EQ(trigramRows(db, "ENT"), 0);
    }
    EXPECT_EQ(k, 3);
}

} // namespace
} // namespace kalivor::search::index
