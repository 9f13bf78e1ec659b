// One version of one file under every search: part connections proven to
// read the snapshot's file, fallbacks on every doubt, and damaged trees that
// the split must not read otherwise than the plain scan.
#include "damaged_trees.h"
#include "diagnostics/log.h"
#include "errors/errors.h"
#include "hostile_databases.h"
#include "search/directory/parallel_page_query.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "search/table/patterns.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

using namespace kalivor;
using namespace kalivor::search;
using kalivor::fixtures::DirectoryDatabase;
using kalivor::fixtures::TempDirectory;
namespace fs = std::filesystem;

namespace {

// ---- Pages and their comparison

struct Outcome {
    std::vector<std::string> rows; // the three cells of each row, joined
    std::string failure;           // the error that ended the page or the search
    bool fromParts = false;
    // fromParts stays out of the comparison, so a page joined from parts equals the single
    // statement's page when rows and message agree. Row order counts, because the vectors are
    // compared element by element.
    bool operator==(const Outcome& other) const {
        return rows == other.rows && failure == other.failure;
    }
};

// Runs `read` and reduces its page to comparable text. An Error thrown by `read` itself leaves the
// rows empty and fromParts false. An error carried inside the page is met only after the rows were
// copied, so that outcome holds both the rows and the message. Exceptions of other types pass
// through to the caller.
Outcome outcomeOf(const std::function<SnapshotPage()>& read) {
    Outcome outcome;
    try {
        SnapshotPage page = read();
        outcome.fromParts = page.fromParts;
        for (const results::ResultRow& row : page.page.rows) {
            outcome.rows.push_back(text::toUtf8(row.cells[0]) + "|" + text::toUtf8(row.cells[1]) +
                                   "|" + text::toUtf8(row.cells[2]));
        }
        // Rethrown into the handler below, so an error stored in the page and one thrown by the
        // search end up in the same field.
        if (page.page.failure) {
            std::rethrow_exception(page.page.failure);
        }
    } catch (const Error& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

// The search as the program runs it, with `threads` counting threads (1:
// the single statement alone), split at once.
Outcome searchWith(const fs::path& file, const PageParameters& parameters, unsigned threads,
                   SplitOptions options = {}) {
    // Each call opens a snapshot of its own and so reads whichever file bears the name at that
    // moment. The thread count and the budget are overwritten here whatever the caller put in
    // `options`; hooks and other settings pass through.
    return outcomeOf([&] {
        DirectorySnapshot snapshot(file.string(), {});
        NoProgress unwatched;
        options.threads = threads;
        options.singleStatementBudget = 0;
        return readPage(snapshot, parameters, &convertRowForDisplay, unwatched, options);
    });
}

// The yardstick for the split: its page must match this one in rows, order and message. In tests
// that rename files, the moment of this call decides which version it describes.
Outcome singleStatement(const fs::path& file, const PageParameters& parameters) {
    return searchWith(file, parameters, 1);
}

PageParameters parametersFor(const Criteria& criteria, std::int32_t lm) {
    return {patternsFor(criteria), lm};
}

// `entries` entries with rowids 1 to entries; names with RARE on every
// 333rd when `rare`, else none.
void writeVersion(const fs::path& file, int entries, bool rare) {
    // The recursion yields i from 0 to entries - 1, and each entry gets rowid i + 1. With `rare`,
    // i = 5 becomes rowid 6 with number 0039595 and name 'RARE 5', and the next match is i = 338.
    // The row counts the tests expect follow from this rule, so a change to the modulus or the
    // remainder changes them too.
    DirectoryDatabase(file, "create table fone(numb text, nam text, adr text)")
        .exec("begin; insert into fone(rowid, numb, nam, adr)"
              " select i + 1, printf('%07d', (i * 7919) % 10000000), " +
              std::string(rare ? "case when i % 333 = 5 then 'RARE ' || i else 'NAME' || i end"
                               : "'NAME' || i") +
              ", 'STREET ' || (i % 1000) || ' BUILDING ' || i from (with recursive c(i) as"
              " (select 0 union all select i + 1 from c where i < " +
              std::to_string(entries - 1) + ") select i from c); commit;");
}

// Puts `version` at `name` the way directory updates are published: a new
// name for the file, renamed over the old one.
void publish(const fs::path& version, const fs::path& name) {
    // The staged name lies beside the target, which keeps the rename within one file system, where
    // it replaces the name in one step. A search opening the name meets the old file or the new
    // one, never a gap.
    const fs::path staged = name.string() + ".new";
    // A leftover staged name would make the hard link fail. One can remain: POSIX rename does
    // nothing when both names already lead to the same file, as when a version is published over
    // itself.
    fs::remove(staged);
    // A link rather than a move keeps the version under its own name too, so the same file, with
    // the same identity, can be published again later.
    fs::create_hard_link(version, staged);
    fs::rename(staged, name);
}

} // namespace

// ---- Another file put in place by rename

TEST(DirectorySnapshot, PartsOfAFileRenamedAwayAfterTheOpenAreRefused) {
    TempDirectory dir;
    const fs::path withRare = dir.file("a.db3");
    const fs::path without = dir.file("b.db3");
    writeVersion(withRare, 50'000, true);
    writeVersion(without, 50'000, false);
    const fs::path name = dir.file("fone.db3");
    publish(withRare, name);
    const PageParameters rare = parametersFor({u"", u"rare"}, 0);
    const Outcome expected = singleStatement(name, rare);
    // Matches are i = 5 + 333k up to 49,999, so k runs from 0 to 150, which makes 151.
    ASSERT_EQ(expected.rows.size(), 151u);
    // Shows that this file and search do split when nothing interferes. Without it, the false
    // fromParts below could have some other cause than the rename.
    ASSERT_TRUE(searchWith(name, rare, 4).fromParts);

    SplitOptions options;
    // Runs when the snapshot already has its file open but the parts do not. The rename takes away
    // only the name; the open file stays readable, which is why the whole old version can still be
    // returned.
    options.beforePartsOpen = [&] { publish(without, name); };
    const Outcome replaced = searchWith(name, rare, 4, options);
    EXPECT_FALSE(replaced.fromParts);
    EXPECT_EQ(replaced, expected) << "the snapshot's own version, from the single statement";
    EXPECT_TRUE(singleStatement(name, rare).rows.empty()) << "the new version is in place";
}

TEST(DirectorySnapshot, EveryPageIsOneVersionWhileVersionsAreRenamedOverTheFile) {
    TempDirectory dir;
    const fs::path versions[] = {dir.file("a.db3"), dir.file("b.db3")};
    writeVersion(versions[0], 60'000, true);
    writeVersion(versions[1], 60'000, false);
    const fs::path name = dir.file("fone.db3");
    const PageParameters rare = parametersFor({u"", u"rare"}, 0);
    Outcome expected[2];
    // Both reference pages are taken before the publisher starts, while the name is still. The
    // loop leaves version 1 published, so the publisher's first rename, to version 0, is a real
    // change of file.
    for (int v = 0; v < 2; ++v) {
        publish(versions[v], name);
        expected[v] = singleStatement(name, rare);
    }
    // Here k runs from 0 to 180, hence 181 rows against none. A page put together from both
    // versions would show some number in between and match neither reference.
    ASSERT_EQ(expected[0].rows.size(), 181u);
    ASSERT_TRUE(expected[1].rows.empty());

    std::atomic<bool> done{false};
    std::atomic<int> renames{0};
    std::jthread publisher([&] {
        // v goes 0, 1, 0 and so on, so each rename changes the file. The loop ends only through
        // `done`, since the lambda takes no stop token.
        for (int v = 0; !done; v = 1 - v, ++renames) {
            publish(versions[v], name);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    int split = 0;
    int single = 0;
    int mixed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // Runs until 200 searches were really split, because fallbacks do not exercise the joining of
    // parts. The deadline bounds a slow machine or a split that keeps being refused; the count is
    // checked after the loop.
    while (split < 200 && std::chrono::steady_clock::now() < deadline) {
        const Outcome page = searchWith(name, rare, 4);
        ++(page.fromParts ? split : single);
        if (!(page == expected[0]) && !(page == expected[1])) {
            ++mixed;
            ADD_FAILURE() << page.rows.size() << " rows, failure " << page.failure;
        }
    }
    // The publisher is stopped and joined before the counts are read, so the number of renames is
    // final, and no rename can run while the directory is being removed.
    done = true;
    publisher.join();
    std::printf("%d searches split, %d by the single statement, %d renames\n", split, single,
                renames.load());
    EXPECT_EQ(mixed, 0);
    EXPECT_GE(split, 200);
    // Guards against a run in which the publisher hardly moved: with its pause of 15 ms, more than
    // 50 renames take at least about three quarters of a second.
    EXPECT_GT(renames.load(), 50);
}

// ---- Threads and CPUs

TEST(DirectorySnapshot, AThreadThatCannotStartHandsTheRunToTheSingleStatement) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersion(file, 50'000, true);
    ASSERT_TRUE(searchWith(file, parametersFor({u"", u"rare"}, 0), 4).fromParts);
    // The first, second and last of four threads. For the later ones, other threads may already be
    // counting when the refusal comes, and the run must still end in the single statement's page.
    for (const unsigned refused : {0u, 1u, 3u}) {
        SCOPED_TRACE("thread " + std::to_string(refused) + " refused");
        for (const PageParameters& parameters :
             {parametersFor({u"", u"rare"}, 0), parametersFor({}, 20)}) {
            SplitOptions options;
            // Throws what std::thread itself throws when the system has no thread to give, so the
            // refusal takes the same path as a real one.
            options.beforeThreadStarts = [refused](unsigned k) {
                if (k == refused) {
                    throw std::system_error(EAGAIN, std::generic_category(), "no thread");
                }
            };
            const Outcome page = searchWith(file, parameters, 4, options);
            EXPECT_FALSE(page.fromParts);
            EXPECT_EQ(page, singleStatement(file, parameters));
        }
    }
}

// Compares the count with the affinity mask rather than with the machine's number of CPUs.
// Collecting the allowed CPU numbers also matters for the limits below: CPU 0 need not be among
// them, so a mask built from 0 upward could name a CPU this process may not use.
TEST(DirectorySnapshot, CountingThreadsFollowTheCpusTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cpus.push_back(cpu);
        }
    }
    EXPECT_EQ(countingThreadCount(), std::min<unsigned>(cpus.size(), kMaxCountingThreads));
    // As under taskset: each limit on a thread of its own, which keeps it.
    for (const std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
        if (allowed > cpus.size()) {
            continue;
        }
        unsigned counted = 0;
        // On Linux a pid of 0 means the calling thread, so the limit ends with this thread and
        // leaves the test's own thread as it was. Joining at once makes the read of `counted`
        // after it free of a race.
        std::thread([&] {
            cpu_set_t limited;
            CPU_ZERO(&limited);
            for (std::size_t i = 0; i < allowed; ++i) {
                CPU_SET(cpus[i], &limited);
            }
            // If the limit cannot be set, `counted` stays 0 and the check below fails instead of
            // passing unnoticed. That check also relies on kMaxCountingThreads being at least 2.
            if (sched_setaffinity(0, sizeof limited, &limited) == 0) {
                counted = countingThreadCount();
            }
        }).join();
        EXPECT_EQ(counted, allowed);
    }
}

// ---- Damaged trees that a plain select does not notice

using hostile::Damage;
using hostile::damaged;
using hostile::nameOf;

TEST(DirectorySnapshot, DamagedTreesGiveTheSingleStatementsPageAndMessage) {
    TempDirectory dir;
    const fs::path original = dir.file("original.db3");
    writeVersion(original, 50'000, true);
    // The intact bytes are read once and kept const, so each file starts from the same sound tree
    // and damage never adds up from one file to the next.
    const std::string image = hostile::readBytes(original);
    const PageParameters searches[] = {
        parametersFor({u"", u"rare"}, 0), // a scan of the whole table
        parametersFor({}, 21),            // a page deep in it
        parametersFor({u"", u"", u"building 3"}, 3),
    };
    const Damage damages[] = {Damage::SwappedLeaves, Damage::ChildPointer, Damage::InteriorKey,
                              Damage::LeafRowid, Damage::PageCopied};
    constexpr int kFilesPerDamage = 60;
    const fs::path file = dir.file("fone.db3");
    int split = 0;
    int differing = 0;
    for (const Damage damage : damages) {
        // A fixed seed for each kind of damage makes the files repeatable, and a generator of its
        // own keeps one kind's files unchanged when another kind is added or removed. The file
        // number in a failure message therefore leads back to the same file.
        std::mt19937 random(static_cast<unsigned>(damage) + 1);
        for (int n = 0; n < kFilesPerDamage; ++n) {
            hostile::writeBytes(file, damaged(image, damage, random));
            for (const PageParameters& parameters : searches) {
                // The right answer for a damaged file is whatever the single statement gives, be
                // it rows, an error or both. Nothing here asks for the damage to be detected, only
                // for the two ways of reading to agree.
                const Outcome single = singleStatement(file, parameters);
                const Outcome parts = searchWith(file, parameters, 4);
                // Counts the searches that really were split, at most 5 * 60 * 3 = 900. If it
                // stayed 0, each comparison would have set the single statement against itself.
                split += parts.fromParts;
                if (!(parts == single)) {
                    ++differing;
                    ADD_FAILURE() << nameOf(damage) << ", file " << n << ", page " << parameters.lm
                                  << ": " << parts.rows.size() << " rows (" << parts.failure
                                  << ") against " << single.rows.size() << " rows ("
                                  << single.failure << ")";
                }
            }
        }
    }
    std::printf("%d damaged files, %d searches split\n",
                static_cast<int>(std::size(damages)) * kFilesPerDamage, split);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(split, 0) << "some damage lies where the split reads nothing of it";
}

// ---- The identity proof, at the seams where another file can take the name

namespace {

// Three versions of the directory under one name: a (151 RARE entries,
// published), b (none) and c (another 151, of other rowids).
class IdentitySeamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeVersion(m_a, 50'000, true);
        writeVersion(m_b, 50'000, false);
        // Matches sit at i % 333 = 7, so the first is rowid 8 where version a has rowid 6. The
        // count is 151 again, but the names begin with 'RARE C', so rows of c cannot pass for rows
        // of a.
        DirectoryDatabase(m_c, "create table fone(numb text, nam text, adr text)")
            .exec("begin; insert into fone(rowid, numb, nam, adr) select i + 1, '1', "
                  "case when i % 333 = 7 then 'RARE C' || i else 'NAME' end, 'STREET' from "
                  "(with recursive c(i) as (select 0 union all select i + 1 from c where i < "
                  "49999) select i from c); commit;");
        publish(m_a, m_name);
    }

    // `action` once, at the seam's `call`-th call (from 1).
    static std::function<void()> atCall(int call, std::function<void()> action) {
        // The count lives behind a shared pointer because std::function copies its target; copies
        // of the hook must go on with one count. It is atomic so that threads may share the hook.
        // Testing for equality makes the action run once, however many calls follow.
        auto calls = std::make_shared<std::atomic<int>>(0);
        return [=] {
            if (++*calls == call) {
                action();
            }
        };
    }

    // Must stay the first member: the paths below are initialised from it in order of declaration,
    // and it is destroyed after them.
    TempDirectory m_dir;
    const fs::path m_a = m_dir.file("a.db3");
    const fs::path m_b = m_dir.file("b.db3");
    const fs::path m_c = m_dir.file("c.db3");
    const fs::path m_name = m_dir.file("fone.db3");
};

} // namespace

TEST_F(IdentitySeamsTest, APartOpensOnlyTheSnapshotsFile) {
    const std::atomic<bool> notCancelled{false};
    {
        DirectorySnapshot snapshot(m_name.string(), {});
        EXPECT_TRUE(snapshot.identified());
        EXPECT_TRUE(snapshot.openPart(&notCancelled)) << "nothing renamed: a part";
    }
    {
        SCOPED_TRACE("another file renamed over the name between the part's stat and its open");
        DirectorySnapshot snapshot(m_name.string(), {},
                                   {atCall(2, [&] { publish(m_b, m_name); }), {}});
        // The first call of the seam belongs to the snapshot's own opening, the second to the
        // part's. At the second, the part has looked at a but opens b, and must notice.
        EXPECT_FALSE(snapshot.openPart(&notCancelled));
    }
    // The block above left b under the name. The next one has to start from a again, or its swap
    // would publish b over itself.
    publish(m_a, m_name);
    {
        SCOPED_TRACE("another file opened, the snapshot's renamed back before the proof");
        DirectorySnapshot snapshot(
            m_name.string(), {},
            {atCall(2, [&] { publish(m_b, m_name); }), atCall(2, [&] { publish(m_a, m_name); })});
        // By the time of the proof the name leads to a again, so checking the name alone would
        // find nothing amiss although the part has b open. The refusal has to rest on the file
        // actually opened.
        EXPECT_FALSE(snapshot.openPart(&notCancelled));
    }
}

TEST_F(IdentitySeamsTest, ASnapshotOfAnUnprovenFileHandsOutNoPart) {
    const std::atomic<bool> notCancelled{false};
    // The snapshot opens b, which the name named only after its stat; the
    // part, whose own proof fails, would open c.
    DirectorySnapshot snapshot(m_name.string(), {},
                               {[calls = std::make_shared<int>(0), this] {
                                    // The first call falls within the snapshot's own opening and
                                    // puts b in place; any later one puts c there, so the name no
                                    // longer leads to the file the snapshot reads.
                                    ++*calls == 1 ? publish(m_b, m_name) : publish(m_c, m_name);
                                },
                                {}});
    EXPECT_FALSE(snapshot.identified());
    EXPECT_FALSE(snapshot.openPart(&notCancelled));
}

TEST_F(IdentitySeamsTest, AnUnprovenSnapshotGivesTheSingleStatementsPageOfWhatItRead) {
    const PageParameters rare = parametersFor({u"", u"rare"}, 0);
    publish(m_b, m_name);
    const Outcome ofB = singleStatement(m_name, rare);
    // a must bear the name again before the snapshot looks at it. With b still there, publishing b
    // at the first call would change nothing and the snapshot would count as identified.
    publish(m_a, m_name);
    SnapshotPage page;
    {
        DirectorySnapshot snapshot(m_name.string(), {},
                                   {[calls = std::make_shared<std::atomic<int>>(0), this] {
                                        ++*calls == 1 ? publish(m_b, m_name) : publish(m_c, m_name);
                                    },
                                    {}});
        NoProgress unwatched;
        SplitOptions options;
        options.threads = 4;
        options.singleStatementBudget = 0;
        page = readPage(snapshot, rare, &convertRowForDisplay, unwatched, options);
    }
    EXPECT_FALSE(page.fromParts);
    EXPECT_EQ(page.fallback, Fallback::VersionNotProven);
    // b has no RARE entry while a and c have 151 each, so an empty page can only come from the
    // file the snapshot opened. The page is moved from here, which is why its other fields are
    // checked first.
    EXPECT_EQ(outcomeOf([&] { return std::move(page); }), ofB);
}

// ---- The version held, the walk's order, the reasons told

namespace {

// The search with `options` on a snapshot of `file`; `prepare` sees the
// snapshot first.
SnapshotPage searchOn(const fs::path& file, const PageParameters& parameters, SplitOptions options,
                      const std::function<void(DirectorySnapshot&)>& prepare = {}) {
    // Unlike searchWith, this keeps the caller's budget, returns the reason for a fallback, and
    // lets errors through. The snapshot lives only until the return, so a pointer that `prepare`
    // keeps is good for the hooks of this run and no longer.
    DirectorySnapshot snapshot(file.string(), {});
    if (prepare) {
        prepare(snapshot);
    }
    NoProgress unwatched;
    if (options.threads == 0) {
        options.threads = 4;
    }
    return readPage(snapshot, parameters, &convertRowForDisplay, unwatched, options);
}

SplitOptions splitAtOnce() {
    SplitOptions options;
    options.threads = 4;
    options.singleStatementBudget = 0;
    return options;
}

// The log's lines while it lives.
class LogLines {
public:
    LogLines()
        : m_sink([this](diagnostics::Topic topic, diagnostics::Level level, std::string_view line) {
              // Lines may come from more than one thread, hence the lock. Topics other than Search
              // appear as '?', and levels other than Debug as a warning, so an unexpected line
              // fails a comparison of exact text.
              const std::lock_guard lock(m_mutex);
              m_lines.push_back(
                  std::string(topic == diagnostics::Topic::Search ? "search " : "? ") +
                  (level == diagnostics::Level::Debug ? "debug: " : "warning: ") +
                  std::string(line));
          }) {}

    std::vector<std::string> take() {
        const std::lock_guard lock(m_mutex);
        // Empties the list as it hands it over, so each case sees only its own lines.
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Declared last, so it is made after the mutex and the lines and destroyed before them. The
    // sink's function uses both, and in another order a line could reach members that are already
    // gone.
    diagnostics::ScopedLogSink m_sink;
};

} // namespace

TEST(DirectorySnapshot, ASnapshotThatLostItsReadTransactionIsNotSplit) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersion(file, 50'000, true);
    const PageParameters rare = parametersFor({u"", u"rare"}, 0);
    EXPECT_EQ(searchOn(file, rare, splitAtOnce()).fallback, Fallback::None);
    SplitOptions options = splitAtOnce();
    DirectorySnapshot* seen = nullptr;
    // Ends the read transaction after the snapshot was opened and before any part is. `seen` is
    // set by `prepare` before readPage runs and is null until then, hence the capture by
    // reference.
    options.beforePartsOpen = [&] { seen->connection().exec("COMMIT"); };
    const SnapshotPage page =
        searchOn(file, rare, options, [&](DirectorySnapshot& snapshot) { seen = &snapshot; });
    EXPECT_FALSE(page.fromParts);
    EXPECT_EQ(page.fallback, Fallback::VersionNotProven);
    // The file itself has not changed, so the single statement still finds all the matches; only
    // the split is given up.
    EXPECT_EQ(page.page.rows.size(), 151u);
}

// An engine that tested the criteria before the walk function would show the
// walk only the matches: the split must refuse itself rather than trust
// walks whose order it no longer sees.
TEST(DirectorySnapshot, AWalkThatDoesNotSeeEveryRowHandsTheRunToTheSingleStatement) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersion(file, 50'000, true);
    for (const PageParameters& parameters :
         {parametersFor({u"", u"rare"}, 0), parametersFor({u"", u"", u"building 3"}, 3)}) {
        SplitOptions options = splitAtOnce();
        options.walkOrder = TermOrder::CriteriaFirst;
        const SnapshotPage page = searchOn(file, parameters, options);
        EXPECT_FALSE(page.fromParts);
        EXPECT_EQ(page.fallback, Fallback::WalkUnseen);
        // A second run with the same options, this time reduced to text, so that the rows and any
        // error are compared as well as the reason.
        EXPECT_EQ(outcomeOf([&] { return searchOn(file, parameters, options); }),
                  singleStatement(file, parameters));
    }
}

namespace {

// Tells when every range is counted.
class CountedAll final : public RunProgress {
public:
    // May be called on a counting thread while another thread waits. The flag is set under the
    // lock, so the waiter cannot miss it between its test and its sleep. It is never cleared, so
    // one object serves one run.
    void counted(double share) noexcept override {
        if (share >= 1) {
            {
                const std::lock_guard lock(m_mutex);
                m_all = true;
            }
            m_changed.notify_all();
        }
    }
    bool waitForAll() {
        // The time limit turns a run that never reaches the full share into a false result instead
        // of a test that hangs.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_all; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_all = false;
};

} // namespace

// Range 4 of 8 on rowids 1 to 50,000 begins at rowid 24,997, four rows
// before the end of page 24. Counted after every range before it, its
// earlier matches are exact and it stops after those four rows, fewer than
// the overlap of the walks.
TEST(DirectorySnapshot, ARangeThatEndsThePageWithinItsOverlapJoins) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersion(file, 50'000, true);
    const PageParameters page24 = parametersFor({}, 24);
    SplitOptions options = splitAtOnce();
    // Two threads with four ranges each give the eight ranges the position above is worked out
    // for. Changing either number, or the number of entries, moves the range's start away from the
    // end of the page.
    options.threads = 2;
    options.rangesPerThread = 4;
    CountedAll progress;
    bool allCounted = false;
    // The second thread starts once the first has counted every range in turn.
    options.beforeThreadStarts = [&](unsigned k) {
        // Holding back thread 1 leaves thread 0 alone to count the ranges. This works only because
        // the hook for thread 1 runs when thread 0 is already started.
        if (k == 1) {
            allCounted = progress.waitForAll();
        }
    };
    SnapshotPage page;
    {
        DirectorySnapshot snapshot(file.string(), {});
        page = readPage(snapshot, page24, &convertRowForDisplay, progress, options);
    }
    // If the wait ran out, the ranges may have been counted in another order and the checks below
    // would no longer test the intended case.
    ASSERT_TRUE(allCounted);
    EXPECT_TRUE(page.fromParts);
    EXPECT_EQ(page.fallback, Fallback::None) << describe(page.fallback);
    EXPECT_EQ(outcomeOf([&] { return std::move(page); }), singleStatement(file, page24));
}

TEST(DirectorySnapshot, EachRunTellsWhyItWasNotSplitAndLogsTheDoubts) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersion(file, 50'000, true);
    const fs::path small = dir.file("small.db3");
    writeVersion(small, 2'000, true);
    const PageParameters rare = parametersFor({u"", u"rare"}, 0);
    SplitOptions refused = splitAtOnce();
    refused.beforeThreadStarts = [](unsigned k) {
        if (k == 2) {
            throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        }
    };
    SplitOptions withBudget = splitAtOnce();
    withBudget.singleStatementBudget = kSingleStatementBudget;
    SplitOptions oneThread = splitAtOnce();
    oneThread.threads = 1;
    struct Case {
        const char* description;
        // A reference, so the paths named in the cases must outlive the array, as the two locals
        // above do.
        const fs::path& file;
        PageParameters parameters;
        SplitOptions options;
        Fallback fallback;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"split", file, rare, splitAtOnce(), Fallback::None, {}},
        {"page 0 within the budget", file, parametersFor({}, 0), withBudget, Fallback::Budget, {}},
        {"one thread", file, rare, oneThread, Fallback::OneThread, {}},
        {"a thread refused",
         file,
         rare,
         refused,
         Fallback::ThreadRefused,
         {"search debug: search not split: thread refused"}},
        {"a small file",
         small,
         rare,
         splitAtOnce(),
         Fallback::SmallFile,
         {"search debug: search not split: small file"}},
    };
    // Created only after the databases are written, so the first case starts with an empty list.
    LogLines log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const SnapshotPage page = searchOn(c.file, c.parameters, c.options);
        EXPECT_EQ(page.fallback, c.fallback) << describe(page.fallback);
        EXPECT_EQ(page.fromParts, c.fallback == Fallback::None);
        // Compares the whole list: an empty one demands silence. Staying within the budget and
        // running with one thread are ordinary choices and log nothing, while a refused thread and
        // a small file each leave exactly one debug line.
        EXPECT_EQ(log.take(), c.lines);
    }
}
