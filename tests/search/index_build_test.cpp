#include "search/directory/parallel_page_query.h"
#include "search/index/index_build.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/index/shard_verifier.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "sqlite/database.h"
#include "sqlite/engine_error.h"
#include "support/directory_database.h"
#include "support/index_differential.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

// The side index's build against the file it reads: every read proves the
// version the build began with, the build proves it at its end, and a
// writer through the engine never waits for it.
namespace kalivor::search::index {

void PrintTo(BuildOutcome outcome, std::ostream* out) {
    *out << buildOutcomeText(outcome);
}

namespace {

namespace fs = std::filesystem;
using fixtures::TempDirectory;

constexpr int kEntries = 50'000;

// kEntries entries "`word` n" with a small page size, so that the build
// splits them and reads each shard in several transactions; a fourth
// column makes the rows as long as a real directory's.
void writeVersion(const fs::path& file, const std::string& word) {
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    db.exec("PRAGMA page_size = 1024; create table fone(numb text, nam text, adr text, note);"
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < " +
            std::to_string(kEntries) + ") insert into fone select printf('%07d', x), '" + word +
            " ' || x, 'STREET ' || (x % 97), printf('%.60c', '.') from c");
}

// Points the link `name` at `target` in one rename, as a new version is
// published: the files themselves, and so their stamps, stay as they are.
void turn(const fs::path& name, const fs::path& target) {
    const fs::path link = name.string() + ".new";
    fs::create_symlink(target, link);
    fs::rename(link, name);
}

// The rows of a page, phone and name.
using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

Rows rowsOf(const results::ResultRows& rows) {
    Rows shown;
    for (const results::ResultRow& row : rows) {
        shown.emplace_back(row.cells[0], row.cells[1]);
    }
    return shown;
}

// The page from the index where it answers once `verifier` has verified
// it, else the scan's.
Rows fetched(const fs::path& file, const IndexSettings& settings, const PageParameters& parameters,
             ShardVerifier& verifier) {
    IndexOutcome outcome = fixtures::verifiedIndexedPage(file, settings, parameters, verifier);
    if (outcome.page) {
        return rowsOf(outcome.page->rows);
    }
    DirectorySnapshot snapshot(file.string(), {});
    NoProgress progress;
    return rowsOf(readPage(snapshot, parameters, &convertRowForDisplay, progress).page.rows);
}

// The single statement's page.
Rows singleStatement(const fs::path& file, const PageParameters& parameters) {
    DirectorySnapshot snapshot(file.string(), {});
    NoProgress progress;
    SplitOptions options;
    options.threads = 1;
    return rowsOf(
        readPage(snapshot, parameters, &convertRowForDisplay, progress, options).page.rows);
}

// Criteria whose answers come from both shards and from no entry.
const std::vector<PageParameters>& someCriteria() {
    static const std::vector<PageParameters> criteria{
        {patternsFor({u"", u"ENTRY 1234", u""}), 0}, {patternsFor({u"", u"ENTRY 3", u""}), 0},
        {patternsFor({u"", u"ENTRY 4", u""}), 2},    {patternsFor({u"", u"TRY 499", u""}), 0},
        {patternsFor({u"", u"OTHER", u""}), 0},      {patternsFor({u"", u"", u"STREET 42"}), 1},
    };
    return criteria;
}

// Every one of someCriteria() has three characters in a row: all are
// answered from a current index.
constexpr int kFromIndex = 6;

// Every page a search gives equals the single statement's; how many of
// them the index gave.
int expectSearchesAsTheSingleStatement(const fs::path& file, const IndexSettings& settings,
                                       ShardVerifier& verifier) {
    int fromIndex = 0;
    for (const PageParameters& parameters : someCriteria()) {
        const Rows expected = singleStatement(file, parameters);
        EXPECT_EQ(fetched(file, settings, parameters, verifier), expected)
            << parameters.patterns.nm;
        fromIndex +=
            fixtures::verifiedIndexedPage(file, settings, parameters, verifier).page.has_value();
    }
    return fromIndex;
}

bool anyIndex(const fs::path& cache) {
    std::error_code error;
    for (fs::directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory()) {
            return true;
        }
    }
    return false;
}

// Version a under the link fone.db3, version b beside it; a build of one
// thread, two shards, each read in several transactions.
class BuildVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeVersion(m_a, "ENTRY");
        writeVersion(m_b, "OTHER");
        turn(m_name, m_a);
        m_settings.cacheDirectory = m_dir.path() / "cache" / "kalivor";
        m_settings.buildThreads = 1;
        m_settings.weighCost = false; // too small a directory for the index to win
    }

    // A build whose reads end after kRowsPerRead rows alone, never by the
    // clock, so that two builds of one file read alike on a loaded machine.
    BuildOutcome build(std::function<void(const ReadDone&)> betweenReads = {}) {
        BuildOptions options{nullptr, {}, std::move(betweenReads)};
        options.readTimeBudget = std::chrono::nanoseconds::max();
        return buildIndex(m_name.string(), m_settings, options);
    }

    // The read transactions of a build of a that nothing disturbs.
    std::vector<ReadDone> readsOfAQuietBuild() {
        std::vector<ReadDone> reads;
        EXPECT_EQ(build([&](const ReadDone& done) { reads.push_back(done); }), BuildOutcome::Built);
        fs::remove_all(m_settings.cacheDirectory);
        return reads;
    }

    TempDirectory m_dir;
    const fs::path m_a = m_dir.file("a.db3");
    const fs::path m_b = m_dir.file("b.db3");
    const fs::path m_name = m_dir.file("fone.db3");
    IndexSettings m_settings;
    ShardVerifier m_verifier; // before the folder goes
};

} // namespace

TEST_F(BuildVersionTest, AQuietBuildReadsInShortTransactionsAndAnswersAsTheSingleStatement) {
    std::vector<ReadDone> reads;
    ASSERT_EQ(build([&](const ReadDone& done) { reads.push_back(done); }), BuildOutcome::Built);
    // Two shards of 25,000 rows, one after the other, several reads each.
    ASSERT_GE(reads.size(), 2 * static_cast<std::size_t>(kEntries / 2 / kRowsPerRead));
    for (std::size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(reads[k].number, static_cast<int>(k) + 1);
    }
    EXPECT_EQ(reads.front().shard, 0);
    EXPECT_EQ(reads.back().shard, 1);
    EXPECT_TRUE(std::is_sorted(reads.begin(), reads.end(),
                               [](const auto& a, const auto& b) { return a.shard < b.shard; }));
    EXPECT_EQ(expectSearchesAsTheSingleStatement(m_name, m_settings, m_verifier), kFromIndex);
}

// A read whose time is up ends at the next look at the clock, every 64
// rows, whatever rows are left: a slow disk never stretches a transaction.
TEST_F(BuildVersionTest, AReadWhoseTimeIsUpEndsItsTransaction) {
    std::vector<ReadDone> reads;
    BuildOptions options{nullptr, {}, [&](const ReadDone& done) { reads.push_back(done); }};
    options.readTimeBudget = std::chrono::nanoseconds::zero();
    ASSERT_EQ(buildIndex(m_name.string(), m_settings, options), BuildOutcome::Built);
    EXPECT_GE(reads.size(), static_cast<std::size_t>(kEntries / 64));
    EXPECT_EQ(expectSearchesAsTheSingleStatement(m_name, m_settings, m_verifier), kFromIndex);
}

// The name turned to b after one of the build's reads, and back to a after
// a later one or once the build has ended: b's rows never enter a's index,
// and the build is discarded; a later build makes a's index.
TEST_F(BuildVersionTest, TheFileTurnedToAnotherVersionDuringTheBuildDiscardsIt) {
    const std::vector<ReadDone> reads = readsOfAQuietBuild();
    ASSERT_GE(reads.size(), 4u);
    const int last = reads.back().number;
    const int secondShardsFirst = std::find_if(reads.begin(), reads.end(), [](const ReadDone& r) {
                                      return r.shard == 1;
                                  })->number;
    ASSERT_GT(secondShardsFirst, 2) << "two reads or more a shard";
    ASSERT_LT(secondShardsFirst, last);
    struct Case {
        const char* what;
        int turnedAfter;
        int turnedBackAfter; // 0: once the build has ended
    };
    const std::vector<Case> cases{
        {"after the first read", 1, 0},
        {"after the first read, back after the second shard's first", 1, secondShardsFirst},
        {"after the second shard's first read", secondShardsFirst, 0},
        {"after the last read: only the build's end sees it", last, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int readsAfterTheTurn = 0;
        const BuildOutcome outcome = build([&](const ReadDone& done) {
            if (done.number == c.turnedAfter) {
                turn(m_name, m_b);
                return;
            }
            if (done.number > c.turnedAfter) {
                ++readsAfterTheTurn;
            }
            if (done.number == c.turnedBackAfter) {
                turn(m_name, m_a);
            }
        });
        turn(m_name, m_a);
        EXPECT_EQ(outcome, BuildOutcome::Changed);
        EXPECT_EQ(readsAfterTheTurn, 0) << "the first read after the turn ends the build";
        EXPECT_FALSE(anyIndex(m_settings.cacheDirectory)) << "nothing published";
        EXPECT_EQ(expectSearchesAsTheSingleStatement(m_name, m_settings, m_verifier), 0);
        EXPECT_EQ(build(), BuildOutcome::Built) << "a later build of the same version";
        EXPECT_EQ(expectSearchesAsTheSingleStatement(m_name, m_settings, m_verifier), kFromIndex);
        fs::remove_all(m_settings.cacheDirectory);
    }
}

TEST_F(BuildVersionTest, ACommitBetweenTwoReadsEndsTheBuildAtTheNextOne) {
    int readsAfterTheCommit = 0;
    const BuildOutcome outcome = build([&](const ReadDone& done) {
        if (done.number == 2) {
            // The file's quick_check may still hold it: the writer waits
            // for the build to see it and end the check.
            sqlite::Database writer(m_a.string(), sqlite::Database::kReadWrite);
            writer.setBusyTimeout(std::chrono::seconds(10));
            writer.exec("update fone set nam = 'WRITTEN DURING THE BUILD' where rowid = 40000");
        } else if (done.number > 2) {
            ++readsAfterTheCommit;
        }
    });
    EXPECT_EQ(outcome, BuildOutcome::Changed);
    EXPECT_EQ(readsAfterTheCommit, 0);
    EXPECT_FALSE(anyIndex(m_settings.cacheDirectory));
    ASSERT_EQ(build(), BuildOutcome::Built);
    const PageParameters written{patternsFor({u"", u"WRITTEN", u""}), 0};
    EXPECT_EQ(fetched(m_name, m_settings, written, m_verifier),
              (Rows{{u"0040000", u"WRITTEN DURING THE BUILD"}}));
    EXPECT_EQ(expectSearchesAsTheSingleStatement(m_name, m_settings, m_verifier), kFromIndex);
}

TEST_F(BuildVersionTest, AWriterThatHoldsTheFileEndsTheBuildBeforeItCommits) {
    sqlite::Database writer(m_a.string(), sqlite::Database::kReadWrite);
    writer.exec("BEGIN IMMEDIATE; update fone set nam = 'NOT YET' where rowid = 7");
    int reads = 0;
    EXPECT_EQ(build([&](const ReadDone&) { ++reads; }), BuildOutcome::Changed);
    EXPECT_EQ(reads, 0);
    writer.exec("ROLLBACK");
    EXPECT_FALSE(anyIndex(m_settings.cacheDirectory));
    EXPECT_EQ(build(), BuildOutcome::Built) << "once it is gone";
}

// A writer with a busy timeout of one second, writing at a read of each of
// ten builds in turn, on its own thread while the build goes on.
TEST_F(BuildVersionTest, AWriterWithAOneSecondTimeoutIsNeverLockedOutByABuild) {
    std::mutex mutex;
    std::condition_variable_any wake;
    int asked = 0;
    int written = 0;
    std::vector<std::string> failures;
    std::jthread writer([&](std::stop_token stop) {
        sqlite::Database db(m_a.string(), sqlite::Database::kReadWrite);
        db.setBusyTimeout(std::chrono::seconds(1));
        std::unique_lock lock(mutex);
        for (int n = 1; n <= 10; ++n) {
            if (!wake.wait(lock, stop, [&] { return asked >= n; })) {
                return;
            }
            lock.unlock();
            try {
                db.exec("update fone set adr = 'WRITE " + std::to_string(n) +
                        "' where rowid = " + std::to_string(n * 4000));
            } catch (const std::exception& error) {
                const std::lock_guard failed(mutex);
                failures.emplace_back(error.what());
            }
            lock.lock();
            written = n;
            wake.notify_all();
        }
    });
    for (int n = 1; n <= 10; ++n) {
        const BuildOutcome outcome = build([&](const ReadDone& done) {
            if (done.number == 1 + n % 3) {
                const std::lock_guard lock(mutex);
                asked = n;
                wake.notify_all();
            }
        });
        EXPECT_TRUE(outcome == BuildOutcome::Changed || outcome == BuildOutcome::Built)
            << buildOutcomeText(outcome);
        std::unique_lock lock(mutex);
        asked = n; // also when the build ended before that read
        wake.notify_all();
        wake.wait(lock, [&] { return written >= n; });
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    const PageParameters writes{patternsFor({u"", u"", u"WRITE"}), 0};
    const Rows found = singleStatement(m_name, writes);
    ASSERT_EQ(found.size(), 10u) << "every write went in";
    EXPECT_EQ(found.front().first, u"0004000");
    EXPECT_EQ(found.back().first, u"0040000");
    ASSERT_EQ(build(), BuildOutcome::Built);
    EXPECT_EQ(expectSearchesAsTheSingleStatement(m_name, m_settings, m_verifier), kFromIndex);
}

} // namespace kalivor::search::index
