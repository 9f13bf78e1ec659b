// Broken and hostile directory files searched through the controller: each
// gives rows or one of the program's messages, never a crash, a hang or a
// half-changed window state.
#include "hostile_databases.h"

#include "controller_runs.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/page/page_fetch.h"
#include "search/run/search_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>

namespace kalivor::search {
namespace {

using namespace hostile;
using results::ResultRow;
using results::ResultRows;

const std::string kMissing = "SQL Error: SQL logic error or missing database";
const std::string kNotADatabase = "SQL Error: file is encrypted or is not a database";
const std::string kMalformed = "SQL Error: database disk image is malformed";
const std::string kLocked = "SQL Error: database is locked";
const std::string kCannotOpen = "SQL Error: unable to open database file";

ResultRow row(std::u16string phone, std::u16string name, std::u16string address) {
    return {{std::move(phone), std::move(name), std::move(address)}};
}

std::u16string found(std::size_t n) {
    const std::string digits = std::to_string(n);
    return SearchController::kFoundPrefix + std::u16string(digits.begin(), digits.end()) +
           SearchController::kCountSuffix;
}

// The generated entries: phone "NNNN", name "NAME NNNN", address "ADDR NNNN".
std::vector<Value> entry(int i) {
    const std::string n = std::to_string(i);
    return {n, "NAME " + n, "ADDR " + n};
}
ResultRow entryRow(int i) {
    const std::string n = std::to_string(i);
    const std::u16string u(n.begin(), n.end());
    return row(u, u"NAME " + u, u"ADDR " + u);
}
ResultRows entryRows(int from, int to) {
    ResultRows rows;
    for (int i = from; i < to; ++i) {
        rows.push_back(entryRow(i));
    }
    return rows;
}

class HostileDatabase : public testing::Test {
protected:
    fs::path file() const { return m_dir.path() / "fone.db3"; }

    // A rollback-journal directory of `count` generated entries, rowid = i.
    void writeEntries(int count, int pageSize = 1024) {
        Database db(file());
        db.execute("PRAGMA page_size=" + std::to_string(pageSize));
        db.execute("CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT)");
        db.execute("BEGIN");
        for (int i = 1; i <= count; ++i) {
            db.insertRows({entry(i)});
        }
        db.execute("COMMIT");
    }

    void writeTable(const std::string& declaration, const std::vector<std::vector<Value>>& rows) {
        Database db(file());
        db.execute(declaration);
        db.insertRows(rows);
    }

    // Runs the command and returns the message of the error it raised.
    static std::optional<std::string> messageOf(const std::function<void()>& command) {
        try {
            command();
        } catch (const Error& error) {
            return error.what();
        }
        return std::nullopt;
    }

    std::optional<std::string> enter(std::u16string phone = {}, std::u16string name = {},
                                     std::u16string address = {}) {
        m_search.setCriterion(0, std::move(phone));
        m_search.setCriterion(1, std::move(name));
        m_search.setCriterion(2, std::move(address));
        return messageOf([&] { runs::pressEnter(m_search); });
    }
    std::optional<std::string> next() {
        return messageOf([&] { runs::pressNext(m_search); });
    }

    // A failed Enter leaves the cleared window.
    void expectCleared() const {
        EXPECT_EQ(m_search.pageNumber(), 0);
        EXPECT_FALSE(m_search.backEnabled());
        EXPECT_FALSE(m_search.nextEnabled());
        EXPECT_EQ(m_search.statusText(), u"");
        EXPECT_TRUE(m_search.rows().empty());
    }
    // A completed run of page 0 with fewer than 1000 rows.
    void expectLastPage(const ResultRows& rows) const {
        EXPECT_EQ(m_search.pageNumber(), 0);
        EXPECT_FALSE(m_search.backEnabled());
        EXPECT_FALSE(m_search.nextEnabled());
        EXPECT_EQ(m_search.statusText(), found(rows.size()));
        EXPECT_EQ(m_search.rows(), rows);
    }

    ScratchDirectory m_dir;
    SearchController m_search{file().string(), runs::post()};
};

// ---- Files that are no directory -------------------------------------------

struct BadFile {
    const char* description;
    std::function<void(const fs::path&)> make;
    std::string message;
};

void PrintTo(const BadFile& c, std::ostream* out) {
    *out << c.description;
}

class BadFileTest : public HostileDatabase, public testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, EnterFailsWithTheMessageAndLeavesTheClearedWindow) {
    GetParam().make(file());
    EXPECT_EQ(enter(u"1", u"ИВАНОВ"), GetParam().message);
    expectCleared();
}

std::string randomBytes(std::size_t size) {
    std::mt19937 generator(20240611);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

void withSchema(const fs::path& file, const std::vector<std::string>& statements) {
    Database db(file);
    for (const auto& sql : statements) {
        db.execute(sql);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, BadFileTest,
    testing::Values(
        BadFile{"An empty file is an empty database: the table is missing",
                [](const fs::path& f) { writeBytes(f, ""); }, kMissing},
        BadFile{"Random bytes are no database",
                [](const fs::path& f) { writeBytes(f, randomBytes(8192)); }, kNotADatabase},
        BadFile{"A text file is no database",
                [](const fs::path& f) {
                    std::string text;
                    for (int i = 0; i < 100; ++i) {
                        text += "12-34-56,ИВАНОВ И.И.,УЛ. МИРА 5\n";
                    }
                    writeBytes(f, text);
                },
                kNotADatabase},
        BadFile{"A directory cannot be opened as the file",
                [](const fs::path& f) { fs::create_directory(f); }, kCannotOpen},
        BadFile{"A table of one column lacks nam and adr",
                [](const fs::path& f) { withSchema(f, {"CREATE TABLE fone(numb)"}); }, kMissing},
        BadFile{"A table of two columns lacks adr",
                [](const fs::path& f) { withSchema(f, {"CREATE TABLE fone(numb, nam)"}); },
                kMissing},
        BadFile{"A view over a table that is gone",
                [](const fs::path& f) {
                    withSchema(f, {"CREATE TABLE base(a, b, c)",
                                   "CREATE VIEW fone(numb, nam, adr) AS SELECT a, b, c FROM base",
                                   "DROP TABLE base"});
                },
                kMissing}),
    [](const testing::TestParamInfo<BadFile>& info) {
        std::string name;
        for (const char* c = info.param.description; *c; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) {
                name += *c;
            }
        }
        return name;
    });

// ---- Damage and truncation -------------------------------------------------

// A cut file is found out when the query is prepared: the header still
// counts the pages that are gone. A file shorter than the header is taken
// for an empty database.
TEST_F(HostileDatabase, TruncatedDirectoryFailsBeforeAnyRow) {
    writeEntries(300);
    const std::string whole = readBytes(file());
    const std::size_t page = pageSizeOf(whole);
    const struct {
        std::size_t size;
        std::string message;
    } cuts[] = {
        {1, kMissing},
        {60, kMalformed},
        {100, kMalformed},
        {page - 1, kMalformed},
        {page, kMalformed},
        {page + 1, kMalformed},
        {whole.size() / 2, kMalformed},
        {whole.size() - page, kMalformed},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE("cut to " + std::to_string(cut.size) + " of " + std::to_string(whole.size()));
        writeBytes(file(), whole.substr(0, cut.size));
        EXPECT_EQ(enter(), cut.message);
        expectCleared();
    }
}

// The damage is met while the rows are fetched: the rows before it stay,
// the run is finished (count, Next, status) and then the error is raised.
TEST_F(HostileDatabase, DamagedPageMidwayKeepsTheRowsBeforeItAndReportsTheError) {
    writeEntries(300);
    const auto leaves = tableLeafPages(readBytes(file()));
    ASSERT_GE(leaves.size(), 4u);
    const LeafPage damaged = leaves[leaves.size() / 2];
    damagePageType(file(), damaged.number);

    EXPECT_EQ(enter(), kMalformed);
    const ResultRows before = entryRows(1, static_cast<int>(damaged.firstRowid));
    ASSERT_FALSE(before.empty());
    expectLastPage(before);
}

TEST_F(HostileDatabase, DamagedPageOnTheNextPageShowsThatPagePartlyAtItsIndex) {
    writeEntries(1600);
    LeafPage damaged;
    for (const LeafPage& leaf : tableLeafPages(readBytes(file()))) {
        if (leaf.firstRowid > 1100 && leaf.firstRowid < 1500) {
            damaged = leaf;
            break;
        }
    }
    ASSERT_NE(damaged.number, 0);
    damagePageType(file(), damaged.number);

    ASSERT_EQ(enter(), std::nullopt);
    EXPECT_EQ(m_search.rows(), entryRows(1, 1001));
    ASSERT_TRUE(m_search.nextEnabled());

    EXPECT_EQ(next(), kMalformed);
    EXPECT_EQ(m_search.rows(), entryRows(1001, static_cast<int>(damaged.firstRowid)));
    EXPECT_EQ(m_search.pageNumber(), 1);
    EXPECT_TRUE(m_search.backEnabled());
    EXPECT_FALSE(m_search.nextEnabled());
    EXPECT_EQ(m_search.statusText(), found(m_search.rows().size()));
}

// ---- What the journal hears ------------------------------------------------

// The lines the search writes while it lives, with their topic and level.
class RecordedLog {
public:
    RecordedLog()
        : m_sink([this](kalivor::diagnostics::Topic topic, kalivor::diagnostics::Level level,
                        std::string_view line) {
              EXPECT_EQ(topic, kalivor::diagnostics::Topic::Search) << line;
              EXPECT_EQ(level, kalivor::diagnostics::Level::Warning) << line;
              lines.emplace_back(line);
          }) {}
    std::vector<std::string> lines;

private:
    kalivor::diagnostics::ScopedLogSink m_sink;
};

// A failed search tells the journal what the engine said behind the text
// the user is shown: the codes and the engine's own message; a search that
// succeeds tells it nothing.
TEST_F(HostileDatabase, AFailedSearchLogsTheEnginesCodesAndMessage) {
    writeEntries(300);
    const std::string whole = readBytes(file());
    const auto leaves = tableLeafPages(whole);
    ASSERT_GE(leaves.size(), 4u);
    const LeafPage damaged = leaves[leaves.size() / 2];
    const std::string rowsBefore = std::to_string(damaged.firstRowid - 1);
    const struct {
        const char* damage;
        std::function<void()> make;
        std::vector<std::string> lines;
    } cases[] = {
        {"a sound file", [] {}, {}},
        {"a file cut in half",
         [&] { writeBytes(file(), whole.substr(0, whole.size() / 2)); },
         {"search of page 0 failed: SQL Error: database disk image is malformed (result code "
          "11, extended code 11, engine: \"database disk image is malformed\")"}},
        {"a leaf of the table damaged midway",
         [&] {
             writeBytes(file(), whole);
             damagePageType(file(), damaged.number);
         },
         {"search of page 0 failed after " + rowsBefore +
          " rows: SQL Error: database disk image is malformed (result code 11, extended code "
          "11, engine: \"database disk image is malformed\")"}},
        {"random bytes",
         [&] { writeBytes(file(), randomBytes(8192)); },
         {"search of page 0 failed: SQL Error: file is encrypted or is not a database (result "
          "code 26, extended code 26, engine: \"file is not a database\")"}},
        {"a directory in the file's place",
         [&] {
             fs::remove(file());
             fs::create_directory(file());
         },
         {"search of page 0 failed: SQL Error: unable to open database file (result code 14, "
          "extended code 14, engine: \"unable to open database file\")"}},
    };
    for (const auto& c : cases) {
        c.make();
        const RecordedLog log;
        enter();
        EXPECT_EQ(log.lines, c.lines) << c.damage;
    }
}

// An allocation of the program that failed while the page was loaded: the
// user sees the engine's out of memory, the journal whose allocation it was.
TEST_F(HostileDatabase, AnAllocationThatFailedIsLoggedAsTheProgramsOwn) {
    writeEntries(3);
    m_search.setPageSource([](const std::string& name, const PageParameters& parameters,
                              std::stop_token stop, RunProgress& progress) {
        results::LoadedPage page = fetchPage(name, parameters, std::move(stop), progress);
        page.failure = std::make_exception_ptr(std::bad_alloc());
        return page;
    });
    const RecordedLog log;
    EXPECT_THROW(enter(), std::bad_alloc) << "the window's one catch words it";
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "search of page 0 failed after 3 rows: SQL Error: out of memory (the "
                             "program's allocation failed: std::bad_alloc)"});
}

// ---- Journals and locks ----------------------------------------------------

TEST_F(HostileDatabase, WalModeDirectoryIsSearched) {
    writeEntries(3);
    Database(file()).execute("PRAGMA journal_mode=WAL");
    EXPECT_EQ(enter(u"2"), std::nullopt);
    expectLastPage({entryRow(2)});
}

// A writer in the middle of a transaction does not block a reader in WAL
// mode: the committed rows are shown.
TEST_F(HostileDatabase, WalModeWriterInATransactionLeavesTheCommittedRows) {
    writeEntries(3);
    Database(file()).execute("PRAGMA journal_mode=WAL");
    Database writer(file());
    writer.execute("BEGIN IMMEDIATE");
    writer.insertRows({entry(4)});
    writer.execute("DELETE FROM fone WHERE numb = '1'");

    EXPECT_EQ(enter(), std::nullopt);
    expectLastPage(entryRows(1, 4));
}

// A writer killed after its changes reached the file leaves a hot journal;
// the next search rolls it back and shows the rows as they were.
TEST_F(HostileDatabase, HotJournalOfAKilledWriterIsRolledBack) {
    writeEntries(2000);
    const std::string before = readBytes(file());
    {
        ChildProcess writer(
            [this] {
                // Never closed: the process dies in the middle of the transaction.
                auto* db = new Database(file());
                db->execute("PRAGMA cache_size=2");
                db->execute("BEGIN");
                db->execute("UPDATE fone SET nam = 'CHANGED', adr = zeroblob(100)");
            },
            ChildProcess::After::ExitAtOnce);
        ASSERT_TRUE(writer.bodyDone());
        writer.finish();
    }
    const fs::path journal = file().string() + "-journal";
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_GT(fs::file_size(journal), 0u);
    ASSERT_NE(readBytes(file()), before) << "the writer's changes did not reach the file";

    EXPECT_EQ(enter(), std::nullopt);
    EXPECT_EQ(m_search.rows(), entryRows(1, 1001));
    EXPECT_TRUE(m_search.nextEnabled());
    EXPECT_EQ(readBytes(file()), before);
}

// Another process holds an exclusive lock (rollback mode). The snapshot
// waits only kSnapshotBusyTimeout, a commit's moment, so the run fails
// soon; the bound only tells that from waiting for the lock to go.
TEST_F(HostileDatabase, ExclusiveLockOfAnotherProcessFailsAtOnce) {
    writeEntries(1500);
    ASSERT_EQ(enter(), std::nullopt);
    const ResultRows page0 = m_search.rows();
    const std::u16string status = m_search.statusText();
    {
        ChildProcess holder(
            [this] {
                // Kept open until the child is released.
                auto* db = new Database(file());
                db->execute("BEGIN EXCLUSIVE");
            },
            ChildProcess::After::WaitForRelease);
        ASSERT_TRUE(holder.bodyDone());

        // Next fails: the page shown, the index and Back/Next stay as they were.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(next(), kLocked);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(m_search.pageNumber(), 0);
        EXPECT_FALSE(m_search.backEnabled());
        EXPECT_TRUE(m_search.nextEnabled());
        EXPECT_EQ(m_search.statusText(), status);
        EXPECT_EQ(m_search.rows(), page0);

        // Enter fails after clearing the window.
        EXPECT_EQ(enter(), kLocked);
        expectCleared();
    }
    EXPECT_EQ(enter(), std::nullopt);
    EXPECT_EQ(m_search.rows(), page0);
}

// ---- Values ----------------------------------------------------------------

TEST_F(HostileDatabase, TenMegabyteValuesAreShownWholeOrCutByTheirType) {
    std::string huge;
    for (int i = 0; i < 5 * 1024 * 1024; ++i) {
        huge += "Ж"; // two bytes each
    }
    writeTable("CREATE TABLE fone(numb TEXT, nam TEXT, adr VARCHAR)", {{"1", huge, huge}});
    ASSERT_EQ(enter(u"", u"жж"), std::nullopt);
    ASSERT_EQ(m_search.rows().size(), 1u);
    const ResultRow& shown = m_search.rows()[0];
    EXPECT_EQ(shown.cells[0], u"1");
    EXPECT_EQ(shown.cells[1], std::u16string(5 * 1024 * 1024, u'Ж'));
    // 255 bytes end inside the 128th letter: the whole cell is empty.
    EXPECT_EQ(shown.cells[2], u"");
}

// The system's engine is built so that LIKE never matches a BLOB: an entry
// with a BLOB in one of the three searched columns is never found. A BLOB in a
// further column does not hinder it, and text in a column declared BLOB shows
// as its bytes decoded.
TEST_F(HostileDatabase, BlobsInTheSearchedColumnsAreNeverFound) {
    writeTable("CREATE TABLE fone(numb, nam BLOB, adr TEXT, photo BLOB)",
               {
                   {"12", "\xD0\x98\xD0\xB2", "A", Blob{std::string("\0\xFF", 2)}},
                   {"13", Blob{"\xD0\x98"}, "B", nullptr},
                   {"14", "C", Blob{"A"}, nullptr},
                   {Blob{"15"}, "D", "E", nullptr},
                   {"16", Blob{""}, "F", nullptr},
               });
    EXPECT_EQ(enter(u"1"), std::nullopt);
    expectLastPage({row(u"12", u"Ив", u"A")});
}

TEST_F(HostileDatabase, InvalidUtf8ShowsEmptyCellsAndTheRuleAcceptsItsOwnForms) {
    writeTable("CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT)",
               {
                   {"1", "\xC8\xE2\xE0\xED\xEE\xE2", "Windows-1251 bytes"},
                   {"2", "A\xD0", "a lead byte at the end"},
                   {"3", "x\xF0\x9F\x98\x80", "a four-byte form"},
                   {"4", "A\xC0\x80", "an overlong NUL"},
                   {"5", "\xED\xA0\x80\xED\xB0\x80", "a surrogate pair in two forms"},
                   {"6", "\x80\x80", "a stray continuation and its follower"},
                   {"7", "\x80\x80\x80", "a stray continuation left without follower"},
                   {"8", "\xE4\xB8\xAD", "a character outside the code page"},
                   {"9", std::string("A\0B", 3), "a NUL inside the text"},
               });
    EXPECT_EQ(enter(), std::nullopt);
    expectLastPage({
        row(u"1", u"", u"Windows-1251 bytes"),
        row(u"2", u"", u"a lead byte at the end"),
        row(u"3", u"", u"a four-byte form"),
        row(u"4", std::u16string(u"A\0", 2), u"an overlong NUL"),
        row(u"5", u"?", u"a surrogate pair in two forms"),
        row(u"6", std::u16string(1, u'\0'), u"a stray continuation and its follower"),
        row(u"7", u"", u"a stray continuation left without follower"),
        row(u"8", u"?", u"a character outside the code page"),
        row(u"9", std::u16string(u"A\0B", 3), u"a NUL inside the text"),
    });
}

TEST_F(HostileDatabase, NumbersInThePhoneColumnAreReadByItsDeclaredType) {
    writeTable("CREATE TABLE fone(numb INTEGER, nam TEXT, adr TEXT)",
               {
                   {std::int64_t{123456}, "INT", "A"},
                   {12.5, "REAL", "B"},
                   {std::int64_t{3000000000}, "TOO BIG", "C"},
                   {std::int64_t{-2147483648LL}, "MIN", "D"},
                   {"0x1F", "HEX TEXT", "E"},
                   {"12-34-56", "PHONE TEXT", "F"},
                   {nullptr, "NULL", "G"},
               });
    // The phone criterion matches the engine's text of the number.
    EXPECT_EQ(enter(u"12"), std::nullopt);
    expectLastPage(
        {row(u"123456", u"INT", u"A"), row(u"0", u"REAL", u"B"), row(u"0", u"PHONE TEXT", u"F")});

    EXPECT_EQ(enter(), std::nullopt);
    EXPECT_EQ(m_search.rows().size(), 6u); // NULL matches no pattern
    EXPECT_EQ(m_search.rows()[2], row(u"0", u"TOO BIG", u"C"));
    EXPECT_EQ(m_search.rows()[3], row(u"-2147483648", u"MIN", u"D"));
    EXPECT_EQ(m_search.rows()[4], row(u"31", u"HEX TEXT", u"E"));
}

TEST_F(HostileDatabase, NumbersInAnUntypedPhoneColumnShowTheEngineText) {
    writeTable("CREATE TABLE fone(numb, nam, adr)",
               {{std::int64_t{42}, "A", "B"}, {12.5, "C", "D"}, {1e300, "E", "F"}});
    EXPECT_EQ(enter(), std::nullopt);
    expectLastPage(
        {row(u"42", u"A", u"B"), row(u"12.5", u"C", u"D"), row(u"1.0e+300", u"E", u"F")});
}

// ---- Tables of other shapes ------------------------------------------------

TEST_F(HostileDatabase, FiveColumnsShowTheFirstThreeByPosition) {
    writeTable("CREATE TABLE fone(id INTEGER, numb TEXT, nam TEXT, adr TEXT, note TEXT)",
               {{std::int64_t{7}, "12-34-56", "ИВАНОВ", "МИРА 5", "hidden"}});
    EXPECT_EQ(enter(u"12", u"иван", u"мира"), std::nullopt);
    expectLastPage({row(u"7", u"12-34-56", u"ИВАНОВ")});
}

TEST_F(HostileDatabase, ThreeColumnsInAnotherOrderShowByPosition) {
    writeTable("CREATE TABLE fone(nam TEXT, adr TEXT, numb TEXT)", {{"ИВАНОВ", "МИРА 5", "123"}});
    EXPECT_EQ(enter(u"1"), std::nullopt);
    expectLastPage({row(u"ИВАНОВ", u"МИРА 5", u"123")});
}

// A view passes its table's declared types on; an expression has none.
TEST_F(HostileDatabase, ViewNamedFoneIsSearchedWithItsColumnsTypes) {
    withSchema(file(), {"CREATE TABLE base(a TEXT, b VARCHAR(4), c INTEGER)",
                        "INSERT INTO base VALUES('1', 'ИВАНОВ', '42'), ('2', 'ПЕТРОВ', 'x')",
                        "CREATE VIEW fone(numb, nam, adr) AS SELECT a, b, c FROM base",
                        "CREATE VIEW other(numb, nam, adr) AS SELECT a, b || '', c FROM base"});
    EXPECT_EQ(enter(), std::nullopt);
    expectLastPage({row(u"1", u"ИВ", u"42"), row(u"2", u"ПЕ", u"0")});
}

// ---- Criteria --------------------------------------------------------------

TEST_F(HostileDatabase, CriterionOfAMegabyteFailsAsThePatternLimitsResultCode) {
    writeEntries(3);
    EXPECT_EQ(enter(u"", std::u16string(1024 * 1024, u'И')), kMissing);
    expectCleared();
    EXPECT_EQ(enter(std::u16string(1024 * 1024, u'1')), kMissing);
    expectCleared();
}

// The engine refuses LIKE patterns over 50,000 bytes at their first use; the
// step reports result code 1 only, so the message is that code's text.
TEST_F(HostileDatabase, PatternLimitLiesAtFiftyThousandBytes) {
    const std::string name(49998, 'A');
    writeTable("CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT)", {{"1", name, "X"}});
    {
        Database db(file());
        ASSERT_EQ(sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1), 50000);
    }
    // "%" + criterion + "%": 50,000 bytes.
    EXPECT_EQ(enter(u"", std::u16string(49998, u'a')), std::nullopt);
    expectLastPage({row(u"1", std::u16string(49998, u'A'), u"X")});
    EXPECT_EQ(enter(u"", std::u16string(49999, u'a')), kMissing);
    expectCleared();
}

TEST_F(HostileDatabase, ControlCharactersAreTrimmedAtTheEndsAndMatchedInside) {
    writeTable("CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT)",
               {{"1", "A\aB", "X"}, {"2", "A B", "X"}, {"3", "AB", "X"}, {"4", "A\tB", "X"}});
    EXPECT_EQ(enter(u"", u"\x01\x1F a\aB \t\x7F"), std::nullopt);
    // U+007F is above U+0020: it stays and matches nothing.
    expectLastPage({});
    EXPECT_EQ(enter(u"", u"\x01\x1F a\aB \t"), std::nullopt);
    expectLastPage({row(u"1", u"A\aB", u"X")});
    EXPECT_EQ(enter(u"", u"\r\na\tb\n"), std::nullopt);
    expectLastPage({row(u"4", u"A\tB", u"X")});
}

// A NUL inside a criterion reaches the engine as a byte of the pattern, and
// the engine's LIKE reads a pattern only up to a NUL: "%A\0B%" finds what
// ends in A. The search completes like any other.
TEST_F(HostileDatabase, NulInsideACriterionCutsThePatternAtTheNul) {
    writeTable("CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT)",
               {{"1", "AB", "X"}, {"2", "BA", "X"}, {"3", "A", "X"}});
    EXPECT_EQ(enter(u"", std::u16string(u"a\0b", 3)), std::nullopt);
    expectLastPage({row(u"2", u"BA", u"X"), row(u"3", u"A", u"X")});
}

} // namespace
} // namespace kalivor::search
