// The search run as the user drives it while a page is being fetched: the
// commands while idle and while a run is going, Esc, the end of the program,
// an endless directory view, a lock held by another process, and how far a
// run has got.
#include "search/run/search_controller.h"

#include "controller_runs.h"
#include "hostile_databases.h"
#include "search/directory/parallel_page_query.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"

#include "errors/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kalivor::search {
namespace {

using namespace std::chrono_literals;
using fixtures::DirectoryDatabase;
using fixtures::TempDirectory;
using runs::finishRun;
using runs::post;
using runs::pressEnter;
using runs::pressNext;

// Generous: enough to tell a stopped run from one that goes on for ever.
constexpr auto kStopBound = 2s;

const std::u16string kFullPage =
    u"    Найдено более 1000 записей, для продолжения поиска нажмите - Далее";
const std::u16string kStopped = u"    Поиск остановлен";

// Entries 1 to 3500 over a query that never ends: pages 0 to 2 are full and
// come at once, page 3 and a name found nowhere never finish by themselves.
void writeEndlessDirectory(const std::filesystem::path& file) {
    DirectoryDatabase db(file, "");
    db.exec("create view fone as with recursive c(x) as (select 1 union all select x + 1 from c)"
            " select printf('%07d', x) as numb, 'NAME ' || x as nam, 'ADDR' as adr from c"
            " where x <= 3500");
}

std::u16string phone(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07d", n);
    return std::u16string(digits, digits + 7);
}

// What the window shows: the first row's phone (none for no rows) and the
// rest of the controller's state.
struct Shown {
    std::optional<int> firstEntry;
    std::int32_t pageNumber;
    bool backEnabled;
    bool nextEnabled;
    std::u16string status;
    bool running;
};

void expectShown(const SearchController& c, const Shown& expected, const std::string& what) {
    SCOPED_TRACE(what);
    if (expected.firstEntry) {
        ASSERT_EQ(c.rows().size(), 1000u);
        EXPECT_EQ(c.rows().front().cells[0], phone(*expected.firstEntry));
    } else {
        EXPECT_TRUE(c.rows().empty());
    }
    EXPECT_EQ(c.pageNumber(), expected.pageNumber);
    EXPECT_EQ(c.backEnabled(), expected.backEnabled);
    EXPECT_EQ(c.nextEnabled(), expected.nextEnabled);
    EXPECT_EQ(c.statusText(), expected.status);
    EXPECT_EQ(c.running(), expected.running);
}

enum class Start { IdleOnPage2, SearchGoing, NextGoingFromPage2 };
enum class Command { Enter, Back, Next, Reset, Esc };

struct RunCase {
    const char* sentence;
    Start start;
    Command command;
    Shown after; // once the run that the command started, if any, has ended
};

const RunCase kRunCases[] = {
    {"Enter while idle shows page 0",
     Start::IdleOnPage2,
     Command::Enter,
     {1, 0, false, true, kFullPage, false}},
    {"Back while idle shows the page before",
     Start::IdleOnPage2,
     Command::Back,
     {1001, 1, true, true, kFullPage, false}},
    {"Reset while idle clears",
     Start::IdleOnPage2,
     Command::Reset,
     {std::nullopt, 0, false, false, u"", false}},
    {"Esc while idle changes nothing",
     Start::IdleOnPage2,
     Command::Esc,
     {2001, 2, true, true, kFullPage, false}},

    {"Enter while a search is going starts the new one",
     Start::SearchGoing,
     Command::Enter,
     {1, 0, false, true, kFullPage, false}},
    {"Back while a search is going does nothing",
     Start::SearchGoing,
     Command::Back,
     {std::nullopt, 0, false, false, u"", true}},
    {"Next while a search is going does nothing",
     Start::SearchGoing,
     Command::Next,
     {std::nullopt, 0, false, false, u"", true}},
    {"Reset while a search is going stops it and clears",
     Start::SearchGoing,
     Command::Reset,
     {std::nullopt, 0, false, false, u"", false}},
    {"Esc stops a search: the cleared window says so",
     Start::SearchGoing,
     Command::Esc,
     {std::nullopt, 0, false, false, kStopped, false}},

    {"Enter while Next is going starts a new search",
     Start::NextGoingFromPage2,
     Command::Enter,
     {1, 0, false, true, kFullPage, false}},
    {"Back while Next is going does nothing",
     Start::NextGoingFromPage2,
     Command::Back,
     {2001, 2, false, false, kFullPage, true}},
    {"Next while Next is going does nothing",
     Start::NextGoingFromPage2,
     Command::Next,
     {2001, 2, false, false, kFullPage, true}},
    {"Reset while Next is going stops it and clears",
     Start::NextGoingFromPage2,
     Command::Reset,
     {std::nullopt, 0, false, false, u"", false}},
    {"Esc stops Next: the page and the commands stay as they were",
     Start::NextGoingFromPage2,
     Command::Esc,
     {2001, 2, true, true, kFullPage, false}},
};

class SearchRunTest : public ::testing::Test {
protected:
    SearchRunTest() { writeEndlessDirectory(m_file); }

    void reach(SearchController& c, Start start) {
        pressEnter(c);
        pressNext(c);
        pressNext(c);
        ASSERT_EQ(c.pageNumber(), 2);
        if (start == Start::SearchGoing) {
            c.setCriterion(1, u"found nowhere");
            c.search();
            c.setCriterion(1, u""); // typed during the run: for the next search
        } else if (start == Start::NextGoingFromPage2) {
            c.next();
        }
    }

    static void give(SearchController& c, Command command) {
        switch (command) {
        case Command::Enter:
            return c.search();
        case Command::Back:
            return c.back();
        case Command::Next:
            return c.next();
        case Command::Reset:
            return c.reset();
        case Command::Esc:
            return c.stop();
        }
    }

    TempDirectory m_dir;
    std::filesystem::path m_file = m_dir.file("fone.db3");
};

TEST_F(SearchRunTest, EachCommandWhileIdleAndWhileARunIsGoing) {
    for (const RunCase& test : kRunCases) {
        SearchController c(m_file.string(), post());
        reach(c, test.start);
        const bool wasRunning = c.running();
        EXPECT_EQ(wasRunning, test.start != Start::IdleOnPage2) << test.sentence;
        give(c, test.command);
        if (c.running() && !test.after.running) {
            EXPECT_NO_THROW(finishRun(c)) << test.sentence << ": no message";
        }
        // Nothing that is still on its way may change the state afterwards.
        runs::ownerQueue().runUntil([] { return false; }, 20ms);
        expectShown(c, test.after, test.sentence);
    }
}

TEST_F(SearchRunTest, WhileARunIsGoingBackAndNextAreOfferedAgainOnlyWhenItEnds) {
    SearchController c(m_file.string(), post());
    pressEnter(c);
    pressNext(c);
    c.back();
    EXPECT_TRUE(c.running());
    EXPECT_FALSE(c.backEnabled());
    EXPECT_FALSE(c.nextEnabled());
    EXPECT_EQ(c.pageNumber(), 1) << "the index moves only with the page that arrives";
    finishRun(c);
    EXPECT_EQ(c.pageNumber(), 0);
    EXPECT_FALSE(c.backEnabled());
    EXPECT_TRUE(c.nextEnabled());
}

// The view of the report: a query that never yields a row and never ends.
TEST(EndlessView, EscStopsTheRunWithinTheBoundAndALaterSearchWorks) {
    TempDirectory dir;
    const auto file = dir.file("fone.db3");
    DirectoryDatabase(file, "").exec(fixtures::kEndlessView);
    SearchController c(file.string(), post());
    c.search();
    runs::ownerQueue().runUntil([] { return false; }, 100ms);
    ASSERT_TRUE(c.running()) << "the view is endless";

    const auto start = std::chrono::steady_clock::now();
    c.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_FALSE(c.running());
    EXPECT_EQ(c.statusText(), kStopped);

    DirectoryDatabase(file, "").exec("drop view fone; create table fone(numb, nam, adr);"
                                     "insert into fone values ('1', 'ONE', 'A')");
    pressEnter(c);
    ASSERT_EQ(c.rows().size(), 1u);
    EXPECT_EQ(c.rows()[0].cells[1], u"ONE");
    EXPECT_EQ(c.statusText(), u"    Найдено 1 записей");
}

TEST(EndlessView, TheEndOfTheProgramInterruptsAndJoinsTheRun) {
    TempDirectory dir;
    const auto file = dir.file("fone.db3");
    writeEndlessDirectory(file);
    const auto start = std::chrono::steady_clock::now();
    {
        SearchController c(file.string(), post());
        c.setCriterion(1, u"found nowhere");
        c.search();
        runs::ownerQueue().runUntil([] { return false; }, 50ms);
        ASSERT_TRUE(c.running());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
}

// ---- How far a run has got

// The controller's progress each time its observer is told of it.
struct ProgressRecorder : SearchObserver {
    const SearchController* controller = nullptr;
    std::vector<std::optional<double>> seen;
    void progressChanged() override { seen.push_back(controller->progress()); }
};

// A run that reports the shares given, each a report interval after the one
// before (so none is folded into the next), then finds one row; or, with
// `endless`, goes on until stopped.
SearchController::PageSource reportingSource(std::vector<double> shares, bool endless) {
    return [shares, endless](const std::string&, const PageParameters&, std::stop_token stop,
                             RunProgress& progress) {
        for (const double share : shares) {
            std::this_thread::sleep_for(PageWorker::kProgressInterval + 10ms);
            progress.counted(share);
        }
        while (endless && !stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        results::LoadedPage page;
        page.rows.push_back({{u"1", u"ONE", u"A"}});
        return page;
    };
}

TEST(Progress, TheShareRisesDuringTheRunAndIsGoneWithItsResult) {
    SearchController c("unused.db3", post());
    ProgressRecorder recorder;
    recorder.controller = &c;
    c.addObserver(recorder);
    // A report lower than the one before, as parts finishing out of order
    // could give, does not move the share back.
    c.setPageSource(reportingSource({0.2, 0.1, 0.7}, false));
    c.search();
    EXPECT_EQ(c.progress(), std::nullopt) << "running, nothing told yet";
    finishRun(c);
    EXPECT_EQ(c.statusText(), u"    Найдено 1 записей");
    EXPECT_EQ(c.progress(), std::nullopt);
    ASSERT_GE(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen.back(), std::nullopt) << "gone when the run ends";
    recorder.seen.pop_back();
    EXPECT_EQ(recorder.seen.back(), 0.7);
    EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end())) << "never falls";
    EXPECT_EQ(std::count(recorder.seen.begin(), recorder.seen.end(), std::nullopt), 0);
}

TEST(Progress, AStoppedRunTellsNothingMore) {
    SearchController c("unused.db3", post());
    ProgressRecorder recorder;
    recorder.controller = &c;
    c.addObserver(recorder);
    c.setPageSource(reportingSource({0.3}, true));
    c.search();
    ASSERT_TRUE(runs::ownerQueue().runUntil([&] { return c.progress().has_value(); }, 10s));
    EXPECT_EQ(c.progress(), 0.3);
    c.stop();
    EXPECT_EQ(c.progress(), std::nullopt);
    EXPECT_EQ(c.statusText(), kStopped);
    const std::size_t told = recorder.seen.size();
    runs::ownerQueue().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(recorder.seen.size(), told);

    // The next run starts with no share at all.
    c.setPageSource(reportingSource({}, true));
    c.search();
    runs::ownerQueue().runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(c.running());
    EXPECT_EQ(c.progress(), std::nullopt);
    c.stop();
}

// The directory's own split: its parts' threads report, the controller hears.
TEST(Progress, ASplitSearchTellsTheControllerHowFarItHasGot) {
    if (countingThreadCount() < 2) {
        GTEST_SKIP() << "one core: the search is never split";
    }
    TempDirectory dir;
    const auto file = dir.file("fone.db3");
    DirectoryDatabase(file).insertNumbered(0, 120000); // beyond the split's 512 pages
    SearchController c(file.string(), post());
    ProgressRecorder recorder;
    recorder.controller = &c;
    c.addObserver(recorder);
    c.setCriterion(1, u"found nowhere");
    pressEnter(c);
    EXPECT_EQ(c.statusText(), u"    Найдено 0 записей");
    // The first report is posted at once and applied before the outcome.
    ASSERT_GE(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen.back(), std::nullopt);
    recorder.seen.pop_back();
    EXPECT_EQ(std::count(recorder.seen.begin(), recorder.seen.end(), std::nullopt), 0);
    EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end()));
    EXPECT_GT(*recorder.seen.front(), 0.0);
    EXPECT_LE(*recorder.seen.back(), 1.0);
}

// Another process holds the file locked: the run fails at once with the
// engine's message, once; after the lock is gone a search works.
TEST(LockedDirectory, ALockOfAnotherProcessFailsTheRunOnceAndALaterSearchWorks) {
    TempDirectory dir;
    const auto file = dir.file("fone.db3");
    DirectoryDatabase(file).insertNumbered(0, 10);
    SearchController c(file.string(), post());
    {
        hostile::ChildProcess holder(
            [&file] {
                auto* db = new DirectoryDatabase(file, ""); // held until released
                db->exec("begin exclusive");
            },
            hostile::ChildProcess::After::WaitForRelease);
        ASSERT_TRUE(holder.bodyDone());
        int messages = 0;
        try {
            pressEnter(c);
        } catch (const Error& error) {
            ++messages;
            EXPECT_STREQ(error.what(), "SQL Error: database is locked");
        }
        runs::ownerQueue().runUntil([] { return false; }, 20ms);
        EXPECT_EQ(messages, 1);
        EXPECT_FALSE(c.running());
        EXPECT_TRUE(c.rows().empty());
        EXPECT_EQ(c.statusText(), u"");
        c.stop(); // Esc after the failure: nothing is going
        EXPECT_EQ(c.statusText(), u"");
    }
    pressEnter(c);
    EXPECT_EQ(c.rows().size(), 10u);
}

} // namespace
} // namespace kalivor::search
