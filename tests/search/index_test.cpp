#include "hostile_databases.h"

#include "diagnostics/log.h"
#include "results/row_loader.h"
#include "search/directory/directory_snapshot.h"
#include "search/directory/page_fetch.h"
#include "search/directory/parallel_page_query.h"
#include "search/index/file_stamp.h"
#include "search/index/index_build.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/index/trigram_query.h"
#include "support/directory_database.h"
#include "support/index_differential.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace kalivor::search::index {
namespace {

using fixtures::DirectoryDatabase;
using fixtures::TempDirectory;
using hostile::readBytes;

} // namespace

void PrintTo(BuildOutcome outcome, std::ostream* out) {
    *out << buildOutcomeText(outcome);
}
void PrintTo(IndexAnswer answer, std::ostream* out) {
    *out << answerText(answer);
}

namespace {

IndexSettings settingsIn(const fs::path& cache) {
    IndexSettings settings;
    settings.cacheDirectory = cache;
    settings.buildThreads = 3;
    return settings;
}

BuildOutcome build(const fs::path& file, const IndexSettings& settings,
                   std::function<void()> afterCommit = {}) {
    return buildIndex(file.string(), settings, BuildOptions{nullptr, std::move(afterCommit)});
}

PageParameters nameSearch(std::u16string name, std::int32_t lm = 0) {
    return {patternsFor({u"", std::move(name), u""}), lm};
}

// The page as the program fetches it: the index where it answers, else
// the scan; with why.
struct Fetched {
    results::ResultRows rows;
    IndexAnswer answer;
};
Fetched fetch(const fs::path& file, const IndexSettings& settings,
              const PageParameters& parameters) {
    DirectorySnapshot snapshot(file.string(), {});
    IndexOutcome outcome =
        indexedPage(snapshot, file.string(), parameters, &convertRowForDisplay, settings);
    if (outcome.page) {
        return {std::move(outcome.page->rows), outcome.answer};
    }
    NoProgress progress;
    return {readPage(snapshot, parameters, &convertRowForDisplay, progress).page.rows,
            outcome.answer};
}

std::vector<std::u16string> names(const results::ResultRows& rows) {
    std::vector<std::u16string> column;
    for (const results::ResultRow& row : rows) {
        column.push_back(row.cells[1]);
    }
    return column;
}

// A directory of `count` entries "ENTRY n", page size small so the split
// and the index apply to it.
void writeNumbered(const fs::path& file, int count, const std::string& word = "ENTRY") {
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    db.exec("PRAGMA page_size = 1024; create table fone(numb text, nam text, adr text); begin");
    sqlite::Statement insert = db.prepare("insert into fone values (?, ?, ?)");
    for (int n = 1; n <= count; ++n) {
        insert.bindText(1, fixtures::numberedPhone(n));
        insert.bindText(2, word + " " + std::to_string(n));
        insert.bindText(3, "STREET " + std::to_string(n % 97));
        insert.step();
        insert.reset();
    }
    db.exec("commit");
}

class IndexTest : public ::testing::Test {
protected:
    TempDirectory dir;
    fs::path file = dir.file("fone.db3");
    IndexSettings settings = settingsIn(dir.path() / "cache" / "kalivor");
};

// ---- The query asked of the index

TEST(TrigramQuery, EachRunOfThreeCharactersBetweenWildcardsGivesItsTrigrams) {
    const std::map<std::string, std::optional<std::string>> cases{
        {"%ИВАНОВ%", "\"ИВА\" AND \"ВАН\" AND \"АНО\" AND \"НОВ\""},
        {"%AB%", std::nullopt},                     // two characters: no trigram
        {"%", std::nullopt},                        // the empty criterion
        {"%AB_CDE%", "\"CDE\""},                    // _ ends a run as % does
        {"%ABC%DEF%", "\"ABC\" AND \"DEF\""},       // runs on both sides of %
        {"%A\"BC%", "\"A\"\"B\" AND \"\"\"BC\""},    // a quote doubled inside the string
        {"%ABA%ABA%", "\"ABA\""},                   // asked once
        {"123%", "\"123\""},                        // a phone prefix
        {"%AB\xFF%", std::nullopt},                 // not UTF-8
        {"%\xC0\x80XY%", std::nullopt},             // an overlong NUL
        {"%ABCDEFGHIJKL%", "\"ABC\" AND \"BCD\" AND \"CDE\" AND \"DEF\" AND \"EFG\" AND "
                           "\"FGH\" AND \"GHI\" AND \"HIJ\""}, // at most kMaxTrigrams
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(trigramQuery(pattern), expected) << pattern;
    }
}

TEST(TrigramQuery, OnlyUtf8InItsShortestFormReadsAsLikeDoes) {
    EXPECT_TRUE(readsAsLike("ИВАНОВ И.И., ул. 5"));
    EXPECT_TRUE(readsAsLike("\xF0\x9F\x98\x80"));
    EXPECT_TRUE(readsAsLike(""));
    for (const std::string& bad : std::vector<std::string>{"\xFF", "AB\xD0", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  std::string("A\0B", 3), "\xE0\x80\xAF"}) {
        EXPECT_FALSE(readsAsLike(bad)) << bad;
    }
}

// ---- Where the cache is

TEST(IndexSettings, TheCacheFollowsTheEnvironmentAndOneVariableTurnsItOff) {
    struct Case {
        std::map<std::string, std::string> environment;
        fs::path cache;
    };
    const std::vector<Case> cases{
        {{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}}, "/x/cache/kalivor"},
        {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.cache/kalivor"},
        {{{"HOME", "/home/u"}}, "/home/u/.cache/kalivor"},
        {{{"HOME", "/home/u"}, {"KALIVOR_NO_INDEX", "1"}}, ""},
        {{{"HOME", "/home/u"}, {"KALIVOR_NO_INDEX", "0"}}, "/home/u/.cache/kalivor"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const IndexSettings settings = indexSettings([&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(settings.cacheDirectory, c.cache);
        EXPECT_EQ(settings.enabled(), !c.cache.empty());
    }
}

// ---- The file's stamp

TEST(FileStamp, EveryFieldAloneTellsTwoVersionsApart) {
    const FileStamp base{1, 2, 3, 4, 5, 6};
    const std::vector<std::function<void(FileStamp&)>> changes{
        [](FileStamp& s) { s.device++; },  [](FileStamp& s) { s.inode++; },
        [](FileStamp& s) { s.size++; },    [](FileStamp& s) { s.mtimeNs++; },
        [](FileStamp& s) { s.ctimeNs++; }, [](FileStamp& s) { s.changeCounter++; },
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        FileStamp other = base;
        changes[k](other);
        EXPECT_FALSE(other == base) << "field " << k;
    }
    EXPECT_TRUE(FileStamp(base) == base);
}

TEST_F(IndexTest, TheStampIsTheFilesAndItsCounterIsTheHeadersTakenUnderTheLock) {
    writeNumbered(file, 10);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    {
        sqlite::Database unlocked(file.string(), SQLITE_OPEN_READONLY);
        EXPECT_EQ(stampUnderLock(file.string(), unlocked), std::nullopt) << "no transaction";
    }
    DirectorySnapshot snapshot(file.string(), {});
    const std::optional<FileStamp> stamp = stampUnderLock(file.string(), snapshot.connection());
    ASSERT_TRUE(stamp);
    const std::string header = readBytes(file);
    EXPECT_EQ(stamp->changeCounter, hostile::bigEndian(header, 24, 4));
    EXPECT_EQ(stamp->inode, status.st_ino);
    EXPECT_EQ(stamp->device, status.st_dev);
    EXPECT_EQ(stamp->size, status.st_size);
    EXPECT_EQ(stamp->mtimeNs, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec);
    EXPECT_EQ(stamp->ctimeNs, status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec);
}

// ---- Exact pages

TEST_F(IndexTest, TheIndexGivesTheSingleStatementsPageForThousandsOfRandomCriteria) {
    fixtures::writeVariedDirectory(file, 20'000, 26);
    ASSERT_EQ(build(file, settings), BuildOutcome::Built);
    const fixtures::DifferentialTally tally = fixtures::runDifferential(file, settings, 2000, 7);
    EXPECT_EQ(tally.differences, 0) << tally.firstDifference;
    EXPECT_GT(tally.compared, 1000) << "most criteria are answered by the index";
    EXPECT_GT(tally.nonEmpty, 300);
    EXPECT_GT(tally.fullPages, 20) << "full and deep pages are among them";
    EXPECT_GT(tally.notAsked, 300) << "criteria of one or two characters scan";
    EXPECT_EQ(tally.scanned, 0) << "no doubt on a current index";
}

TEST_F(IndexTest, RowsOfEveryKindAreFoundAsTheSingleStatementFindsThem) {
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    db.exec("PRAGMA page_size = 1024; create table fone(numb, nam, adr, note);"
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000)"
            " insert into fone select 'P' || x, 'FILL ' || x, 'ADDR', printf('%.60c', '.') from c;"
            "insert into fone values ('1', 12345, 'ADDR', ''), ('2', x'31323334', 'ADDR', ''),"
            " ('3', 'AB' || x'FF' || 'C1234', 'ADDR', ''), ('4', '1234', NULL, ''),"
            " ('5', 'x1234', 'ADDR', ''), ('6', 1234.5, 'ADDR', '')");
    ASSERT_EQ(build(file, settings), BuildOutcome::Built);
    const Fetched found = fetch(file, settings, nameSearch(u"1234"));
    const Fetched scanned = fetch(file, IndexSettings{}, nameSearch(u"1234"));
    EXPECT_EQ(found.answer, IndexAnswer::Page);
    EXPECT_EQ(scanned.answer, IndexAnswer::Off);
    EXPECT_EQ(found.rows, scanned.rows);
    // FILL 1234, 11234, 12340..12349; the number, the text that is not
    // UTF-8, the lower-case x, the real; not the entry with a NULL, nor the
    // blob, which the engine's LIKE does not find.
    ASSERT_EQ(found.rows.size(), 16u);
    const std::vector<std::u16string> column = names(found.rows);
    EXPECT_EQ(column.front(), u"FILL 1234");
    EXPECT_EQ(column[12], u"12345");
    EXPECT_EQ(found.rows[13].cells[0], u"3");
    EXPECT_EQ(column[14], u"x1234");
    EXPECT_EQ(column[15], u"1234.5");
}

} // namespace
} // namespace kalivor::search::index
