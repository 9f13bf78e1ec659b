/*
 * Checks that searches answered through a side index of trigrams give the rows a plain scan gives,
 * and that an index in doubt is set aside. Most tests write a numbered directory into a temporary
 * folder, build its index with build(), disturb the file, the shards or the cache, and then call
 * fetch(). Since fetch() falls back to the scan, its rows must be right in either case, and its
 * IndexAnswer tells which way was taken and why. CurrentIndexTest starts each test from an index
 * already proven to answer. The last tests drive builds on background threads, so they poll with
 * waitUntil() before they look at an outcome.
 */
#include "controller_runs.h"
#include "hostile_databases.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "results/row_loader.h"
#include "search/directory/parallel_page_query.h"
#include "search/index/file_stamp.h"
#include "search/index/index_build.h"
#include "search/index/index_builds.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/index/proven_index.h"
#include "search/index/trigram_query.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "support/directory_database.h"
#include "support/index_differential.h"
#include "text/display_code_page.h"
#include "text/utf8.h"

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

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace. That is why the unnamed namespace is closed before these two functions and opened
// again after them; moved inside, a failed comparison would no longer print the outcome's text.
void PrintTo(BuildOutcome outcome, std::ostream* out) {
    *out << buildOutcomeText(outcome);
}
void PrintTo(IndexAnswer answer, std::ostream* out) {
    *out << answerText(answer);
}

namespace {

// Settings for a cache of the test's own. Three build threads give three shards, numbered 0 to 2,
// and the tests that damage shards 1 and 2 by number rely on that.
IndexSettings settingsIn(const fs::path& cache) {
    IndexSettings settings;
    settings.cacheDirectory = cache;
    settings.buildThreads = 3;
    settings.weighCost = false; // too small a directory for the index to win
    return settings;
}

// Commits often enough that each shard of 70,000 rows makes one before its end.
constexpr std::int64_t kRowsPerTestCommit = 5'000;

// Builds in the calling thread and returns the outcome. With three shards, 70,000 rows make about
// 23,333 a shard, so a commit every 5,000 rows calls afterCommit well before a shard is finished;
// a file of 6,000 rows has only 2,000 a shard and ends before the first such commit.
BuildOutcome build(const fs::path& file, const IndexSettings& settings,
                   std::function<void()> afterCommit = {}) {
    BuildOptions options{nullptr, std::move(afterCommit)};
    options.rowsPerCommit = kRowsPerTestCommit;
    return buildIndex(file.string(), settings, options);
}

// The three criteria are phone, name and address, in that order; the two left empty do not narrow
// the search.
PageParameters nameSearch(std::u16string name, std::int32_t lm = 0) {
    return {patternsFor({u"", std::move(name), u""}), lm};
}

// The page as the program fetches it in a window that has verified the
// index: the index where it answers, else the scan; with why.
struct Fetched {
    results::ResultRows rows;
    IndexAnswer answer;
};
// Asks the index first and keeps its answer even when the scan supplies the rows, so a test can
// check both the reason and the result. Pass the same `window` to several calls to carry over what
// was verified; without one, each call verifies the shards from nothing.
Fetched fetch(const fs::path& file, const IndexSettings& settings, const PageParameters& parameters,
              ShardVerifier* window = nullptr) {
    ShardVerifier own;
    ShardVerifier& verifier = window ? *window : own;
    IndexOutcome outcome = fixtures::verifiedIndexedPage(file, settings, parameters, verifier);
    DirectorySnapshot snapshot(file.string(), {});
    // The index's rows are taken only when it gave a whole page. There is no mixing of the two
    // sources: without a page, all the rows come from the scan below.
    if (outcome.page) {
        return {std::move(outcome.page->rows), outcome.answer};
    }
    NoProgress progress;
    return {readPage(snapshot, parameters, &convertRowForDisplay, progress).page.rows,
            outcome.answer};
}

// Column 1 of a row is the name; column 0 is the phone.
std::vector<std::u16string> names(const results::ResultRows& rows) {
    std::vector<std::u16string> column;
    for (const results::ResultRow& row : rows) {
        column.push_back(row.cells[1]);
    }
    return column;
}

// Entry n is named by the word and its number, as in "ENTRY 1234", so the rows a criterion must
// find can be worked out by hand.
void writeNumbered(const fs::path& file, int count, const std::string& word = "ENTRY") {
    fixtures::writeNumberedDirectory(file, count,
                                     [&](int n) { return word + " " + std::to_string(n); });
}

// The members are initialised in the order they are declared, and `file` and `settings` are both
// made from `dir`, so `dir` must stay first. The file itself is not written here; each test writes
// the one it needs.
class IndexTest : public ::testing::Test {
protected:
    TempDirectory dir;
    fs::path file = dir.file("fone.db3");
    IndexSettings settings = settingsIn(dir.path() / "cache" / "kalivor");
};

// ---- The query asked of the index

TEST(TrigramQuery, EachRunOfThreeCharactersBetweenWildcardsGivesItsTrigrams) {
    using Trigrams = std::vector<std::string>;
    // An empty list and nullopt mean different things: the first is a readable pattern with no run
    // of three characters, the second a pattern whose bytes cannot be read as UTF-8. A run of n
    // characters gives n - 2 trigrams before repeats are dropped: ИВАНОВ has 6 and gives 4, the
    // run from A to L has 12 and gives 10.
    const std::map<std::string, std::optional<Trigrams>> cases{
        {"%ИВАНОВ%", Trigrams{"ИВА", "ВАН", "АНО", "НОВ"}},
        {"%AB%", Trigrams{}},                  // two characters: no trigram
        {"%", Trigrams{}},                     // the empty criterion
        {"%AB_CDE%", Trigrams{"CDE"}},         // _ ends a run as % does
        {"%ABC%DEF%", Trigrams{"ABC", "DEF"}}, // runs on both sides of %
        {"%ABA%ABA%", Trigrams{"ABA"}},        // asked once
        {"123%", Trigrams{"123"}},             // a phone prefix
        {"%AB\xFF%", std::nullopt},            // not UTF-8
        {"%\xC0\x80XY%", std::nullopt},        // an overlong NUL
        {"%ABCDEFGHIJKL%", Trigrams{"ABC", "BCD", "CDE", "DEF", "EFG", "FGH", "GHI", "HIJ", "IJK",
                                    "JKL"}}, // every one: the rarest are chosen later
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(trigramsOf(pattern), expected) << pattern;
    }
    // In a MATCH expression a string stands between double quotes, so a quote within the trigram
    // must be doubled or it would end the string early.
    EXPECT_EQ(quotedTrigram("A\"B"), "\"A\"\"B\"") << "a quote doubled inside the string";
}

TEST(TrigramQuery, ATrigramIsLookedUpFoldedAsTheTokenizerKeepsItOrNotAtAll) {
    // nullopt says the folding is not known, which is not the same as a trigram that no row holds.
    // One uncertain character is enough to refuse the whole trigram, even beside plain letters as
    // in ΣAB.
    const std::map<std::string, std::optional<std::string>> cases{
        {"ИВА", "ива"},        {"ЁЖЯ", "ёжя"},        {"ЂЎЏ", "ђўџ"}, {"ҐЄІ", "ґєі"},
        {"AbZ", "abz"},        {"№ 5", "№ 5"},        {"«»–", "«»–"}, {"кв.", "кв."},
        {"µAB", std::nullopt}, // Greek-like signs: not known for certain
        {"ΣAB", std::nullopt}, {"ÀBC", std::nullopt},
    };
    for (const auto& [trigram, expected] : cases) {
        EXPECT_EQ(foldedTrigram(trigram), expected) << trigram;
    }
}

// A shard whose counts say it holds none of a trigram is not asked for it,
// so the folding the counts are looked up by must be the tokenizer's own
// for every character a criterion can hold: those of the display code page.
TEST(TrigramQuery, TheFoldingKnownAgreesWithTheTokenizersForEveryCharacterOfTheCodePage) {
    sqlite::Database db(":memory:", sqlite::Database::kReadWriteCreate);
    int known = 0;
    // The 224 byte values from the space upward, each turned into the character the display code
    // page gives it.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        const std::string character =
            text::toUtf8(text::fromCodePage(std::string(1, static_cast<char>(byte))));
        // With a letter on either side, the character makes a text of exactly three characters, so
        // the tokenizer has a single trigram to give and its term can be compared whole.
        const std::string trigram = "A" + character + "Z";
        const std::optional<std::string> folded = foldedTrigram(trigram);
        if (!folded) {
            continue; // never looked up: the shard is asked
        }
        ++known;
        // A table of one row a character, as a shard holds them.
        db.exec("drop table if exists temp.v; drop table if exists t;"
                "create virtual table t using fts5(x, content='', detail=none, columnsize=0,"
                " tokenize='trigram');"
                "create virtual table temp.v using fts5vocab(main, t, row)");
        // The tables are made anew for each character, so this row's trigram is the only term the
        // vocabulary can list.
        sqlite::Statement insert = db.prepare("insert into t(rowid, x) values(1, ?)");
        insert.bindText(1, trigram);
        insert.step();
        sqlite::Statement terms = db.prepare("select term from temp.v");
        ASSERT_TRUE(terms.step()) << byte;
        EXPECT_EQ(std::string(terms.columnText(0)), *folded) << "byte " << byte;
        // A second term would mean the text was not cut into one trigram, and the comparison above
        // would have looked at only part of the result.
        EXPECT_FALSE(terms.step()) << byte;
    }
    // Characters with no known folding are skipped above, so a foldedTrigram() that always
    // returned nullopt would pass the loop without one comparison. This floor of more than 200 out
    // of 224 prevents that.
    EXPECT_GT(known, 200) << "the letters and most signs are known";
}

TEST(TrigramQuery, OnlyUtf8InItsShortestFormReadsAsLikeDoes) {
    EXPECT_TRUE(readsAsLike("ИВАНОВ И.И., ул. 5"));
    EXPECT_TRUE(readsAsLike("\xF0\x9F\x98\x80"));
    EXPECT_TRUE(readsAsLike(""));
    // In turn: a byte UTF-8 never uses, a character cut short, an overlong NUL, a surrogate, a
    // code point past U+10FFFF, a NUL inside the text, and an overlong slash. The text with the
    // NUL is given its length of 3, since a plain literal would end at the A.
    for (const std::string& bad :
         std::vector<std::string>{"\xFF", "AB\xD0", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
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
    // A relative XDG_CACHE_HOME is passed over in favour of HOME, "0" in KALIVOR_NO_INDEX leaves
    // the index on, and with neither directory variable set there is no place for a cache, which
    // also turns the feature off.
    const std::vector<Case> cases{
        {{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}}, "/x/cache/kalivor"},
        {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.cache/kalivor"},
        {{{"HOME", "/home/u"}}, "/home/u/.cache/kalivor"},
        {{{"HOME", "/home/u"}, {"KALIVOR_NO_INDEX", "1"}}, ""},
        {{{"HOME", "/home/u"}, {"KALIVOR_NO_INDEX", "0"}}, "/home/u/.cache/kalivor"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // The variables are read through a function, so the cases need not touch the environment
        // of the test process. The pointer returned stays good because the map it points into
        // lives as long as the case.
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
    // Each change adds one to a single field and leaves the other five equal: the third makes {1,
    // 2, 4, 4, 5, 6}. A field left out of the comparison would let its own case pass as equal.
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
        // A connection merely opened holds no lock, so the file could change between reading its
        // header and its status. No stamp is given then, rather than one that may mix two
        // versions.
        sqlite::Database unlocked(file.string(), SQLITE_OPEN_READONLY);
        EXPECT_EQ(stampUnderLock(file.string(), unlocked), std::nullopt) << "no transaction";
    }
    DirectorySnapshot snapshot(file.string(), {});
    const std::optional<FileStamp> stamp = stampUnderLock(file.string(), snapshot.connection());
    ASSERT_TRUE(stamp);
    const std::string header = readBytes(file);
    // SQLite keeps the file change counter in the four bytes from offset 24 of the header, high
    // byte first.
    EXPECT_EQ(stamp->changeCounter, hostile::bigEndian(header, 24, 4));
    EXPECT_EQ(stamp->inode, status.st_ino);
    EXPECT_EQ(stamp->device, status.st_dev);
    EXPECT_EQ(stamp->size, status.st_size);
    // Whole seconds are turned into nanoseconds before the rest is added, so two writes within one
    // second still get different times where the file system records them.
    EXPECT_EQ(stamp->mtimeNs, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec);
    EXPECT_EQ(stamp->ctimeNs, status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec);
}

// ---- Exact pages

TEST_F(IndexTest, TheIndexGivesTheSingleStatementsPageForThousandsOfRandomCriteria) {
    fixtures::writeVariedDirectory(file, 20'000, 26);
    ASSERT_EQ(build(file, settings), BuildOutcome::Built);
    // Runs 2,000 random criteria through the index and the single statement and counts where they
    // differ. Zero differences alone would prove little if few criteria reached the index, so the
    // minimums below require enough of each kind: full pages, deep pages, several criteria at
    // once, and pages past the last.
    const fixtures::DifferentialTally tally = fixtures::runDifferential(file, settings, 2000, 7);
    EXPECT_EQ(tally.differences, 0) << tally.firstDifference;
    EXPECT_GT(tally.compared, 1000) << "most criteria are answered by the index";
    EXPECT_GT(tally.nonEmpty, 300);
    EXPECT_GT(tally.fullPages, 20) << "full and deep pages are among them";
    EXPECT_GT(tally.notAsked, 300) << "criteria of one or two characters scan";
    // A scan here would mean the index was refused although nothing changed since the build.
    // Criteria too short for a trigram are counted apart, as not asked.
    EXPECT_EQ(tally.scanned, 0) << "no doubt on a current index";
    const fixtures::DifferentialTally::Kinds& compared = tally.comparedKinds;
    EXPECT_GT(compared.phone, 150) << "phone criteria, beside others at least";
    EXPECT_GT(compared.several, 300);
    EXPECT_GT(compared.allThree, 40);
    EXPECT_GT(compared.deepFull, 30) << "pages 1 to 5 of thousands of matches";
    EXPECT_GT(compared.pastTheLast, 30);
}

TEST_F(IndexTest, ListsReadAtOnceOnThreadsGiveTheSamePagesAsReadInTurn) {
    fixtures::writeVariedDirectory(file, 20'000, 26);
    IndexSettings atOnce = settings;
    // At zero no list is too cheap for the threads, so the path that otherwise waits for costly
    // lists is taken for every search that has trigrams.
    atOnce.listsReadAtOnceFrom = 0; // every trigrams' search, whatever its lists cost
    ASSERT_EQ(build(file, atOnce), BuildOutcome::Built);
    const fixtures::DifferentialTally tally = fixtures::runDifferential(file, atOnce, 500, 11);
    EXPECT_EQ(tally.differences, 0) << tally.firstDifference;
    EXPECT_GT(tally.compared, 250);
    EXPECT_GT(tally.comparedKinds.deepFull, 5);
}

TEST_F(IndexTest, RowsOfEveryKindAreFoundAsTheSingleStatementFindsThem) {
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    // The 20,000 FILL rows come first, so the six odd rows get rowids 20001 to 20006 and stand
    // after every FILL row in the page. Between them they hold a number, a blob, text with a byte
    // that is not UTF-8, a NULL address, a lower-case letter and a real.
    db.exec("PRAGMA page_size = 1024; create table fone(numb, nam, adr, note);"
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000)"
            " insert into fone select 'P' || x, 'FILL ' || x, 'ADDR', printf('%.60c', '.') from c;"
            "insert into fone values ('1', 12345, 'ADDR', ''), ('2', x'31323334', 'ADDR', ''),"
            " ('3', 'AB' || x'FF' || 'C1234', 'ADDR', ''), ('4', '1234', NULL, ''),"
            " ('5', 'x1234', 'ADDR', ''), ('6', 1234.5, 'ADDR', '')");
    ASSERT_EQ(build(file, settings), BuildOutcome::Built);
    const Fetched found = fetch(file, settings, nameSearch(u"1234"));
    // Default settings name no cache directory, so the index is off and this is the plain scan to
    // compare with.
    const Fetched scanned = fetch(file, IndexSettings{}, nameSearch(u"1234"));
    EXPECT_EQ(found.answer, IndexAnswer::Page);
    EXPECT_EQ(scanned.answer, IndexAnswer::Off);
    EXPECT_EQ(found.rows, scanned.rows);
    // FILL 1234, 11234, 12340..12349; the number, the text that is not
    // UTF-8, the lower-case x, the real; not the entry with a NULL, nor the
    // blob, which the engine's LIKE does not find.
    ASSERT_EQ(found.rows.size(), 16u);
    // Twelve FILL rows fill positions 0 to 11: 1234, 11234 and 12340 to 12349. The four odd rows
    // that match follow at 12 to 15 in rowid order.
    const std::vector<std::u16string> column = names(found.rows);
    EXPECT_EQ(column.front(), u"FILL 1234");
    EXPECT_EQ(column[12], u"12345");
    // Known by its phone, since the name of this row holds the byte that is not UTF-8.
    EXPECT_EQ(found.rows[13].cells[0], u"3");
    EXPECT_EQ(column[14], u"x1234");
    EXPECT_EQ(column[15], u"1234.5");
}

// ---- Currency

// A directory of 20,000 entries with its index built, and a search whose
// rows the test knows.
class CurrentIndexTest : public IndexTest {
protected:
    // Proves before each test that the index is there and answers, so that a later refusal can
    // only come from what the test did. The criterion finds 11 rows: ENTRY 1234 and ENTRY 12340 to
    // 12349. ENTRY 11234 is not among them, because the space must come right before 1234. A
    // failed ASSERT here keeps the test's body from running.
    void SetUp() override {
        writeNumbered(file, 20'000);
        ASSERT_EQ(build(file, settings), BuildOutcome::Built);
        const Fetched before = fetch(file, settings, nameSearch(u"ENTRY 1234"));
        ASSERT_EQ(before.answer, IndexAnswer::Page);
        ASSERT_EQ(names(before.rows),
                  (std::vector<std::u16string>{u"ENTRY 1234", u"ENTRY 12340", u"ENTRY 12341",
                                               u"ENTRY 12342", u"ENTRY 12343", u"ENTRY 12344",
                                               u"ENTRY 12345", u"ENTRY 12346", u"ENTRY 12347",
                                               u"ENTRY 12348", u"ENTRY 12349"}));
    }

    // Worked out afresh on each call from the file as it then stands, so the result can change
    // once another file is renamed over it; keep a copy where the earlier folder is meant. The
    // file must exist, since the optional is dereferenced without a check.
    fs::path folder() const { return *indexFolderOfName(settings.cacheDirectory, file.string()); }
};

TEST_F(CurrentIndexTest, ARowWrittenInPlaceAfterTheBuildIsFoundByTheNextSearch) {
    // An update in place leaves the file the same one, so its index folder is still found; it is
    // the stamp that no longer agrees. Hence Stale here, where a file renamed over the old one
    // gives NoIndex.
    DirectoryDatabase(file, "").exec("update fone set nam = 'WRITTEN LATER' where rowid = 500");
    const Fetched found = fetch(file, settings, nameSearch(u"WRITTEN"));
    EXPECT_EQ(found.answer, IndexAnswer::Stale);
    EXPECT_EQ(names(found.rows), std::vector<std::u16string>{u"WRITTEN LATER"});
}

TEST_F(CurrentIndexTest, ANewVersionRenamedOverTheFileIsSearchedAsItself) {
    const fs::path next = dir.file("next.db3");
    writeNumbered(next, 20'000, "OTHER");
    fs::rename(next, file);
    const Fetched found = fetch(file, settings, nameSearch(u"ENTRY 1234"));
    // An answer from the old index would have found the ENTRY rows, which the new version does not
    // hold.
    EXPECT_TRUE(found.rows.empty());
    EXPECT_EQ(found.answer, IndexAnswer::NoIndex);
    EXPECT_EQ(fetch(file, settings, nameSearch(u"OTHER 19999")).rows.size(), 1u);
    // The next build replaces the index of the version gone.
    const fs::path old = folder();
    ASSERT_EQ(build(file, settings), BuildOutcome::Built);
    EXPECT_EQ(fetch(file, settings, nameSearch(u"OTHER 19999")).answer, IndexAnswer::Page);
    // Only folders are counted, one for each index; plain files beside them in the cache do not
    // matter.
    int indexes = 0;
    for (const auto& entry : fs::directory_iterator(settings.cacheDirectory)) {
        indexes += entry.is_directory();
    }
    EXPECT_EQ(indexes, 1) << "the index of the version renamed over is removed";
}

TEST_F(CurrentIndexTest, TheIndexOfAFileRenamedOverTheSnapshotsIsNotItsIndex) {
    DirectorySnapshot snapshot(file.string(), {}); // reads the version with ENTRY
    const fs::path next = dir.file("next.db3");
    writeNumbered(next, 20'000, "OTHER");
    fs::rename(next, file);
    ASSERT_EQ(build(file, settings), BuildOutcome::Built); // the index of OTHER
    // Called directly because fetch() would open a snapshot of its own by name and so read the new
    // file. Here the snapshot still reads the old file while the name leads to the new one and its
    // current index, whose candidates would be rowids of other rows.
    const IndexOutcome outcome = indexedPage(snapshot, file.string(), nameSearch(u"ENTRY 1234"),
                                             &convertRowForDisplay, settings, nullptr);
    EXPECT_EQ(outcome.answer, IndexAnswer::NotIdentified);
    EXPECT_FALSE(outcome.page);
}

TEST_F(CurrentIndexTest, AChangedMtimeAloneDisablesTheIndex) {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The access time is put back as it was, and the modification time moves by one nanosecond.
    // The remainder keeps it a valid value: 999,999,999 becomes 0, not 1,000,000,000. The file's
    // bytes, and with them the change counter in the header, stay as they were.
    timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const Fetched found = fetch(file, settings, nameSearch(u"ENTRY 1234"));
    EXPECT_EQ(found.answer, IndexAnswer::Stale);
    // The content did not change, so the scan finds the same 11 rows; distrusting the index costs
    // time and no results.
    EXPECT_EQ(found.rows.size(), 11u);
}

TEST_F(CurrentIndexTest, ShardsThatDoNotBelongTogetherAreNeverUsed) {
    // Each entry breaks one rule the shards keep between them: all are present, they carry the
    // same build, each begins where the one before ends, and each bears its own number. The
    // temporary connection closes at the end of its statement, before the search opens the shard.
    const std::vector<std::pair<const char*, std::function<void()>>> damages{
        {"a shard missing", [&] { fs::remove(shardFile(folder(), 1)); }},
        {"a shard of another build",
         [&] {
             sqlite::Database(shardFile(folder(), 1).string(), SQLITE_OPEN_READWRITE)
                 .exec("update header set build = 'another'");
         }},
        {"a gap between the shards",
         [&] {
             sqlite::Database(shardFile(folder(), 2).string(), SQLITE_OPEN_READWRITE)
                 .exec("update header set first = first + 1");
         }},
        {"a shard numbered as another",
         [&] {
             sqlite::Database(shardFile(folder(), 1).string(), SQLITE_OPEN_READWRITE)
                 .exec("update header set shard = 2");
         }},
    };
    // A good copy from which each case starts again. It is needed because the search removes a
    // damaged index, so after the first case there is nothing left to damage.
    const fs::path saved = dir.path() / "saved";
    fs::copy(folder(), saved);
    const fs::path indexed = folder();
    for (const auto& [what, damage] : damages) {
        fs::remove_all(indexed);
        fs::copy(saved, indexed);
        damage();
        // Sealing again after the damage matters: otherwise the digests would give the change away
        // first, and the checks of the header fields would not be reached.
        fixtures::resealIndex(indexed); // the shards' own fields alone disagree
        const Fetched found = fetch(file, settings, nameSearch(u"ENTRY 1234"));
        EXPECT_EQ(found.answer, IndexAnswer::Damaged) << what;
        EXPECT_EQ(found.rows.size(), 11u) << what;
        // A damaged index is deleted, not just passed over, so the next build starts from nothing.
        EXPECT_FALSE(fs::exists(folder())) << what;
    }
}

TEST_F(CurrentIndexTest, CandidatesOutsideTheirShardsRangeEndTheIndexsAnswer) {
    // Shards 0 and 1 swap their trigrams, each keeping its own header: the
    // candidates would no longer come in rowid order.
    const auto copyTrigrams = [](const fs::path& from, const fs::path& to) {
        sqlite::Database db(to.string(), SQLITE_OPEN_READWRITE);
        db.exec("attach '" + from.string() + "' as other");
        // These are the tables in which FTS5 keeps its lists and the index into them. The header
        // table is not copied, so each shard still claims its own range of rowids while its lists
        // name rows of the other.
        for (const std::string table : {"trigrams_data", "trigrams_idx"}) {
            db.exec("delete from main." + table + "; insert into main." + table +
                    " select * from other." + table);
        }
    };
    // Shard 0 is overwritten first, so its content must be saved before the swap or both shards
    // would end up with the lists of shard 1.
    fs::copy(shardFile(folder(), 0), dir.file("zero.db"));
    copyTrigrams(shardFile(folder(), 1), shardFile(folder(), 0));
    copyTrigrams(dir.file("zero.db"), shardFile(folder(), 1));
    fixtures::resealIndex(folder()); // the digests and counts agree
    const Fetched found = fetch(file, settings, nameSearch(u"ENTRY"));
    EXPECT_EQ(found.answer, IndexAnswer::Damaged);
    // Every entry matches, so the page is full at 1,000 rows. Its running from ENTRY 1 to ENTRY
    // 1000 shows that none of the misplaced candidates got into it and that the scan gave the
    // whole page.
    ASSERT_EQ(found.rows.size(), 1000u);
    EXPECT_EQ(found.rows.front().cells[1], u"ENTRY 1");
    EXPECT_EQ(found.rows.back().cells[1], u"ENTRY 1000");
}

TEST_F(IndexTest, WhereTheCriteriaMakeThePlainScanFollowAnotherOrderTheIndexIsNotAsked) {
    // Phone numbers falling as the rowids rise, and an index the built-in
    // LIKE searches for a phone prefix: the single statement then gives
    // its rows in the phone's order.
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    // Row x gets the phone 100000 - x in six digits: row 1 has 099999 and row 10000 has 090000.
    // The text column and the NOCASE index are what SQLite needs to turn a LIKE with a fixed
    // prefix into a range of that index.
    db.exec("PRAGMA page_size = 1024; create table fone(numb text, nam text, adr text, note);"
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000)"
            " insert into fone select printf('%06d', 100000 - x), 'ENTRY ' || x, 'STREET',"
            " printf('%.60c', '.') from c;"
            "create index phones on fone(numb collate nocase)");
    ASSERT_EQ(build(file, settings), BuildOutcome::Built);
    // The prefix 09 takes rows 1 to 10000. In the phone's order the first is 090000, which is
    // ENTRY 10000; in rowid order it would be ENTRY 1. The index gives its candidates by rowid, so
    // its page would differ from the statement's.
    const PageParameters parameters{patternsFor({u"09", u"ENTRY 1", u""}), 0};
    const Fetched found = fetch(file, settings, parameters);
    EXPECT_EQ(found.answer, IndexAnswer::NotEligible);
    ASSERT_FALSE(found.rows.empty());
    EXPECT_EQ(found.rows.front().cells[1], u"ENTRY 10000") << "the phone's order, 090000 first";
    // Without the phone criterion the statement goes by rowid again, and the same index may
    // answer. It is the criteria that rule the index out, not the file.
    EXPECT_EQ(fetch(file, settings, nameSearch(u"ENTRY 1")).answer, IndexAnswer::Page);
}

TEST_F(CurrentIndexTest, AHalfWrittenIndexIsNeverUsed) {
    // SetUp has already built an index for the smaller file. It goes together with the file, so
    // that whatever is in the cache later comes from the killed build.
    fs::remove_all(settings.cacheDirectory);
    fs::remove(file);
    writeNumbered(file, 70'000); // a commit in each shard before its end
    {
        // The build kills its own process at its first commit. SIGKILL cannot be caught, so no
        // destructor or clean-up runs and the files stay as a power cut or a crash might leave
        // them; the child process keeps the test itself alive.
        hostile::ChildProcess child(
            [&] { build(file, settings, [] { ::kill(::getpid(), SIGKILL); }); },
            hostile::ChildProcess::After::ExitAtOnce);
    }
    bool halfWritten = false;
    for (const auto& entry : fs::directory_iterator(settings.cacheDirectory)) {
        halfWritten = halfWritten || entry.path().string().find(".building-") != std::string::npos;
    }
    // Without this the test could pass on a child that ended before it wrote anything, or after it
    // had finished.
    ASSERT_TRUE(halfWritten) << "the build was killed while it wrote";
    const Fetched found = fetch(file, settings, nameSearch(u"ENTRY 1234"));
    EXPECT_EQ(found.answer, IndexAnswer::NoIndex);
    EXPECT_EQ(found.rows.size(), 11u);
    // What the killed build left must not make the next one fail or believe another is still at
    // work.
    ASSERT_EQ(build(file, settings), BuildOutcome::Built);
    for (const auto& entry : fs::directory_iterator(settings.cacheDirectory)) {
        EXPECT_EQ(entry.path().string().find(".building-"), std::string::npos)
            << "the next build removes what a killed one left";
    }
    EXPECT_EQ(fetch(file, settings, nameSearch(u"ENTRY 1234")).answer, IndexAnswer::Page);
}

TEST_F(CurrentIndexTest, OnlyTheReasonsForNotUsingAnIndexThatIsThereGoToTheJournal) {
    ShardVerifier window;
    // Done before the sink is in place, so whatever this first search reports is not among the
    // lines checked.
    fetch(file, settings, nameSearch(u"ENTRY 1234"), &window); // verified
    std::vector<std::string> lines;
    const diagnostics::ScopedLogSink sink(
        [&](diagnostics::Topic topic, diagnostics::Level, std::string_view line) {
            EXPECT_EQ(topic, diagnostics::Topic::Index);
            lines.emplace_back(line);
        });
    fetch(file, settings, nameSearch(u"ENTRY 1234"), &window);
    // Two characters hold no trigram. Such searches are common and say nothing about the state of
    // the index, so they must not fill the journal.
    fetch(file, settings, nameSearch(u"EN"), &window);
    EXPECT_TRUE(lines.empty()) << "the index used, or criteria it cannot answer";
    DirectoryDatabase(file, "").exec("update fone set nam = 'LATER' where rowid = 1");
    fetch(file, settings, nameSearch(u"ENTRY 1234"), &window);
    // Comparing the whole list also shows that the reason is written once for the search, not once
    // for each shard.
    EXPECT_EQ(lines, std::vector<std::string>{
                         "side index not used: built from another version of the file"});
}

TEST_F(CurrentIndexTest, EveryShardReadIsStoppedByTheSearchsStopOpenedNowOrKept) {
    ShardVerifier verifier;
    ShardPool pool;
    ASSERT_EQ(fetch(file, settings, nameSearch(u"ENTRY 1234"), &verifier).answer,
              IndexAnswer::Page);
    // The pool is empty in the first round, so the shards are opened; the end of that round puts
    // them into the pool for the second to take. A kept shard must follow the stop of the search
    // now using it, as the stop source of the search that opened it is gone by then.
    for (const char* when : {"opened for this search", "kept from the last one"}) {
        std::stop_source stop;
        DirectorySnapshot snapshot(file.string(), stop.get_token());
        const std::optional<FileVersion> version = snapshot.version();
        ASSERT_TRUE(version);
        IndexAnswer answer = IndexAnswer::Page;
        std::optional<ProvenIndex> index =
            proveIndex(folder(), version->stamp(), snapshot, &verifier, &pool, answer);
        ASSERT_TRUE(index) << when << ": " << answerText(answer);
        // Requested only after the index has been proven, so that it is the read of the shard
        // below that gets interrupted and not the proof.
        stop.request_stop();
        // Every row holds "ENT": the whole list read, long enough to be asked.
        sqlite::Statement& all = index->shards.front().statement(
            "select count(*) from trigrams where trigrams match 'ENT'");
        EXPECT_THROW(all.step(), SqlError) << when;
        // The statement belongs to a shard that is about to be kept, so it is put back to its
        // start before the next search can use it.
        all.reset();
        keepForNextSearch(&pool, std::move(*index));
    }
}

TEST_F(CurrentIndexTest, TheProgramsFetchAsksTheIndexOfTheUsersCache) {
    // The value is copied into a string at once, because the pointer from getenv may no longer
    // hold once the environment is changed below.
    const char* noIndex = std::getenv(kNoIndexVariable);
    const std::string savedNoIndex = noIndex ? noIndex : "";
    ::unsetenv(kNoIndexVariable);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    std::vector<std::string> lines;
    {
        // The cache the program works out for itself, "kalivor" under XDG_CACHE_HOME, is the
        // folder in which SetUp built the index, so the two meet without any settings being
        // passed.
        const diagnostics::ScopedLogSink sink(
            [&](diagnostics::Topic, diagnostics::Level, std::string_view line) {
                lines.emplace_back(line);
            });
        NoProgress progress;
        ShardVerifier verifier;
        ShardPool pool;
        // The first search of a window does not wait for the shards to be verified. It scans,
        // gives its 11 rows, and leaves the verification to go on behind it.
        const results::LoadedPage first = fetchPageInWindow(
            file.string(), nameSearch(u"ENTRY 1234"), {}, progress, verifier, pool);
        EXPECT_EQ(first.rows.size(), 11u);
        EXPECT_EQ(lines,
                  std::vector<std::string>{"side index not used: its shards are not verified yet"});
        // The verification runs in the background. Without this wait the second search might still
        // find it unfinished and write the same line again.
        verifier.waitUntilIdle();
        lines.clear();
        const results::LoadedPage current = fetchPageInWindow(
            file.string(), nameSearch(u"ENTRY 1234"), {}, progress, verifier, pool);
        EXPECT_EQ(current.rows.size(), 11u);
        EXPECT_TRUE(lines.empty());
        DirectoryDatabase(file, "").exec("update fone set nam = 'LATER' where rowid = 1");
        // The verifier and the pool still hold what was proven for the earlier version. One new
        // line shows that the file's stamp is compared anew for each search and that the earlier
        // proof is not enough.
        fetchPageInWindow(file.string(), nameSearch(u"ENTRY 1234"), {}, progress, verifier, pool);
    }
    ::setenv(kNoIndexVariable, savedNoIndex.c_str(), 1);
    EXPECT_EQ(lines.size(), 1u) << "the stale index was looked at";
}

// ---- Builds

TEST_F(IndexTest, ADamagedOrIneligibleFileGetsNoIndex) {
    writeNumbered(file, 20'000);
    // Takes the 41st leaf page of the table, so the fault lies among the rows and the build meets
    // it while reading them. at() throws if the file has fewer leaves, where plain indexing would
    // be undefined.
    hostile::damagePageType(file, hostile::tableLeafPages(readBytes(file)).at(40).number);
    EXPECT_EQ(build(file, settings), BuildOutcome::Damaged);
    DirectoryDatabase wal(dir.file("wal.db3"), "create table fone(numb, nam, adr)");
    wal.exec("PRAGMA journal_mode = WAL; insert into fone values ('1', 'A', 'B')");
    EXPECT_EQ(build(dir.file("wal.db3"), settings), BuildOutcome::NotEligible);
    DirectoryDatabase(dir.file("view.db3"), "").exec(fixtures::kEndlessView);
    EXPECT_EQ(build(dir.file("view.db3"), settings), BuildOutcome::NotEligible);
    // None of the three refusals may leave a folder behind, finished or temporary. The cache
    // directory itself may exist, with plain files in it.
    for (const auto& entry : fs::directory_iterator(settings.cacheDirectory)) {
        EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
}

TEST_F(IndexTest, AnIndexLargerThanThreeQuartersOfTheFileIsNotKept) {
    // Unrelated letters everywhere: nearly every trigram is new.
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    // Twelve random bytes become 24 hex digits, which hold 22 runs of three. Two such columns give
    // up to 44 trigram entries for 48 characters of text, and no other long column adds to the
    // file's size to balance them.
    db.exec("PRAGMA page_size = 1024; create table fone(numb, nam, adr);"
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000)"
            " insert into fone select x, hex(randomblob(12)), hex(randomblob(12)) from c");
    EXPECT_EQ(build(file, settings), BuildOutcome::TooLarge);
    for (const auto& entry : fs::directory_iterator(settings.cacheDirectory)) {
        EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
}

TEST_F(IndexTest, TheCacheIsTheOwnersAloneAndKeepsTheThreeMostRecentlyUsed) {
    std::vector<fs::path> files;
    for (int k = 0; k < 5; ++k) {
        files.push_back(dir.file("fone" + std::to_string(k) + ".db3"));
        writeNumbered(files.back(), 6'000);
    }
    // Only four of the five files are built here. The fifth waits until one of the others has been
    // deleted.
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(build(files[k], settings), BuildOutcome::Built);
        markUsed(*indexFolderOfName(settings.cacheDirectory, files[k].string()));
        // Keeps the times of use apart, so that which index is the oldest does not hang on how
        // finely the clock or the file system counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct stat status {};
    ASSERT_EQ(::stat(settings.cacheDirectory.c_str(), &status), 0);
    // Read, write and search for the owner and nothing for anyone else: the shards hold parts of
    // the names and addresses in the directory.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const auto kept = [&](int k) {
        return fs::exists(*indexFolderOfName(settings.cacheDirectory, files[k].string()));
    };
    EXPECT_FALSE(kept(0)) << "the least recently used of four";
    EXPECT_TRUE(kept(1) && kept(2) && kept(3));
    // Taken while the file still exists, since the folder is found through the file.
    const fs::path goneFolder = *indexFolderOfName(settings.cacheDirectory, files[2].string());
    fs::remove(files[2]);
    ASSERT_EQ(build(files[4], settings), BuildOutcome::Built);
    // The folder of the deleted file makes room by itself: 1, 3 and 4 are then three, so index 1
    // stays although it is the least recently used of them.
    EXPECT_FALSE(fs::exists(goneFolder)) << "the index of a file gone";
    EXPECT_TRUE(kept(1) && kept(3) && kept(4));
    // A second build of an unchanged file finds its index up to date and does no work.
    EXPECT_EQ(build(files[4], settings), BuildOutcome::Current);
}

// ---- Builds in the background

bool waitUntil(const std::function<bool()>& done) {
    // A limit so that a condition that never comes fails the test instead of hanging it. The
    // steady clock is used because a change of the system time would move the deadline. The
    // condition is tested before the deadline, so one met during the last sleep still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool leftTemporaries(const fs::path& cache) {
    // Errors go into `error` and end the loop instead of throwing. The cache may not exist yet,
    // and a build running meanwhile may rename or remove entries; a cache that cannot be read
    // counts as holding no temporaries.
    std::error_code error;
    for (fs::directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
        if (it->path().string().find(".building-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(IndexTest, ALongSearchOrALargeFileStartsABuildAndNothingElseDoes) {
    using std::chrono::milliseconds;
    writeNumbered(file, 20'000);
    struct Case {
        const char* what;
        std::int64_t fromSize;
        milliseconds took;
        bool enabled;
        bool builds;
    };
    // 256 << 20 is 268,435,456 bytes, far more than this file has, so in those cases only the
    // search's time can start a build: 10 ms does not and 250 ms does. In the last case the time
    // is zero and only the size counts. With the feature off, even ten seconds and a limit of one
    // byte start nothing.
    const std::vector<Case> cases{
        {"a quick search of a small file", std::int64_t{256} << 20, milliseconds(10), true, false},
        {"the feature off", 1, milliseconds(10'000), false, false},
        {"a long search", std::int64_t{256} << 20, milliseconds(250), true, true},
        {"a large file", 1'000'000, milliseconds(0), true, true},
    };
    for (const Case& c : cases) {
        // An index left by the case before would make the next build answer Current instead of
        // Built.
        fs::remove_all(settings.cacheDirectory);
        IndexSettings asked = c.enabled ? settings : IndexSettings{};
        asked.buildFromFileSize = c.fromSize;
        IndexBuilds builds(asked);
        builds.searched(file.string(), c.took);
        ASSERT_TRUE(waitUntil([&] { return !builds.building(); })) << c.what;
        // No outcome at all means that no build was started, which is different from one that was
        // started and refused.
        EXPECT_EQ(builds.lastOutcome(),
                  c.builds ? std::optional(BuildOutcome::Built) : std::nullopt)
            << c.what;
        EXPECT_EQ(fs::exists(settings.cacheDirectory), c.builds) << c.what;
    }
}

// The bookkeeping after a search looks at the file at most once a minute:
// within it, a search that would start a build starts nothing.
TEST_F(IndexTest, AFileIsLookedAtAfterASearchAtMostOnceAMinute) {
    writeNumbered(file, 20'000);
    // With zero every search is long enough to start a build, so the interval between looks is the
    // only thing left that can hold one back.
    settings.buildFromSearchTime = std::chrono::nanoseconds(0);
    // The test moves this clock by hand and so passes the interval without waiting for it. It is
    // captured by reference, and each change below is seen at the next look.
    std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
    IndexBuilds builds(settings, [&now] { return now; });
    builds.searched(file.string(), {});
    ASSERT_TRUE(waitUntil([&] { return !builds.building(); }));
    ASSERT_EQ(builds.lastOutcome(), BuildOutcome::Built);
    // With the index gone, a look at the file would have to end in a new build, so a look made too
    // early could not go unseen.
    fs::remove_all(settings.cacheDirectory);

    now += IndexBuilds::kLookInterval - std::chrono::seconds(1);
    builds.searched(file.string(), {});
    // A build started would be going, or would have made the cache.
    EXPECT_FALSE(builds.building());
    EXPECT_FALSE(fs::exists(settings.cacheDirectory));

    // One more second brings the time to exactly kLookInterval after the first look. The limit
    // itself already allows the next one.
    now += std::chrono::seconds(1);
    builds.searched(file.string(), {});
    ASSERT_TRUE(waitUntil([&] { return !builds.building(); }));
    EXPECT_EQ(builds.lastOutcome(), BuildOutcome::Built);
    EXPECT_TRUE(fs::exists(settings.cacheDirectory));
}

TEST_F(IndexTest, TwoWindowsOnOneFileBuildItOnce) {
    writeNumbered(file, 70'000);
    // Both windows want a build at their first search, and 70,000 rows make it long enough for the
    // two to be likely to meet.
    settings.buildFromSearchTime = std::chrono::nanoseconds(0);
    IndexBuilds first(settings);
    IndexBuilds second(settings);
    first.searched(file.string(), {});
    second.searched(file.string(), {});
    ASSERT_TRUE(waitUntil([&] { return !first.building() && !second.building(); }));
    const std::vector<std::optional<BuildOutcome>> outcomes{first.lastOutcome(),
                                                            second.lastOutcome()};
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), BuildOutcome::Built), 1);
    // How the second window fares depends on timing: Busy if the first was still building, Current
    // if it had finished. Either is right, but not a second Built.
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), BuildOutcome::Busy) +
                  std::count(outcomes.begin(), outcomes.end(), BuildOutcome::Current),
              1);
}

// The window's commands while a build goes on: each answers as it does
// without one, and Exit ends the build and leaves nothing half-written.
TEST_F(IndexTest, EscResetAndExitDuringABuildAnswerAsNow) {
    using namespace std::chrono_literals;
    constexpr auto kBound = 2s;
    writeNumbered(file, 70'000);
    settings.buildFromSearchTime = std::chrono::nanoseconds(0);
    // Set and read by different threads, hence atomic. They are declared before the controller so
    // that they outlive it and the build thread that uses them.
    std::atomic<bool> writing{false};
    std::atomic<bool> release{false};
    auto c = std::make_unique<SearchController>(file.string(), runs::post(), settings);
    // Holds the build at its first commit until `release` is set, so that the commands below
    // surely fall within a build. If the test ends early, the wait gives up after the 60 seconds
    // of waitUntil().
    c->indexBuilds().setAfterCommit(
        [&] {
            writing = true;
            waitUntil([&] { return release.load(); });
        },
        kRowsPerTestCommit);
    c->setCriterion(1, u"ENTRY 1234");
    runs::pressEnter(*c);
    ASSERT_EQ(c->rows().size(), 11u);
    ASSERT_TRUE(waitUntil([&] { return writing.load(); })) << "a build writes";
    // Shows that there is something half-written to clean up; otherwise the last check of the test
    // would prove nothing.
    ASSERT_TRUE(leftTemporaries(settings.cacheDirectory));

    c->setCriterion(1, u"ENTRY 4321");
    // Started without waiting for its rows, unlike pressEnter(), so that the stop comes while the
    // search may still be running.
    c->search();
    auto start = std::chrono::steady_clock::now();
    c->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_FALSE(c->running());
    EXPECT_EQ(c->statusText(), SearchController::kStoppedText);

    runs::pressEnter(*c);
    EXPECT_EQ(c->rows().size(), 11u) << "a search during a build finds as always";
    start = std::chrono::steady_clock::now();
    c->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_TRUE(c->rows().empty());
    // Clearing the window's rows and criteria is no reason to give up a build; it goes on for the
    // searches to come.
    EXPECT_TRUE(c->indexBuilds().building());

    // The build is let go before Exit because the hook waits on `release` alone and knows nothing
    // of the controller's end. Held there, it could keep the build thread far longer than kBound.
    release = true;
    start = std::chrono::steady_clock::now();
    // The dot matters: this destroys the controller, while c->reset() above only cleared the
    // window. The build must be ended and its temporary files removed by the time this returns, as
    // the next check looks at once.
    c.reset(); // Exit
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_FALSE(leftTemporaries(settings.cacheDirectory));
}

} // namespace
} // namespace kalivor::search::index
