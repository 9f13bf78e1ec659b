/*
 * Runs the same directory search twice, once through a plain page query and once through the
 * reader that splits the table into rowid ranges over several threads, and requires the same rows
 * and the same failure text from both. The single statement's answer is the reference throughout,
 * so a change to the split reader shows up here as a difference between two pages. Directories
 * written by SQL supply the awkward cases: null fields, rowids far apart, indexes, views, damaged
 * leaves, locks and stops. The last tests fork a child that commits new versions of the data
 * during the reads, and check that a page never mixes two versions.
 */
#include "search/directory/parallel_page_query.h"

#include "errors/errors.h"
#include "hostile_databases.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "search/table/part_plan.h"
#include "search/table/patterns.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>

using namespace kalivor;
using namespace kalivor::search;
using kalivor::fixtures::DirectoryDatabase;
using kalivor::fixtures::TempDirectory;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 300'000;

// ---- Directories of 300,000 entries, written by SQL in the engine

// Entry i (from 0): a phone number spread over the number range, a name, an
// address; markers on a few spread entries for criteria with few matches,
// exactly 1000 and 1001 matches; one of the three fields NULL on others.
std::string entriesSelect(const std::string& rowid) {
    // The numbers behind the page cases: i % 300 = 7 holds for exactly 1,000 entries, and entry
    // 150001 adds the one that makes 1,001. The blank rule steps around both so that these counts
    // stay exact. Otherwise i = 3 loses its phone (3 % 3 + 1 = 1), i = 100 its name and i = 197
    // its address, 3,083 entries in all. 'RARE' falls on 15 entries, from i = 5 to i = 280159.
    return "with recursive c(i) as (select 0 union all select i + 1 from c where i < 299999),\n"
           "e(i, blank) as (select i, case when i % 97 = 3 and i % 300 <> 7 and i <> 150001\n"
           "                                then i % 3 + 1 else 0 end from c)\n"
           "select " +
           rowid +
           ",\n"
           "  case when blank = 1 then null else printf('%07d', (i * 7919) % 10000000) end,\n"
           "  case when blank = 2 then null when i % 20011 = 5 then 'RARE ' || i\n"
           "       else 'NAME' || i end,\n"
           "  case when blank = 3 then null when i % 300 = 7 then 'STREET THOUSAND-A ' || i\n"
           "       when i = 150001 then 'STREET THOUSAND-B' else 'STREET ' || (i % 1000) end\n"
           "from e";
}

// The rowid argument is an SQL expression over i, spliced into the select, and must give a
// different value for each of the 300,000 entries, since a repeated rowid makes the insert fail.
// The text in after runs once the entries are committed, so an index is built over a full table.
void writeEntries(const fs::path& file, const std::string& createTable, const char* rowid,
                  const std::string& after = {}) {
    DirectoryDatabase db(file, createTable);
    db.exec("begin; insert into fone(rowid, numb, nam, adr) " + entriesSelect(rowid) + "; commit;" +
            after);
}

// In "holes" the entries start at rowid 0 with steps of about 3 * 10^13, and the two extreme
// rowids come on top, 300,002 rows in all. The smallest is written as a subtraction because SQLite
// would read its digits without the sign as a floating-point number. In "clustered" six entries, i
// = 1, 50001 and so on to 250001, go to i * 10^12, while the other 299,994 keep rowids up to
// 300,000.
void writeDirectory(const fs::path& file, const std::string& name) {
    if (name == "plain") {
        writeEntries(file, "create table fone(numb text, nam text, adr text)", "i + 1");
    } else if (name == "holes") {
        // Rowids spread over the whole 64-bit range, with the smallest and
        // the largest there are.
        writeEntries(file, "create table fone(numb text, nam text, adr text)",
                     "i * 30744573456182 + i % 7",
                     "insert into fone(rowid, numb, nam, adr) values"
                     " (-9223372036854775807 - 1, '1234567', 'FIRST', 'STREET 1'),"
                     " (9223372036854775807, '7654321', 'LAST', 'STREET 2');");
    } else if (name == "clustered") {
        // Nearly every entry in the first of the ranges, a few far apart:
        // ranges of very different sizes.
        writeEntries(file, "create table fone(numb text, nam text, adr text)",
                     "case when i % 50000 = 1 then i * 1000000000000 else i + 1 end");
    } else if (name == "integer_key") {
        // The phone number is the rowid.
        DirectoryDatabase(file, "create table fone(numb integer primary key, nam text, adr text)")
            .exec("begin; insert into fone select i * 3 + 1, 'NAME' || i, 'STREET ' || (i % 1000)"
                  " from (with recursive c(i) as (select 0 union all select i + 1 from c"
                  " where i < 299999) select i from c); commit;");
    } else if (name == "indexed") {
        // A NOCASE index that the engine's LIKE searches for a phone prefix.
        writeEntries(file, "create table fone(numb text collate nocase, nam text, adr text)",
                     "i + 1", "create index fone_numb on fone(numb);");
    } else {
        throw std::invalid_argument(name);
    }
}

// The directories the comparisons run on, each written once for the suite
// when a test first asks for it.
class Directories {
public:
    fs::path path(const std::string& name) {
        const fs::path file = m_dir.file(name + ".db3");
        // The set's insert tells whether the name is new, so a second request for the same
        // directory returns the path without writing the file again. Tests that share a file this
        // way must leave it unchanged.
        if (m_written.insert(name).second) {
            writeDirectory(file, name);
        }
        return file;
    }

private:
    TempDirectory m_dir;
    std::set<std::string> m_written;
};

// The reference for the comparisons: one PageQuery over the whole table, on a snapshot of its own
// with a stop token that can never fire. It uses the same row conversion as parallelPage, so a
// difference between the pages cannot come from the conversion.
results::LoadedPage singleStatementPage(const fs::path& file, const PageParameters& parameters) {
    DirectorySnapshot snapshot(file.string(), {});
    PageQuery zq(snapshot.connection(), parameters);
    return results::loadRows(zq, &convertRowForDisplay);
}

// Split at once unless a budget for the single statement is given.
SnapshotPage parallelPage(const fs::path& file, const PageParameters& parameters, unsigned threads,
                          std::stop_token stop = {}, int singleStatementBudget = 0,
                          SplitOptions options = {}) {
    DirectorySnapshot snapshot(file.string(), std::move(stop));
    NoProgress unwatched;
    // Threads and budget overwrite whatever the caller put in options, so of the fields this
    // document sets, only rangesPerThread is worth passing in.
    options.threads = threads;
    options.singleStatementBudget = singleStatementBudget;
    return readPage(snapshot, parameters, &convertRowForDisplay, unwatched, options);
}

// A page can hold rows and a failure at once, when the reading broke off after some rows. The
// stored exception is thrown again here just to get at its text, which makes two failures
// comparable as strings.
std::string failureOf(const results::LoadedPage& page) {
    if (!page.failure) {
        return "(none)";
    }
    try {
        std::rethrow_exception(page.failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Turns a thrown Error into its message, so that a test can compare the outcome of two runs
// whether they threw or not. An exception of another type passes through and fails the test.
std::string errorOf(const std::function<void()>& command) {
    try {
        command();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

// Field by field, row by row; the first difference is reported.
void expectSamePage(const results::LoadedPage& expected, const results::LoadedPage& actual) {
    // The sizes must agree first, because the loop indexes the actual rows by the expected count.
    // A failed ASSERT leaves only this function, not the calling test, which goes on with its next
    // case.
    ASSERT_EQ(expected.rows.size(), actual.rows.size());
    for (std::size_t row = 0; row < expected.rows.size(); ++row) {
        for (int field = 0; field < results::kColumnCount; ++field) {
            ASSERT_EQ(text::toUtf8(expected.rows[row].cells[field]),
                      text::toUtf8(actual.rows[row].cells[field]))
                << "row " << row << ", field " << field;
        }
    }
    // Reached only when the rows agree: a page cut short must also carry the same failure text, or
    // "(none)" on both sides.
    EXPECT_EQ(failureOf(expected), failureOf(actual));
}

PageParameters parametersFor(const Criteria& criteria, std::int32_t lm) {
    return {patternsFor(criteria), lm};
}

// The number of entries the page query's conditions match.
std::int64_t matchCount(const fs::path& file, const PagePatterns& patterns) {
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    // In SQL a null field matches no LIKE pattern, so the entries that entriesSelect leaves with a
    // null do not count here, whatever the criteria.
    sqlite::Statement count =
        db.prepare("select count(*) from fone where numb like ? and nam like ? and adr like ?");
    count.bindText(1, patterns.nb);
    count.bindText(2, patterns.nm);
    count.bindText(3, patterns.ad);
    return count.step() ? count.columnInt64(0) : -1;
}

// The directories are held for the whole suite because each takes 300,000 inserts. They are
// created in the suite's setup and dropped in its teardown, not left to the destruction of static
// objects at program exit.
class ParallelPageQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_directories = std::make_unique<Directories>(); }
    static void TearDownTestSuite() { s_directories.reset(); }

    static std::unique_ptr<Directories> s_directories;
};

std::unique_ptr<Directories> ParallelPageQueryTest::s_directories;

// Page indexes found from the match count.
constexpr std::int32_t kLastPage = -1000;
// Both markers are replaced by resolvePage before a query sees them. They lie far from -1, which
// the table uses as a real, negative page index.
constexpr std::int32_t kPastTheEnd = -1001;
// No page can have this many rows, so the value can stand for "not fixed". The test then asks only
// that the page is not empty.
constexpr std::size_t kAnyRows = std::numeric_limits<std::size_t>::max();

struct PageCase {
    const char* description;
    const char* directory;
    Criteria criteria;
    std::int32_t lm;
    std::size_t rows; // the single statement's row count, when it matters
    // Whether the page must come from the parts when the split is tried at once. It is false for a
    // search that the engine answers through an index.
    bool applies;
};

// The criteria are given in the order phone, name, address, and fields left out stay empty. Row
// counts follow from entriesSelect: "thousand-" has 1,001 matches, so page 0 is full and page 1
// holds a single row, while "thousand-a" has 1,000 and its page 1 is empty.
const PageCase kPageCases[] = {
    {"empty criteria, page 0", "plain", {}, 0, 1000, true},
    {"empty criteria, page 1", "plain", {}, 1, 1000, true},
    {"empty criteria, page 2", "plain", {}, 2, 1000, true},
    {"empty criteria, a page in the middle", "plain", {}, 150, 1000, true},
    {"empty criteria, a page across a part's end", "plain", {}, 99, 1000, true},
    {"empty criteria, the last page", "plain", {}, kLastPage, kAnyRows, true},
    {"empty criteria, past the end", "plain", {}, kPastTheEnd, 0, true},
    {"empty criteria, the largest page index", "plain", {}, INT32_MAX, 0, true},
    {"a negative page index counts as none", "plain", {}, -1, 1000, true},
    {"a phone prefix with few matches", "plain", {u"9999"}, 0, kAnyRows, true},
    {"a name part with few matches", "plain", {u"", u"rare"}, 0, kAnyRows, true},
    {"exactly 1000 matches, page 0", "plain", {u"", u"", u"thousand-a"}, 0, 1000, true},
    {"exactly 1000 matches, page 1", "plain", {u"", u"", u"thousand-a"}, 1, 0, true},
    {"1001 matches, page 0", "plain", {u"", u"", u"thousand-"}, 0, 1000, true},
    {"1001 matches, page 1", "plain", {u"", u"", u"thousand-"}, 1, 1, true},
    {"many matches of a name part, a middle page", "plain", {u"", u"name1"}, 37, 1000, true},
    {"wildcards in the criteria", "plain", {u"1_3", u"%7"}, 1, kAnyRows, true},
    {"no match", "plain", {u"", u"nowhere"}, 0, 0, true},
    {"holes and the extreme rowids, page 0", "holes", {}, 0, 1000, true},
    {"holes and the extreme rowids, page 5", "holes", {}, 5, 1000, true},
    {"holes and the extreme rowids, the last page", "holes", {}, kLastPage, kAnyRows, true},
    {"holes, a name part with few matches", "holes", {u"", u"rare"}, 0, kAnyRows, true},
    {"integer primary key, page 0", "integer_key", {}, 0, 1000, true},
    {"integer primary key, the last page", "integer_key", {}, kLastPage, 1000, true},
    {"integer primary key, a phone prefix", "integer_key", {u"12"}, 1, 1000, true},
    {"an index searched for a phone prefix", "indexed", {u"9999"}, 0, kAnyRows, false},
    {"an index the empty criteria cannot use", "indexed", {}, 3, 1000, true},
    {"an index on a column not searched", "indexed", {u"", u"rare"}, 0, kAnyRows, true},
};

std::int32_t resolvePage(const fs::path& file, const PageCase& c) {
    if (c.lm != kLastPage && c.lm != kPastTheEnd) {
        return c.lm;
    }
    const std::int64_t matches = matchCount(file, patternsFor(c.criteria));
    // With 2,500 matches the last page is 2499 / 1000 = 2 and the page past the end is 2500 / 1000
    // + 1 = 3. Subtracting one matters for full pages: 2,000 matches end on page 1, not on page 2,
    // which would be empty.
    return static_cast<std::int32_t>(c.lm == kLastPage ? (matches - 1) / 1000 : matches / 1000 + 1);
}

} // namespace

TEST_F(ParallelPageQueryTest, GivesTheSingleStatementsPageFieldByField) {
    for (const PageCase& c : kPageCases) {
        SCOPED_TRACE(c.description);
        const fs::path file = s_directories->path(c.directory);
        const PageParameters parameters = parametersFor(c.criteria, resolvePage(file, c));
        const results::LoadedPage single = singleStatementPage(file, parameters);
        if (c.rows != kAnyRows) {
            // Checks the reference itself before it is compared, so that a mistake in the written
            // data cannot pass as two equal but wrong pages.
            ASSERT_EQ(single.rows.size(), c.rows);
        } else {
            ASSERT_FALSE(single.rows.empty());
        }
        for (const unsigned parts : {3u, 16u}) {
            SCOPED_TRACE(std::to_string(parts) + " parts");
            const std::optional<SnapshotPage> parallel = parallelPage(file, parameters, parts);
            ASSERT_TRUE(parallel);
            EXPECT_EQ(parallel->fromParts, c.applies);
            expectSamePage(single, parallel->page);
        }
        // The same search once more with the ordinary budget, where the single statement gets its
        // try first. Either way of answering is allowed here, so the page is compared and
        // fromParts is not.
        const std::optional<SnapshotPage> first =
            parallelPage(file, parameters, 16, {}, kSingleStatementBudget);
        ASSERT_TRUE(first);
        expectSamePage(single, first->page);
    }
}

// Pages that begin or end on a range's first rowid, for schedules of few
// and of many ranges, on ranges of equal and of very different sizes.
TEST_F(ParallelPageQueryTest, PagesOnEveryRangeBoundaryAreTheSingleStatements) {
    struct Schedule {
        unsigned threads;
        unsigned rangesPerThread;
    };
    for (const char* directory : {"plain", "holes", "clustered"}) {
        const fs::path file = s_directories->path(directory);
        for (const Schedule schedule : {Schedule{2, 1}, Schedule{3, 5}, Schedule{16, 8}}) {
            SCOPED_TRACE(std::string(directory) + ", " + std::to_string(schedule.threads) +
                         " threads, " + std::to_string(schedule.rangesPerThread) + " ranges each");
            std::set<std::int32_t> pages;
            {
                // The block ends the planning snapshot and its prepared statement before the pages
                // are read on snapshots of their own.
                DirectorySnapshot snapshot(file.string(), {});
                const RangePlan plan = planRanges(snapshot.connection(), {}, schedule.threads,
                                                  schedule.rangesPerThread);
                ASSERT_EQ(plan.refused, Fallback::None);
                sqlite::Statement before =
                    snapshot.connection().prepare("select count(*) from fone where rowid < ?");
                for (const RowidRange& range : plan.ranges) {
                    // SQLite refuses to bind a new value to a statement that has been stepped and
                    // not reset, so the reset has to come before the bind in each round.
                    before.reset();
                    before.bindInt64(1, range.first);
                    ASSERT_TRUE(before.step());
                    const std::int64_t matches = before.columnInt64(0);
                    pages.insert(static_cast<std::int32_t>(matches / 1000));
                    // The count of rowids below a range's start gives its place in the table. A
                    // count of 5,250 adds page 5 alone; 5,000 lies on a page boundary, so page 4,
                    // which ends there, is added as well. The test for a count above zero keeps
                    // the first range from adding page -1. The set drops pages that several ranges
                    // share.
                    if (matches % 1000 == 0 && matches > 0) {
                        pages.insert(static_cast<std::int32_t>(matches / 1000 - 1));
                    }
                }
            }
            SplitOptions options;
            // The run must use the same number of ranges per thread as the plan above, or its
            // boundaries would differ from those the pages were chosen for. The thread count is
            // passed to parallelPage separately.
            options.rangesPerThread = schedule.rangesPerThread;
            for (const std::int32_t lm : pages) {
                SCOPED_TRACE("page " + std::to_string(lm));
                const PageParameters parameters = parametersFor({}, lm);
                const SnapshotPage parallel =
                    parallelPage(file, parameters, schedule.threads, {}, 0, options);
                EXPECT_TRUE(parallel.fromParts);
                expectSamePage(singleStatementPage(file, parameters), parallel.page);
            }
        }
    }
}

// The worker's fetch, which tries the split first, on searches long enough
// to split: the single statement's pages.
TEST_F(ParallelPageQueryTest, TheWorkersFetchGivesTheSingleStatementsPage) {
    const fs::path file = s_directories->path("plain");
    NoProgress unwatched;
    const Criteria criteria[] = {{u"", u"rare"}, {u"", u"", u"thousand-"}, {u"", u"nowhere"}};
    for (const Criteria& c : criteria) {
        // Page 1 covers the short ends: empty for "rare", which has 15 matches, a single row for
        // "thousand-", and empty again for "nowhere". The fetch returns a bare page without
        // telling where it came from, so only its content can be compared.
        for (const std::int32_t lm : {0, 1}) {
            const PageParameters parameters = parametersFor(c, lm);
            expectSamePage(singleStatementPage(file, parameters),
                           fetchPage(file.string(), parameters, {}, unwatched));
        }
    }
    const PageParameters deep = parametersFor({}, 150);
    expectSamePage(singleStatementPage(file, deep), fetchPage(file.string(), deep, {}, unwatched));
}

TEST_F(ParallelPageQueryTest, OnePartIsTheSingleStatement) {
    const fs::path file = s_directories->path("plain");
    const PageParameters parameters = parametersFor({u"", u"nowhere"}, 0);
    // Zero threads must behave like one: there is nothing to divide, so the page comes from the
    // single statement even though it was given no budget.
    for (const unsigned threads : {0u, 1u}) {
        const SnapshotPage page = parallelPage(file, parameters, threads);
        EXPECT_FALSE(page.fromParts);
        expectSamePage(singleStatementPage(file, parameters), page.page);
    }
}

// Counts the ranges counted, and those that a part reported counted once
// the stop had been requested.
class StopWatchingProgress final : public RunProgress {
public:
    explicit StopWatchingProgress(std::stop_token stop) : m_stop(std::move(stop)) {}
    // The parts can report from several threads at once, hence the atomic counters. The token is
    // looked at when the report arrives, so a range begun before the stop and finished after it is
    // counted in both totals. With a default token the second total stays zero.
    void counted(double) noexcept override {
        ++ranges;
        if (m_stop.stop_requested()) {
            ++rangesAfterStop;
        }
    }
    std::atomic<int> ranges = 0;
    std::atomic<int> rangesAfterStop = 0;

private:
    std::stop_token m_stop;
};

// From the stop request to the return, on a split search of the whole table
// (the single statement has no budget): no part counts more than the range
// it was in, whatever the load of the machine; a part that went on would
// count the ranges left.
TEST_F(ParallelPageQueryTest, AStopEndsEveryPartAtOnceAsTheEnginesInterruption) {
    const fs::path file = s_directories->path("plain");
    const PageParameters parameters = parametersFor({u"", u"nowhere"}, 0);
    const results::LoadedPage single = singleStatementPage(file, parameters);
    constexpr unsigned kParts = 16;
    // Like parallelPage, but with a progress object that the caller can read afterwards. Each call
    // opens a new snapshot with the given token, so a stopped run leaves nothing behind for the
    // next.
    const auto search = [&](std::stop_token stop, RunProgress& progress) {
        DirectorySnapshot snapshot(file.string(), std::move(stop));
        SplitOptions options;
        options.threads = kParts;
        options.singleStatementBudget = 0;
        return readPage(snapshot, parameters, &convertRowForDisplay, progress, options);
    };
    StopWatchingProgress whole{std::stop_token{}};
    expectSamePage(single, search({}, whole).page);
    // The later limit is one range per part, 16 in all. With no more than 16 ranges in the whole
    // search that limit would hold even if no part ever stopped; at least 64 leave room to see a
    // part that goes on.
    ASSERT_GE(whole.ranges, static_cast<int>(4 * kParts)) << "enough ranges to tell";

    int interrupted = 0;
    // The delays are spread because the speed of the machine decides where a stop falls: before
    // the first range, in the middle, or after the search is done.
    for (const int delayMicroseconds : {0, 200, 1000, 3000, 10000}) {
        SCOPED_TRACE("stopped after " + std::to_string(delayMicroseconds) + " us");
        std::stop_source stop;
        StopWatchingProgress progress(stop.get_token());
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            stop.request_stop();
        });
        std::optional<SnapshotPage> parallel;
        const std::string error = errorOf([&] { parallel = search(stop.get_token(), progress); });
        stopper.join();
        if (error == "(no error)") {
            ASSERT_TRUE(parallel); // finished before the stop
            // A run that won the race against the stop must still give the complete page, not one
            // cut off by the late request.
            expectSamePage(single, parallel->page);
        } else {
            EXPECT_EQ(error, "SQL Error: interrupted");
            EXPECT_LE(progress.rangesAfterStop, static_cast<int>(kParts))
                << "of " << whole.ranges << " ranges";
            ++interrupted;
        }
    }
    // If all five runs had finished before their stop, the checks on interruption would not have
    // run at all, so at least one must have been caught.
    EXPECT_GE(interrupted, 1);

    std::stop_source stopped;
    // The stop is requested before the snapshot is opened, so the search must report the
    // interruption and not answer first.
    stopped.request_stop();
    EXPECT_EQ(errorOf([&] { parallelPage(file, parameters, 16, stopped.get_token()); }),
              "SQL Error: interrupted");
}

// A part that meets a failure hands the run to the single statement, on the
// same version: the same rows and the same message as always.
// The plain scan's order is asked of the engine once per search: the answer
// given first stands, whatever the table becomes on that connection later.
TEST(ScanOrderTest, TheEngineIsAskedOnceAndTheAnswerKept) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    DirectoryDatabase(file).insertNumbered(0, 10);
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    const PageParameters parameters{};
    ScanOrder order(db, parameters);
    EXPECT_EQ(order.refusal(), Fallback::None);
    // The view keeps the name and the columns of the table but has no rowids, so asking again
    // would give a different answer. The fresh ScanOrder at the end shows that it does, which
    // proves that the first object really kept its own.
    db.exec("drop table fone; create view fone(numb, nam, adr) as select 1, 2, 3");
    EXPECT_EQ(order.refusal(), Fallback::None) << "kept, not asked again";
    EXPECT_EQ(ScanOrder(db, parameters).refusal(), Fallback::NotARowidTable) << "asked anew";
}

TEST(ParallelPageFailureTest, APartsFailureGivesTheSingleStatementsRowsAndMessage) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeEntries(file, "create table fone(numb text, nam text, adr text)", "i + 1");
    const auto leaves = hostile::tableLeafPages(hostile::readBytes(file));
    // With more than 100 leaves the two indexes used below exist and lie far apart, so that one
    // damaged leaf meets the first pages and the other the end of the table.
    ASSERT_GT(leaves.size(), 100u);
    // Damaged: a leaf among the first thousand rows, and one near the end.
    hostile::damagePageType(file, leaves[5].number);
    hostile::damagePageType(file, leaves[leaves.size() - 10].number);

    struct FailureCase {
        const char* description;
        Criteria criteria;
        std::int32_t lm;
    };
    const FailureCase cases[] = {
        {"the page is cut short", {}, 0},
        {"the failure before the page's first row", {}, 3},
        {"no match before the failure", {u"", u"nowhere"}, 0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.description);
        const PageParameters parameters = parametersFor(c.criteria, c.lm);
        // The optional keeps two outcomes apart: a failure after some rows comes back inside the
        // page, while one before the page's first row is thrown and leaves the optional empty.
        std::optional<results::LoadedPage> single;
        const std::string singleError =
            errorOf([&] { single = singleStatementPage(file, parameters); });
        std::optional<SnapshotPage> parallel;
        const std::string parallelError =
            errorOf([&] { parallel = parallelPage(file, parameters, 8); });
        EXPECT_EQ(parallelError, singleError);
        // Either both runs gave a page or neither did. This must hold before the parallel page is
        // dereferenced below, where only the single one is tested.
        ASSERT_EQ(parallel.has_value(), single.has_value());
        if (single) {
            EXPECT_FALSE(parallel->fromParts);
            expectSamePage(*single, parallel->page);
        }
    }
    // Fixes the expected message once. The loop only compares the two runs, and would also be
    // content if both had met no damage.
    EXPECT_EQ(errorOf([&] { singleStatementPage(file, parametersFor({}, 3)); }),
              "SQL Error: database disk image is malformed");
}

// A failure in the last range, which ends that walk short as the page would:
// the single statement's rows and message all the same.
TEST(ParallelPageFailureTest, AFailureInTheLastRangeGivesTheSingleStatementsRowsAndMessage) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeEntries(file, "create table fone(numb text, nam text, adr text)", "i + 1");
    // The last page is worked out before the damage is done, because the count reads the whole
    // table and would run into the broken leaf.
    const PageParameters lastPage = parametersFor(
        {}, static_cast<std::int32_t>((matchCount(file, patternsFor({})) - 1) / kPageSize));
    // The leaf of rowid 299,500, among the last page's rows.
    int damagedLeaf = 0;
    std::int64_t leafStart = 0;
    for (const hostile::LeafPage& leaf : hostile::tableLeafPages(hostile::readBytes(file))) {
        // Keeps the leaf with the highest first rowid that is not above 299,500, which is the one
        // holding that row. The comparison with leafStart makes the order in which the leaves are
        // listed irrelevant.
        if (leaf.firstRowid <= 299'500 && leaf.firstRowid > leafStart) {
            damagedLeaf = leaf.number;
            leafStart = leaf.firstRowid;
        }
    }
    hostile::damagePageType(file, damagedLeaf);
    const results::LoadedPage single = singleStatementPage(file, lastPage);
    // Both checks confirm that the damage sits where the test needs it: after the first row of the
    // last page, so that rows and a failure come back together.
    ASSERT_FALSE(single.rows.empty());
    ASSERT_EQ(failureOf(single), "SQL Error: database disk image is malformed");
    const SnapshotPage parallel = parallelPage(file, lastPage, 8);
    EXPECT_EQ(parallel.fallback, Fallback::PartFailed) << describe(parallel.fallback);
    expectSamePage(single, parallel.page);
}

// ---- Where the single statement stays

// The single statement's page or failure, from the single statement, with or
// without its budget first; split at once, the run tells `reason` when given.
void expectTheSingleStatement(const fs::path& file, const PageParameters& parameters,
                              std::optional<Fallback> reason = std::nullopt) {
    std::optional<results::LoadedPage> single;
    const std::string singleError =
        errorOf([&] { single = singleStatementPage(file, parameters); });
    for (const int budget : {0, kSingleStatementBudget}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        std::optional<SnapshotPage> parallel;
        const std::string error =
            errorOf([&] { parallel = parallelPage(file, parameters, 16, {}, budget); });
        EXPECT_EQ(error, singleError);
        // When both runs throw there is no page to carry a reason, and the equal messages are the
        // whole check.
        if (parallel) {
            EXPECT_FALSE(parallel->fromParts);
            // The reason is compared only when the split was tried at once. With a budget the
            // single statement goes first and may finish before the split is considered.
            if (reason && budget == 0) {
                EXPECT_EQ(parallel->fallback, *reason) << describe(parallel->fallback);
            }
            ASSERT_TRUE(single);
            expectSamePage(*single, parallel->page);
        }
    }
}

// A null schema asks for a small file: two entries and no padding. Otherwise the schema's SQL has
// to create whatever stands under the name fone.
struct DeclineCase {
    const char* description;
    const char* schema;
    Fallback reason;
};

// Each file is large enough to split but for the one reason.
const DeclineCase kDeclineCases[] = {
    {"a view",
     "create table t(numb text, nam text, adr text);"
     "create view fone as select * from t",
     Fallback::NotARowidTable},
    {"a table without rowid",
     "create table fone(numb text primary key, nam text, adr text) without rowid",
     Fallback::NotARowidTable},
    {"a virtual table", "create virtual table fone using fts5(numb, nam, adr)",
     Fallback::NotARowidTable},
    {"a column named rowid", "create table fone(numb text, nam text, adr text, rowid)",
     Fallback::NotARowidTable},
    {"an empty table", "create table fone(numb text, nam text, adr text)", Fallback::FewRowids},
    {"fewer rowids than ranges",
     "create table fone(numb text, nam text, adr text);"
     "insert into fone values ('1', 'A', 'B'), ('2', 'C', 'D'), ('3', 'E', 'F')",
     Fallback::FewRowids},
    {"no table", "create table other(x)", Fallback::NotARowidTable},
    {"a small table", nullptr, Fallback::SmallFile},
    {"WAL mode",
     "create table fone(numb text, nam text, adr text);"
     "insert into fone values ('1', 'A', 'B'), ('2', 'C', 'D');"
     "pragma journal_mode = wal",
     Fallback::WalMode},
};

TEST(ParallelPageDeclineTest, LeavesEveryOtherDirectoryToTheSingleStatement) {
    for (const DeclineCase& c : kDeclineCases) {
        SCOPED_TRACE(c.description);
        TempDirectory dir;
        const fs::path file = dir.file("fone.db3");
        {
            // The block ends the writing connection before the search opens the file. WAL mode
            // outlives it, because SQLite records that mode in the database file.
            hostile::Database db(file);
            if (c.schema) {
                // A blob of 20,000,000 zero bytes in a table of its own makes the file large
                // without adding an entry to fone, so the file's size cannot be why the split is
                // declined.
                db.execute("create table padding(x); insert into padding"
                           " values (zeroblob(20000000))");
                db.execute(c.schema);
            } else {
                db.execute("create table fone(numb text, nam text, adr text)");
                db.execute("insert into fone values ('1', 'A', 'B'), ('2', 'C', 'D')");
            }
        }
        expectTheSingleStatement(file, {}, c.reason);
    }
}

TEST(ParallelPageDeclineTest, AnIndexTheEngineSearchesLeavesThePlanToTheSingleStatement) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    // An index search visits the entries in the order of their phone numbers, while the ranges
    // follow the rowids. The file is written anew since the shared directories belong to the other
    // fixture.
    writeDirectory(file, "indexed");
    expectTheSingleStatement(file, parametersFor({u"9999"}, 0), Fallback::Plan);
}

TEST(ParallelPageDeclineTest, AnEndlessViewRunsUntilStopped) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    // The recursion counts up from 1 and the view asks for values below 0, so the engine works on
    // without giving a row. Only the stop can end such a search, which therefore has to reach the
    // engine inside a running step.
    hostile::Database(file).execute(
        "create table padding(x); insert into padding values (zeroblob(20000000));"
        "create view fone as with recursive c(x) as (select 1 union all select x + 1 from c)"
        " select x as numb, x as nam, x as adr from c where x < 0");
    for (const int budget : {0, kSingleStatementBudget}) {
        // Declared before the thread that uses it: the jthread joins when it is destroyed, and at
        // that moment the stop source still exists.
        std::stop_source stop;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
        EXPECT_EQ(errorOf([&] { parallelPage(file, {}, 16, stop.get_token(), budget); }),
                  "SQL Error: interrupted");
    }
}

TEST(ParallelPageDeclineTest, FilesThatCannotBeReadAreLeftToTheSingleStatement) {
    TempDirectory dir;
    expectTheSingleStatement(dir.file("no-such-directory") / "fone.db3", {});
    expectTheSingleStatement(dir.file("missing.db3"), {});
    // The text is long enough to hold a database header but does not begin with SQLite's
    // signature.
    hostile::writeBytes(dir.file("text.db3"), std::string(100000, 'x'));
    expectTheSingleStatement(dir.file("text.db3"), {});
}

TEST(ParallelPageDeclineTest, AnExclusiveLockOfAnotherProcessLeavesTheLockedMessage) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeEntries(file, "create table fone(numb text, nam text, adr text)", "i + 1");
    hostile::ChildProcess holder(
        [&] {
            // Kept open until the child is released.
            auto* db = new hostile::Database(file);
            db->execute("begin exclusive");
        },
        hostile::ChildProcess::After::WaitForRelease);
    // The child must have its lock before the first read below, otherwise the search could slip in
    // and succeed.
    ASSERT_TRUE(holder.bodyDone());
    EXPECT_EQ(errorOf([&] { singleStatementPage(file, {}); }), "SQL Error: database is locked");
    expectTheSingleStatement(file, {});
}

// ---- Another process writing while the parts read

namespace {

constexpr int kVersionPeriod = 50;
// 300,000 / 50 = 6,000 entries carry the current version's mark, whichever version it is, so a
// search for that word has six full pages.
constexpr int kVersionMatches = kEntries / kVersionPeriod;

// Version v of the directory: the entries whose rowid is 0 (v even) or 25 (v
// odd) modulo 50 have the address "VERSION v"; the others of the two sets an
// address without that word.
std::string versionUpdate(int version) {
    // Version 3 marks rowids 25, 75, 125 and so on, and gives 50, 100, 150 a 'HOUSE' address. Each
    // update rewrites 12,000 rows and moves the mark to the other set, so a page put together from
    // two versions shows wrong rowids or two different addresses.
    const int mark = version % 2 == 0 ? 0 : kVersionPeriod / 2;
    return "update fone set adr = case when rowid % 50 = " + std::to_string(mark) +
           " then 'VERSION " + std::to_string(version) +
           "' else 'HOUSE ' || rowid end where rowid % 25 = 0";
}

void writeVersionedDirectory(const fs::path& file, bool wal) {
    DirectoryDatabase db(file);
    db.exec("begin; insert into fone(rowid, numb, nam, adr)"
            " select i, printf('%07d', i), 'NAME' || i, 'STREET ' || i from"
            " (with recursive c(i) as (select 1 union all select i + 1 from c where i < 300000)"
            " select i from c); commit;");
    db.exec(versionUpdate(0));
    if (wal) {
        db.exec("pragma journal_mode = wal");
    }
}

// A child process committing one version after the other until the test
// closes its pipe.
class Writer {
public:
    explicit Writer(const fs::path& file) {
        if (pipe(m_pipe) != 0) {
            throw std::runtime_error("pipe failed");
        }
        m_pid = fork();
        if (m_pid == 0) {
            // The child drops its copy of the write end. While it held one, the parent's close
            // would not count as the last, and poll would never report the hang-up.
            close(m_pipe[1]);
            // Leaves without running the destructors and exit handlers inherited from the test
            // program, which belong to the parent. The number of commits travels back as the exit
            // status.
            _exit(writeVersions(file, m_pipe[0]));
        }
        close(m_pipe[0]);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Returns the number of versions committed.
    int stop() {
        // The destructor calls this again after a test has done so. The pid is set to -1 once the
        // child is reaped, so the second call neither closes nor waits and just reads the stored
        // status.
        if (m_pid > 0) {
            close(m_pipe[1]);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    ~Writer() { stop(); }

private:
    static int writeVersions(const fs::path& file, int pipe) {
        int version = 1;
        try {
            sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
            sqlite3_busy_timeout(db.handle(), 5000);
            db.exec("pragma synchronous = off");
            pollfd stopped{pipe, POLLIN, 0};
            // With a timeout of zero poll only looks and does not wait. Nothing is ever written to
            // the pipe; it is the closing of the other end that makes poll return non-zero. The
            // limit of 250 keeps the returned count at 249 or less, within the 8 bits of an exit
            // status.
            while (poll(&stopped, 1, 0) == 0 && version < 250) {
                try {
                    // Taking the write lock at the beginning puts the conflict with another writer
                    // before the update instead of in its middle. The version advances only after
                    // the commit, so a failed attempt is repeated with the same number.
                    db.exec("begin immediate; " + versionUpdate(version) + "; commit");
                    ++version;
                } catch (const Error&) {
                    // Called directly and with its result ignored: if the begin itself failed
                    // there is no transaction, and the rollback's error would be of no interest.
                    sqlite3_exec(db.handle(), "rollback", nullptr, nullptr, nullptr);
                }
            }
        } catch (const Error&) {
        }
        return version - 1;
    }

    int m_pipe[2] = {-1, -1};
    pid_t m_pid = -1;
    int m_status = 0;
};

// The version a page shows, when the page is the single statement's page of
// that version; -1 otherwise.
int versionOf(const results::LoadedPage& page, std::int32_t lm) {
    if (page.failure || page.rows.size() != static_cast<std::size_t>(kPageSize)) {
        return -1;
    }
    // The first row names the version that the page claims to show. The rest of the function
    // checks each row, this one included, against that claim.
    const std::string address = text::toUtf8(page.rows.front().cells[2]);
    if (!address.starts_with("VERSION ")) {
        return -1;
    }
    const int version = std::stoi(address.substr(std::string_view("VERSION ").size()));
    // For even versions the first marked rowid is 50 and not 0, as the rowids start at 1.
    const int mark = version % 2 == 0 ? kVersionPeriod : kVersionPeriod / 2;
    for (std::size_t row = 0; row < page.rows.size(); ++row) {
        // Works out the rowid that must stand in this row: for version 3, page 2, row 4 it is 25 +
        // (2 * 1000 + 4) * 50 = 100225, so the phone must read 0100225. A skipped, repeated or
        // misplaced row breaks the match from there on.
        const std::int64_t rowid =
            mark + (std::int64_t{lm} * kPageSize + static_cast<std::int64_t>(row)) * kVersionPeriod;
        char phone[24];
        std::snprintf(phone, sizeof phone, "%07lld", static_cast<long long>(rowid));
        if (text::toUtf8(page.rows[row].cells[0]) != phone ||
            text::toUtf8(page.rows[row].cells[2]) != address) {
            return -1;
        }
    }
    return version;
}

} // namespace

TEST(ParallelPageWriterTest, EveryPageIsOneVersionWhileAnotherProcessCommits) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersionedDirectory(file, false);
    Writer writer(file);
    std::set<int> versions;
    int fromParts = 0;
    int declined = 0;
    int fellBack = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs until 30 pages came from the parts and three versions were seen, or until 20 seconds
    // have passed. The checks at the end ask for less, so that a slow machine which reaches the
    // deadline can still pass.
    for (int run = 0;
         (fromParts < 30 || versions.size() < 3) && std::chrono::steady_clock::now() < deadline;
         ++run) {
        const std::int32_t lm = run % (kVersionMatches / kPageSize);
        const PageParameters parameters = parametersFor({u"", u"", u"version"}, lm);
        std::optional<SnapshotPage> parallel;
        const std::string error = errorOf([&] { parallel = parallelPage(file, parameters, 8); });
        if (error == "SQL Error: database is locked") {
            ++declined; // the writer held the file at the start, as for the single statement
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        ASSERT_EQ(error, "(no error)");
        ASSERT_TRUE(parallel);
        const int version = versionOf(parallel->page, lm);
        ASSERT_GE(version, 0) << "a page of no single version, run " << run;
        versions.insert(version);
        // Increments one of the two counters: the conditional yields the variable itself, not a
        // copy. A page that fell back is as valid as the others and has passed the same version
        // check.
        ++(parallel->fromParts ? fromParts : fellBack);
    }
    // Ends the child before the totals are judged. If an ASSERT leaves the test earlier, the
    // writer's destructor does the same.
    const int committed = writer.stop();
    std::printf("writer: %d versions committed; %zu versions seen; pages from the parts %d, "
                "by the single statement after a part's lock %d, locked at the start %d\n",
                committed, versions.size(), fromParts, fellBack, declined);
    EXPECT_GT(committed, 1);
    EXPECT_GT(fromParts, 0);
    EXPECT_GT(versions.size(), 1u);
}

TEST(ParallelPageWriterTest, WalModeKeepsTheSingleStatement) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersionedDirectory(file, true);
    Writer writer(file);
    for (int run = 0; run < 10; ++run) {
        const PageParameters parameters = parametersFor({u"", u"", u"version"}, run % 6);
        const std::optional<SnapshotPage> parallel = parallelPage(file, parameters, 8);
        // No retry for a locked file is needed here: in WAL mode a reader is not shut out by a
        // writer's commit, so a page is expected in each of the ten runs.
        ASSERT_TRUE(parallel);
        EXPECT_FALSE(parallel->fromParts);
        EXPECT_GE(versionOf(parallel->page, run % 6), 0);
    }
    // Shows that the child really committed; without this, the pages could all have come from a
    // file at rest.
    EXPECT_GT(writer.stop(), 0);
}
