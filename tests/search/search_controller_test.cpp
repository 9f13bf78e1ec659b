/*
 * Drives the search controller against small SQLite files in temporary directories and checks the
 * rows, status text, page index, commands and errors that result. A test typically writes a table,
 * builds a controller on its path and presses Enter, Next or Back, then asserts at once because
 * the press helpers see the run through. Pages hold 1000 rows and numbered entries start at 0, so
 * page 5 begins with entry 5000. A failed run comes out of the press helpers as an exception,
 * which errorOf turns into text for comparison. Tests about notifications attach their own
 * observers, and one replaces the page source to force a failure.
 */
#include "search/run/search_controller.h"

#include "controller_runs.h"

#include "errors/errors.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>

using namespace kalivor;
using namespace kalivor::search;
using kalivor::fixtures::DirectoryDatabase;
using kalivor::fixtures::Entry;
using kalivor::fixtures::numberedPhone;
using kalivor::fixtures::TempDirectory;
using namespace kalivor::search::runs;

namespace {

// Status of a page that came back full. It depends on the page holding 1000 rows and not on
// further matches existing: a table of exactly 1000 entries shows it too.
const std::u16string kFullPage =
    u"    Найдено более 1000 записей, для продолжения поиска нажмите - Далее";

// Builds the status of a page that is not full. The digits are widened one char at a time, which
// is correct for ASCII only.
std::u16string found(const char* count) {
    const std::string digits = count;
    return u"    Найдено " + std::u16string(digits.begin(), digits.end()) + u" записей";
}

// Turns each byte into one UTF-16 unit, so it holds for ASCII such as the numbered phones; UTF-8
// Cyrillic would come out as two wrong units per letter.
std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Catches kalivor::Error only, so an exception of another type escapes and fails the test. The
// fixed text for success makes a command that should have failed show up as a mismatch in the
// comparison.
std::string errorOf(const std::function<void()>& command) {
    try {
        command();
    } catch (const kalivor::Error& error) {
        return error.what();
    }
    return "(no error)";
}

// Gives each test its own directory. m_file is only a path until a test writes a database there,
// and it is initialised from m_dir, so m_dir must stay declared first.
class SearchControllerTest : public ::testing::Test {
protected:
    TempDirectory m_dir;
    std::filesystem::path m_file = m_dir.file("fone.db3");

    // Fills the file with entries 0 to entries - 1. The writing connection is a local that ends
    // with this call, so it is gone before the caller starts a search.
    SearchController controllerOn(int entries) {
        DirectoryDatabase db(m_file);
        db.insertNumbered(0, entries);
        return SearchController(m_file.string(), post());
    }
};

} // namespace

TEST_F(SearchControllerTest, StartsWithTheHintAndNoCommands) {
    SearchController controller(m_file.string(), post());
    EXPECT_EQ(controller.statusText(),
              u"      Параметры поиска вводятся под названием столбца + ENTER");
    EXPECT_FALSE(controller.backEnabled());
    EXPECT_FALSE(controller.nextEnabled());
    EXPECT_EQ(controller.pageNumber(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_file)) << "nothing is opened before a search";
}

TEST_F(SearchControllerTest, ExactlyOneThousandMatchesPageForwardAndBack) {
    SearchController controller = controllerOn(1000);
    pressEnter(controller);
    EXPECT_EQ(controller.rows().size(), 1000u);
    EXPECT_EQ(controller.statusText(), kFullPage);
    EXPECT_TRUE(controller.nextEnabled());
    EXPECT_FALSE(controller.backEnabled());

    // Next was offered only because page 0 was full. With nothing after entry 999 it leads to an
    // empty page 1, from which Back must still work.
    pressNext(controller);
    EXPECT_TRUE(controller.rows().empty());
    EXPECT_EQ(controller.statusText(), found("0"));
    EXPECT_EQ(controller.pageNumber(), 1);
    EXPECT_FALSE(controller.nextEnabled());
    EXPECT_TRUE(controller.backEnabled());

    pressBack(controller);
    EXPECT_EQ(controller.rows().size(), 1000u);
    EXPECT_EQ(controller.rows().front().cells[0], u16(numberedPhone(0)));
    EXPECT_EQ(controller.pageNumber(), 0);
    EXPECT_TRUE(controller.nextEnabled());
    EXPECT_FALSE(controller.backEnabled());
}

TEST_F(SearchControllerTest, CountsBelowAFullPageAreShownAsNumbers) {
    // The first element fixes the list's type as a pair of int and const char*; the braced
    // elements after it convert to that type.
    for (auto [entries, text] : {std::pair{999, "999"}, {1, "1"}, {0, "0"}}) {
        // A new directory for each count keeps the entries of one pass out of the table of the
        // next.
        TempDirectory dir;
        DirectoryDatabase(dir.file("fone.db3")).insertNumbered(0, entries);
        SearchController controller(dir.file("fone.db3").string(), post());
        pressEnter(controller);
        EXPECT_EQ(controller.rows().size(), static_cast<std::size_t>(entries));
        EXPECT_EQ(controller.statusText(), found(text));
        // Four spaces, the seven letters of the first word and one space make 12 units, so
        // foundText is expected to begin at the number, for example with "999".
        EXPECT_EQ(controller.foundText(), found(text).substr(12));
        EXPECT_FALSE(controller.nextEnabled());
    }
}

TEST_F(SearchControllerTest, EnterOnALaterPageStartsAgainFromTheFirst) {
    SearchController controller = controllerOn(6500);
    pressEnter(controller);
    // Five presses move from page 0 to page 5, entries 5000 to 5999. Of 6500 entries that is the
    // last full page, so the size check below still expects 1000 rows.
    for (int i = 0; i < 5; ++i) {
        pressNext(controller);
    }
    ASSERT_EQ(controller.pageNumber(), 5);
    EXPECT_EQ(controller.rows().front().cells[0], u16(numberedPhone(5000)));
    EXPECT_EQ(controller.rows().size(), 1000u);
    pressEnter(controller);
    EXPECT_EQ(controller.pageNumber(), 0);
    EXPECT_FALSE(controller.backEnabled());
    EXPECT_EQ(controller.rows().front().cells[0], u16(numberedPhone(0)));
}

TEST_F(SearchControllerTest, ResetEmptiesEverythingAndPagingDoesNothingAfterIt) {
    SearchController controller = controllerOn(4500);
    // Six-digit phones beginning 00 run from 000000 to 009999, which covers all 4500 entries. The
    // pages up to index 3 are therefore full and each of the three presses of Next has a page to
    // show.
    controller.setCriterion(0, u"00");
    pressEnter(controller);
    for (int i = 0; i < 3; ++i) {
        pressNext(controller);
    }
    controller.reset();
    EXPECT_EQ(controller.criteria(), (Criteria{u"", u"", u""}));
    EXPECT_TRUE(controller.rows().empty());
    EXPECT_EQ(controller.statusText(), u"");
    EXPECT_EQ(controller.pageNumber(), 0);
    EXPECT_FALSE(controller.backEnabled());
    EXPECT_FALSE(controller.nextEnabled());
    // Both commands are disabled after the reset, so neither press may start a run or move the
    // index, not even below 0.
    pressNext(controller);
    pressBack(controller);
    EXPECT_TRUE(controller.rows().empty());
    EXPECT_EQ(controller.pageNumber(), 0);
}

TEST_F(SearchControllerTest, CriteriaChangedWithoutEnterApplyToTheNextPage) {
    DirectoryDatabase db(m_file);
    db.insertNumbered(0, 2500);
    db.insert({{"900000", "ПЕТРОВ", "Х"}});
    SearchController controller(m_file.string(), post());
    pressEnter(controller);
    // The new criterion is taken up when Next starts its run, while the index still advances from
    // 0 to 1. Only 100 entries match, and page 1 would start after the first 1000.
    controller.setCriterion(0, u"0000");
    pressNext(controller);
    // Numbers beginning 0000 are 000000..000099: page 1 of them is empty.
    EXPECT_EQ(controller.pageNumber(), 1);
    EXPECT_TRUE(controller.rows().empty());
}

TEST_F(SearchControllerTest, AFailedNextLeavesThePageAndTheCommandsAsTheyWere) {
    SearchController controller = controllerOn(3500);
    pressEnter(controller);
    {
        DirectoryDatabase locker(m_file, "");
        // The exclusive transaction of this second connection keeps the controller from reading
        // the file, so its run fails before any row arrives.
        locker.exec("begin exclusive");
        EXPECT_EQ(errorOf([&] { pressNext(controller); }), "SQL Error: database is locked");
        EXPECT_EQ(controller.pageNumber(), 0);
        EXPECT_FALSE(controller.backEnabled());
        EXPECT_TRUE(controller.nextEnabled());
        EXPECT_EQ(controller.statusText(), kFullPage);
        EXPECT_EQ(controller.rows().front().cells[0], u16(numberedPhone(0)));
        // Releases the lock so that the same controller can try again.
        locker.exec("rollback");
    }
    // Shows that the failed attempt did not advance the index: had it done so, this press would
    // show page 2, starting at entry 2000.
    pressNext(controller);
    EXPECT_EQ(controller.pageNumber(), 1);
    EXPECT_EQ(controller.rows().front().cells[0], u16(numberedPhone(1000)))
        << "the page after the one on screen, none skipped";
}

TEST_F(SearchControllerTest, AFailedBackLeavesThePageAndTheCommandsAsTheyWere) {
    SearchController controller = controllerOn(2500);
    pressEnter(controller);
    pressNext(controller);
    DirectoryDatabase locker(m_file, "");
    locker.exec("begin exclusive");
    // The index may drop only together with a page that arrives. Here none does, so page 1 with
    // entry 1000 in front stays on screen and Back stays available.
    EXPECT_EQ(errorOf([&] { pressBack(controller); }), "SQL Error: database is locked");
    EXPECT_EQ(controller.pageNumber(), 1);
    EXPECT_TRUE(controller.backEnabled());
    EXPECT_EQ(controller.rows().front().cells[0], u16(numberedPhone(1000)));
}

TEST_F(SearchControllerTest, AFailedEnterLeavesTheClearedWindow) {
    SearchController controller = controllerOn(10);
    controller.setCriterion(1, u"name");
    // This successful search leaves a status text for the next Enter to clear.
    pressEnter(controller);
    DirectoryDatabase locker(m_file, "");
    locker.exec("begin exclusive");
    // Enter empties the rows and the status before its run starts, so a failure leaves them empty,
    // whereas a failed Next or Back keeps the page. The criteria are not part of that clearing.
    EXPECT_EQ(errorOf([&] { pressEnter(controller); }), "SQL Error: database is locked");
    EXPECT_TRUE(controller.rows().empty());
    EXPECT_EQ(controller.statusText(), u"");
    EXPECT_EQ(controller.criteria()[1], u"name");
}

TEST_F(SearchControllerTest, DatabaseFailuresReadAsEngineMessages) {
    const std::string logicError = "SQL Error: SQL logic error or missing database";
    {
        // The bare file name below is resolved against this directory, where no file exists yet.
        const kalivor::fixtures::WorkingDirectory working(m_file.parent_path());
        SearchController missing("fone.db3", post());
        EXPECT_EQ(errorOf([&] { pressEnter(missing); }), logicError);
        EXPECT_TRUE(std::filesystem::exists(m_file)) << "the missing fone.db3 is created empty";
        EXPECT_EQ(std::filesystem::file_size(m_file), 0u);
        // The file now exists with zero bytes, which SQLite accepts as an empty database, so the
        // error is again the missing table and not a file that cannot be opened.
        EXPECT_EQ(errorOf([&] { pressEnter(missing); }), logicError) << "and again the same";
    }
    // Removes the empty file made above; otherwise the search by full path would find it and
    // report the missing table.
    std::filesystem::remove(m_file);
    SearchController named(m_file.string(), post());
    EXPECT_EQ(errorOf([&] { pressEnter(named); }), "SQL Error: unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(m_file)) << "a named file is never made";

    TempDirectory other;
    // The padding makes the text longer than the 100-byte header of an SQLite file, so the engine
    // has a whole header to reject. The temporary stream is closed at the end of this statement,
    // before the search reads the file.
    std::ofstream(other.file("fone.db3"))
        << "this is a text file, not a database, " << std::string(2000, 'x');
    SearchController text(other.file("fone.db3").string(), post());
    EXPECT_EQ(errorOf([&] { pressEnter(text); }),
              "SQL Error: file is encrypted or is not a database");

    TempDirectory noColumn;
    // The table exists but lacks adr, and the engine reports a missing column with the same
    // message as a missing table.
    DirectoryDatabase(noColumn.file("fone.db3"), "create table fone(numb text, nam text)");
    SearchController wrongTable(noColumn.file("fone.db3").string(), post());
    EXPECT_EQ(errorOf([&] { pressEnter(wrongTable); }), logicError);
}

TEST_F(SearchControllerTest, TheWorkingDirectoryDecidesWhichFileIsOpened) {
    TempDirectory first;
    TempDirectory second;
    DirectoryDatabase(first.file("fone.db3")).insert({{"1", "FIRST", "A"}});
    DirectoryDatabase(second.file("fone.db3")).insert({{"2", "SECOND", "B"}});
    // One controller serves both directories, so the name has to be resolved and the file opened
    // anew for each search. A connection kept from the first search would show FIRST twice.
    SearchController controller("fone.db3", post()); // by its relative name
    {
        kalivor::fixtures::WorkingDirectory in(first.path());
        pressEnter(controller);
        EXPECT_EQ(controller.rows().at(0).cells[1], u"FIRST");
    }
    {
        kalivor::fixtures::WorkingDirectory in(second.path());
        pressEnter(controller);
        EXPECT_EQ(controller.rows().at(0).cells[1], u"SECOND");
    }
}

namespace {

// Sets all three criteria, so nothing is left over from the call before, and starts from page 0.
// The names come in the order of the rows, and only from that first page.
std::vector<std::u16string> namesFound(SearchController& controller, Criteria criteria) {
    for (int c = 0; c < 3; ++c) {
        controller.setCriterion(c, criteria[c]);
    }
    pressEnter(controller);
    std::vector<std::u16string> names;
    for (const auto& row : controller.rows()) {
        names.push_back(row.cells[1]);
    }
    return names;
}

} // namespace

TEST_F(SearchControllerTest, CriteriaMatchAsTheUserExpects) {
    DirectoryDatabase(m_file).insert({
        {"12-34-56", "ИВАНОВ И.И.", "УЛ. САДОВАЯ, 1"},
        {"23-45-67", "Д'АРТАНЬЯН", "ПР. МИРА 7"},
        {"34-12-00", "петров", "УЛ. ЛЕСНАЯ"},
        {"45-67-89", "Cafe Luna", "ул. lenina"},
        {"56-00-00", "НЕТ АДРЕСА", std::nullopt},
        {"120-000", "100% ТОЧНО", "Х"},
    });
    SearchController c(m_file.string(), post());
    using V = std::vector<std::u16string>;
    EXPECT_EQ(namesFound(c, {u"", u"", u""}),
              (V{u"ИВАНОВ И.И.", u"Д'АРТАНЬЯН", u"петров", u"Cafe Luna", u"100% ТОЧНО"}))
        << "an entry with NULL matches nothing";
    // The spaces around the criterion are dropped. 12-34-56 and 120-000 begin with 12, while
    // 34-12-00 has it only in the middle and is left out.
    EXPECT_EQ(namesFound(c, {u"  12 ", u"", u""}), (V{u"ИВАНОВ И.И.", u"100% ТОЧНО"}))
        << "the phone matches from the start only";
    // SQLite's LIKE ignores case for ASCII letters only, so Cyrillic matches here because the
    // criterion is raised to upper case first. For the same reason the entry stored in lower case
    // is missed below.
    EXPECT_EQ(namesFound(c, {u"", u"иванов", u""}), (V{u"ИВАНОВ И.И."}))
        << "lower-case Cyrillic finds upper-case entries";
    EXPECT_EQ(namesFound(c, {u"", u"петров", u""}), V{})
        << "entries stored in lower-case Cyrillic are not found";
    EXPECT_EQ(namesFound(c, {u"", u"д'арт", u""}), (V{u"Д'АРТАНЬЯН"}))
        << "a quote is an ordinary character";
    EXPECT_EQ(namesFound(c, {u"", u"CAFE", u"LENINA"}), (V{u"Cafe Luna"}))
        << "Latin letters match without regard to case";
    // 12-34-56 has the hyphen in third place as the pattern asks; 120-000 has a 0 there and does
    // not match.
    EXPECT_EQ(namesFound(c, {u"1_-", u"", u""}), (V{u"ИВАНОВ И.И."})) << "_ is any one character";
    EXPECT_EQ(namesFound(c, {u"", u"0%т", u""}), (V{u"100% ТОЧНО"})) << "% is any run";
    EXPECT_EQ(namesFound(c, {u"", u"", u"садовая"}), (V{u"ИВАНОВ И.И."}))
        << "the address matches anywhere";
}

TEST_F(SearchControllerTest, CellsFollowTheTableDeclaredTypes) {
    std::string letters;
    // Each Ж takes two bytes in UTF-8, so the text is 400 bytes long and exceeds the limits of
    // both text columns.
    for (int i = 0; i < 200; ++i) {
        letters += "\xD0\x96";
    }
    TempDirectory other;
    DirectoryDatabase typed(other.file("fone.db3"),
                            "create table fone(numb integer, nam varchar(254), adr varchar)");
    typed.insert({{"12-34-56", letters, letters}, {"77", "\xC8\xE2", "\xE4\xB8\xAD"}});
    SearchController second(other.file("fone.db3").string(), post());
    pressEnter(second);
    ASSERT_EQ(second.rows().size(), 2u);
    // Integer affinity leaves 12-34-56 stored as text because it is not a well-formed number, and
    // such a cell shows 0. The 77 of the second row converts and shows as itself.
    EXPECT_EQ(second.rows()[0].cells[0], u"0") << "text in an integer column reads as 0";
    // The declared size of 254 counts bytes, and 254 bytes hold exactly 127 two-byte letters. The
    // adr column declares no size and is cut at 255, which leaves half a letter, and the whole
    // cell then shows empty.
    EXPECT_EQ(second.rows()[0].cells[1], std::u16string(127, u'Ж'));
    EXPECT_EQ(second.rows()[0].cells[2], u"") << "cut at 255 bytes inside a letter";
    EXPECT_EQ(second.rows()[1].cells[0], u"77");
    EXPECT_EQ(second.rows()[1].cells[1], u"") << "Windows-1251 bytes are not shown";
    // These bytes are well-formed UTF-8, unlike the ones before, but the character has no place in
    // Windows-1251 and shows as a question mark.
    EXPECT_EQ(second.rows()[1].cells[2], u"?");
}

TEST_F(SearchControllerTest, FieldsAreShownByPositionNotByName) {
    DirectoryDatabase db(m_file, "create table fone(id integer, numb text, nam text, adr text)");
    // The NULL stands in id, which the criteria do not test, so the row is still found. The text
    // $10 cannot become an integer on storage and is read as hexadecimal, giving 16.
    db.exec("insert into fone values (null, '12', 'NAME', 'ADDR'), ('$10', '13', 'N2', 'A2')");
    SearchController controller(m_file.string(), post());
    pressEnter(controller);
    ASSERT_EQ(controller.rows().size(), 2u);
    EXPECT_EQ(controller.rows()[0], (results::ResultRow{{u"0", u"12", u"NAME"}}))
        << "the column in front shows under the phone heading; NULL integers show 0";
    EXPECT_EQ(controller.rows()[1], (results::ResultRow{{u"16", u"13", u"N2"}}));
}

TEST_F(SearchControllerTest, TheObserverHearsOfEveryChange) {
    // Names ending in a question mark record the announcement made before a change, so the list
    // also proves that each announcement precedes its change.
    struct Recorder : SearchObserver {
        std::vector<std::string> events;
        void rowsAboutToBeReplaced() override { events.push_back("rows?"); }
        void rowsReplaced() override { events.push_back("rows"); }
        void rowsAboutToBeReordered() override { events.push_back("order?"); }
        void rowsReordered(const std::vector<int>& order) override {
            events.push_back("order " + std::to_string(order.size()));
        }
        void criteriaChanged() override { events.push_back("criteria"); }
        void commandsChanged() override { events.push_back("commands"); }
        void statusChanged() override { events.push_back("status"); }
        void runningChanged() override { events.push_back("running"); }
    } recorder;
    SearchController controller = controllerOn(3);
    controller.addObserver(recorder);
    pressEnter(controller);
    controller.sortBy(0);
    // The comparison is exact: an extra, missing or swapped notification fails it. Enter and
    // sorting must not report changed criteria, and the reordering carries one index for each of
    // the three rows.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"rows?", "rows", "commands", "status", // cleared
                                        "running", "commands",                 // run started
                                        "running", "commands",                 // run ended
                                        "rows?", "rows", "commands", "status", // page shown
                                        "order?", "order 3"}));
}

// A failure is told, not thrown: once, to every observer, after the rows
// received before it are shown; a failure before any page leaves the rows.
TEST_F(SearchControllerTest, EveryObserverIsToldOfAFailureOnceAfterThePage) {
    // Records only rows, status and failures, so the notifications about commands and running do
    // not appear in the expected lists.
    struct Recorder : SearchObserver {
        std::vector<std::string> events;
        void rowsReplaced() override { events.push_back("rows"); }
        void statusChanged() override { events.push_back("status"); }
        void runFailed(const std::exception_ptr& error) override {
            try {
                std::rethrow_exception(error);
            } catch (const kalivor::Error& failure) {
                events.push_back(std::string("failed: ") + failure.what());
            }
        }
    } first, second;
    struct Case {
        bool rowsBefore;
        std::vector<std::string> told;
    };
    for (const Case& test : {Case{true, {"rows", "status", "failed: SQL Error: disk I/O error"}},
                             Case{false, {"failed: SQL Error: disk I/O error"}}}) {
        SearchController controller(m_file.string(), post()); // the source stands in
        // Replaces the reading of the file with the two ways a run can fail: by throwing before it
        // has a page, or by returning a page that carries its rows together with the failure.
        controller.setPageSource([rowsBefore = test.rowsBefore](const std::string&,
                                                                const PageParameters&,
                                                                std::stop_token, RunProgress&) {
            const auto error = std::make_exception_ptr(SqlError("SQL Error: disk I/O error", 10));
            if (!rowsBefore) {
                std::rethrow_exception(error);
            }
            results::LoadedPage page;
            page.rows.push_back({{u"1", u"ONE", u"A"}});
            page.failure = error;
            return page;
        });
        controller.search();
        // The observers are attached after search() has cleared the window, and their lists are
        // emptied of the previous case, so only what the outcome brings is recorded.
        first.events.clear();
        second.events.clear();
        controller.addObserver(first);
        controller.addObserver(second);
        // Waits on the queue directly, since pressEnter would throw the failure that the observers
        // are meant to receive.
        ASSERT_TRUE(
            ownerQueue().runUntil([&] { return !controller.running(); }, std::chrono::seconds(30)));
        EXPECT_EQ(first.events, test.told);
        EXPECT_EQ(second.events, test.told);
        EXPECT_EQ(controller.rows().size(), test.rowsBefore ? 1u : 0u);
        // The observers outlive this pass's controller and are attached to a new one in the next
        // pass.
        controller.removeObserver(first);
        controller.removeObserver(second);
    }
}

// The window's update that finds no memory (the toolkit's code) must not
// unwind into the controller half way through applying a page.
TEST_F(SearchControllerTest, AnUpdateOfTheObserverThatFailsEndsTheProgram) {
    struct FailingObserver : SearchObserver {
        bool armed = false;
        void rowsReplaced() override {
            if (armed) {
                throw std::bad_alloc();
            }
        }
    } observer;
    SearchController controller = controllerOn(3);
    controller.addObserver(observer);
    // Armed only now, so that attaching the observer cannot trip it.
    observer.armed = true;
    // The statement runs in a child process, so the controller in the test's own process is not
    // affected.
    EXPECT_DEATH(
        {
            try {
                // Sorting reports reordered rows, not replaced ones, so it passes the armed
                // observer; the clear that follows is what makes it throw.
                controller.sortBy(0);
                controller.clear();
            } catch (...) {
                // An exit status of 0 does not count as a death, so an exception that reaches this
                // handler makes the test fail.
                std::_Exit(0); // caught: the controller would go on half applied
            }
        },
        "");
}

TEST_F(SearchControllerTest, SortingMovesTheRowsShownOnly) {
    DirectoryDatabase(m_file).insert({{"2", "B", "X"}, {"3", "A", "Y"}, {"1", "C", "Z"}});
    SearchController controller(m_file.string(), post());
    pressEnter(controller);
    const auto names = [&] {
        std::u16string shown;
        for (const auto& row : controller.rows()) {
            shown += row.cells[1];
        }
        return shown;
    };
    // A first sort on a column is ascending.
    controller.sortBy(1);
    EXPECT_EQ(names(), u"ABC");
    controller.sortBy(1);
    EXPECT_EQ(names(), u"CBA") << "a second click reverses";
    // Changing the column starts ascending again. The names read CBA as they did before, so the
    // check of the sorted column below is what tells the two states apart.
    controller.sortBy(0);
    EXPECT_EQ(names(), u"CBA") << "by phone: 1, 2, 3";
    ASSERT_TRUE(controller.sorting().sortedColumn().has_value());
    EXPECT_EQ(*controller.sorting().sortedColumn(), 0);
    // The sort order is not applied to a newly fetched page: the rows return in the order they
    // were inserted, B, A, C.
    pressEnter(controller);
    EXPECT_EQ(names(), u"BAC") << "a new page arrives in the query's order";
}
