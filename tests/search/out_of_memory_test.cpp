// Out of memory never ends the program: every allocation of a search, the
// engine's and the program's, fails in turn, on the worker's whole path
// (snapshot, split, read-back, the page's loading) and in the hand-over of
// the page to the owner's thread. Each run ends with the page or with the
// engine's out-of-memory message, and the next search works.
#include "controller_runs.h"
#include "errors/errors.h"
#include "search/directory/parallel_page_query.h"
#include "search/page/page_fetch.h"
#include "search/run/search_controller.h"
#include "search/table/directory_snapshot.h"
#include "support/directory_database.h"
#include "support/failing_allocations.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <iostream>
#include <new>
#include <string>

namespace kalivor::search {
namespace {

using fixtures::FailingAllocation;

const std::string kOutOfMemory = "SQL Error: out of memory";

// 8,000 entries on the smallest database pages: enough of them for the
// split, few rows to read. Every 300th name is RARE, so a search for it
// reads the whole table; their addresses are numbers, which the engine
// turns into text for like() and for the cell, with an allocation.
void writeDirectory(const std::filesystem::path& file) {
    fixtures::DirectoryDatabase(file, "").exec(
        "pragma page_size = 512; create table fone(numb text, nam text, adr);"
        "begin; insert into fone(rowid, numb, nam, adr)"
        " select i, printf('%07d', i), case when i % 300 = 7 then 'RARE ' || i"
        " else 'NAME ' || i end, case when i % 300 = 7 then i * 1000003"
        " else 'STREET ' || (i % 100) end from (with recursive c(i) as"
        " (select 1 union all select i + 1 from c where i < 8000) select i from c);"
        "commit;");
}

// The split forced: two threads, small ranges, no single statement first.
SplitOptions forcedSplit() {
    SplitOptions options;
    options.threads = 2;
    options.singleStatementBudget = 0;
    options.rangesPerThread = 2;
    return options;
}

results::LoadedPage splitPage(const std::string& name, const PageParameters& parameters,
                              std::stop_token stop, RunProgress& progress) {
    DirectorySnapshot snapshot(name, std::move(stop));
    return readPage(snapshot, parameters, &convertRowForDisplay, progress, forcedSplit()).page;
}

bool splitApplies(const std::string& name, const Criteria& criteria) {
    DirectorySnapshot snapshot(name, {});
    NoProgress unwatched;
    return readPage(snapshot, {patternsFor(criteria), 0}, &convertRowForDisplay, unwatched,
                    forcedSplit())
        .fromParts;
}

// The test's thread, and the worker threads it starts, on two CPUs: the
// program's search, should it split, uses two threads, as on a two-core
// machine, and each run's allocations stay few (each thread's connection
// costs hundreds).
class TwoCpus {
public:
    TwoCpus() {
        sched_getaffinity(0, sizeof m_before, &m_before);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof two, &two);
    }
    ~TwoCpus() { sched_setaffinity(0, sizeof m_before, &m_before); }
    TwoCpus(const TwoCpus&) = delete;
    TwoCpus& operator=(const TwoCpus&) = delete;

private:
    cpu_set_t m_before{};
};

// How one run ended, as the window would show it.
struct Ended {
    results::ResultRows rows;
    std::u16string status;
    std::string error; // empty when the run completed
};

// Enter with the criteria; the page comes back through the test's queue, as
// it does through the window's event loop. An allocation that fails on the
// owner's thread leaves as std::bad_alloc, which the window turns into the
// out-of-memory message (its own test shows that).
// `failing` is disarmed once the run has ended, before its result is read.
Ended enter(SearchController& search, FailingAllocation* failing = nullptr) {
    Ended ended;
    try {
        runs::pressEnter(search);
    } catch (const SqlError& error) {
        ended.error = error.what();
    } catch (const std::bad_alloc&) {
        ended.error = kOutOfMemory;
    }
    if (failing != nullptr) {
        failing->disarm();
    }
    ended.rows = search.rows();
    ended.status = search.statusText();
    return ended;
}

struct Sweep {
    const char* what;
    Criteria criteria;
    SearchController::PageSource source;
};

void PrintTo(const Sweep& sweep, std::ostream* out) {
    *out << sweep.what;
}

class OutOfMemoryTest : public testing::TestWithParam<Sweep> {
protected:
    fixtures::TempDirectory m_dir;
    std::string m_file = m_dir.file("fone.db3").string();
};

TEST_P(OutOfMemoryTest, EachAllocationFailingInTurnGivesThePageOrTheMessage) {
    ASSERT_TRUE(fixtures::engineAllocationsCounted());
    writeDirectory(m_file);
    ASSERT_TRUE(splitApplies(m_file, GetParam().criteria)) << "the sweep covers the split";
    const TwoCpus twoCpus;
    SearchController search(m_file, runs::post());
    search.setPageSource(GetParam().source);
    for (int column = 0; column < 3; ++column) {
        search.setCriterion(column, GetParam().criteria[static_cast<std::size_t>(column)]);
    }
    const Ended expected = enter(search);
    ASSERT_EQ(expected.error, "");
    ASSERT_FALSE(expected.rows.empty());

    long n = 1;
    int failures = 0;
    for (;; ++n) {
        FailingAllocation failing(n);
        const Ended ended = enter(search, &failing);
        ASSERT_FALSE(search.running()) << "the run ended and was handed over, n = " << n;
        if (!failing.failed()) {
            EXPECT_EQ(ended.error, "");
            EXPECT_EQ(ended.rows, expected.rows);
            break;
        }
        if (ended.error.empty()) {
            // The failure was met and overcome: the split fell back, a
            // report of progress was lost.
            ASSERT_EQ(ended.rows, expected.rows) << "n = " << n;
            ASSERT_EQ(ended.status, expected.status) << "n = " << n;
        } else {
            ++failures;
            ASSERT_EQ(ended.error, kOutOfMemory) << "n = " << n;
            ASSERT_LE(ended.rows.size(), expected.rows.size()) << "n = " << n;
            if (!ended.rows.empty()) {
                const std::string count = std::to_string(ended.rows.size());
                ASSERT_EQ(ended.status, SearchController::kFoundPrefix +
                                            std::u16string(count.begin(), count.end()) +
                                            SearchController::kCountSuffix)
                    << "the rows shown are counted, n = " << n;
            }
            ASSERT_EQ(ended.rows, results::ResultRows(expected.rows.begin(),
                                                      expected.rows.begin() + ended.rows.size()))
                << "the rows before the failure, n = " << n;
        }
    }
    std::cout << GetParam().what << ": " << n << " allocations, " << failures
              << " runs ended by the out-of-memory message\n";
    EXPECT_GT(failures, 0);
    const Ended after = enter(search);
    EXPECT_EQ(after.error, "");
    EXPECT_EQ(after.rows, expected.rows) << "the next search works";
}

INSTANTIATE_TEST_SUITE_P(
    Search, OutOfMemoryTest,
    testing::Values(Sweep{"the program's search", {u"", u"rare", u"0"}, &fetchPage},
                    Sweep{"the split forced", {u"", u"rare", u"0"}, &splitPage}),
    [](const testing::TestParamInfo<Sweep>& info) {
        return info.index == 0 ? std::string("ProgramsSearch") : std::string("SplitForced");
    });

} // namespace
} // namespace kalivor::search
