/*
 * Tests the SQLite wrapper against the real engine: connections, prepared statements, functions
 * called from SQL, interruption and transactions. Failures arrive as SqlError, which messageOf and
 * diagnosisOf turn into plain values, so one equality check covers both the failure and its
 * wording. Most tests use private in-memory databases; the transaction tests use a file, which two
 * connections can open at once. A statement that was stepped must be reset before it is bound
 * again, and several tests depend on that order.
 */
#include "sqlite/database.h"
#include "sqlite/function.h"
#include "support/temp_directory.h"

#include "errors/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

namespace kalivor::sqlite {
namespace {

using namespace std::string_literals;

// SQLite gives each :memory: connection a database of its own, so two calls share no tables.
Database memory() {
    return Database(":memory:", Database::kReadWriteCreate);
}

// A normal return gives "no error", so an expected failure that does not happen shows as a
// mismatch. Exceptions other than SqlError pass through.
template <typename Action> std::string messageOf(Action action) {
    try {
        action();
    } catch (const SqlError& error) {
        return error.what();
    }
    return "no error";
}

TEST(SqliteDatabase, FailuresCarryTheEngineMessageOrTheCodeText) {
    const fixtures::TempDirectory dir;
    EXPECT_EQ(messageOf([&] { Database(dir.file("missing.db3").string(), SQLITE_OPEN_READONLY); }),
              "SQL Error: unable to open database file");
    Database db = memory();
    EXPECT_EQ(messageOf([&] { db.exec("select * from nowhere"); }),
              "SQL Error: no such table: nowhere")
        << "exec reports the engine's own message";
    EXPECT_EQ(messageOf([&] { db.prepare("select * from nowhere"); }),
              "SQL Error: SQL logic error or missing database")
        << "prepare reports the result code's text";
    db.exec("create table t(x unique)");
    db.exec("insert into t values (1)");
    Statement insert = db.prepare("insert into t values (1)");
    EXPECT_EQ(messageOf([&] { insert.step(); }), "SQL Error: constraint failed");
    // SQLite refuses to bind a statement that was stepped and not reset, which would hide the
    // index error. The SQL has no parameters, so neither index 2 nor :none exists.
    insert.reset();
    EXPECT_EQ(messageOf([&] { insert.bindInt(2, 0); }), "SQL Error: bind index out of range");
    EXPECT_EQ(messageOf([&] { insert.bindText(":none", "x"); }),
              "SQL Error: bind index out of range");
}

// What the engine said, kept beside the text the user is shown, which stays
// as it was: the result code, the extended code and the engine's own message.
struct Diagnosis {
    std::string shown;
    // -1 stands for no exception; SQLite's result codes are not negative, so the two cannot be
    // confused.
    int resultCode = -1;
    int extendedCode = -1;
    std::string engineMessage;
    bool operator==(const Diagnosis&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Diagnosis& d) {
    return out << "{\"" << d.shown << "\", " << d.resultCode << ", " << d.extendedCode << ", \""
               << d.engineMessage << "\"}";
}

template <typename Action> Diagnosis diagnosisOf(Action action) {
    try {
        action();
    } catch (const SqlError& error) {
        return {error.what(), error.resultCode(), error.extendedCode(), error.engineMessage()};
    }
    return {"no error", -1, -1, ""};
}

// The cases share one connection and one prepared insert and run in the order listed; the row
// inserted here makes the later inserts collide. An extended code keeps the plain code in its low
// byte: SQLITE_CONSTRAINT_UNIQUE is 2067 = 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
TEST(SqliteDatabase, FailuresKeepTheEngineCodeAndOwnMessageForDiagnosis) {
    const fixtures::TempDirectory dir;
    Database db = memory();
    db.exec("create table t(x unique)");
    db.exec("insert into t values (1)");
    Statement insert = db.prepare("insert into t values (1)");
    const struct {
        const char* failure;
        std::function<void()> action;
        Diagnosis expected;
    } cases[] = {
        {"Opening a missing file read-only",
         [&] { Database(dir.file("missing.db3").string(), SQLITE_OPEN_READONLY); },
         {"SQL Error: unable to open database file", SQLITE_CANTOPEN, SQLITE_CANTOPEN,
          "unable to open database file"}},
        {"Preparing a statement on a missing table names the table only for diagnosis",
         [&] { db.prepare("select * from nowhere"); },
         {"SQL Error: SQL logic error or missing database", SQLITE_ERROR, SQLITE_ERROR,
          "no such table: nowhere"}},
        {"Running a statement on a missing table shows the engine's message",
         [&] { db.exec("select * from nowhere"); },
         {"SQL Error: no such table: nowhere", SQLITE_ERROR, SQLITE_ERROR,
          "no such table: nowhere"}},
        {"A step that breaks a constraint names the constraint",
         [&] { insert.step(); },
         {"SQL Error: constraint failed", SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE,
          "UNIQUE constraint failed: t.x"}},
        {"A statement run by exec keeps the extended code too",
         [&] { db.exec("insert into t values (1)"); },
         {"SQL Error: UNIQUE constraint failed: t.x", SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE,
          "UNIQUE constraint failed: t.x"}},
        {"Binding a parameter that is not there",
         [&] {
             // The constraint case left this statement stepped. Its old error must not come out of
             // reset, or the bind would not be reached.
             insert.reset();
             insert.bindInt(2, 0);
         },
         {"SQL Error: bind index out of range", SQLITE_RANGE, SQLITE_RANGE,
          "column index out of range"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diagnosisOf(c.action), c.expected) << c.failure;
    }
}

TEST(SqliteDatabase, StatementBindsStepsAndReadsColumns) {
    Database db = memory();
    db.exec("create table t(n INTEGER, s TEXT, b BLOB)");
    Statement insert = db.prepare("insert into t values (:n, ?2, ?3)");
    EXPECT_EQ(insert.parameterIndex(":n"), 1);
    // 2^40 does not fit in 32 bits, so a value narrowed on its way in or out would show.
    insert.bindInt64(1, std::int64_t{1} << 40);
    // The s suffix keeps the three bytes a, NUL, b; a plain literal read as a C string would stop
    // after a.
    insert.bindText(2, "a\0b"s);
    insert.bindBlob(3, "\xFF\x00"s);
    EXPECT_FALSE(insert.step());
    insert.reset();
    insert.bindInt(":n", -7);
    insert.bindTextOrNull(2, std::nullopt);
    insert.bindNull(3);
    EXPECT_FALSE(insert.step());

    Statement select = db.prepare("select n, s, b, n + 1 from t order by rowid");
    EXPECT_EQ(select.columnCount(), 4);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.columnInt64(0), std::int64_t{1} << 40);
    EXPECT_EQ(select.columnType(1), SQLITE_TEXT);
    EXPECT_EQ(select.columnText(1), "a\0b"s) << "texts keep their NULs";
    EXPECT_EQ(select.columnType(2), SQLITE_BLOB);
    EXPECT_EQ(select.columnTextOrNull(2), "\xFF\x00"s);
    EXPECT_STREQ(select.columnDeclaredType(1), "TEXT");
    EXPECT_EQ(select.columnDeclaredType(3), nullptr);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.columnInt64(0), -7);
    // NULL reads as no value here but as empty text through columnText, so a caller who must tell
    // them apart needs this one.
    EXPECT_EQ(select.columnTextOrNull(1), std::nullopt);
    EXPECT_EQ(select.columnText(1), "");
    EXPECT_FALSE(select.step());
    select.reset();
    EXPECT_TRUE(select.step()) << "reset starts over";
}

TEST(SqliteDatabase, TryStepGivesTheCodeAndTheEngineKeepsItsMessage) {
    Database db = memory();
    // The argument is -2^63, whose absolute value is one more than the largest 64-bit integer, so
    // abs fails when the statement runs.
    Statement s = db.prepare("select abs(-9223372036854775807 - 1)");
    EXPECT_EQ(s.tryStep(), SQLITE_ERROR);
    EXPECT_EQ(db.errorMessage(), "integer overflow");
}

TEST(SqliteDatabase, MovesHandOverTheConnectionAndTheStatement) {
    Database first = memory();
    first.exec("create table t(x); insert into t values (42)");
    Statement statement = first.prepare("select x from t");
    // The statement was prepared before the move and still steps after it, so it must depend on
    // the engine's connection, not on the address of the Database object.
    Database second = std::move(first);
    EXPECT_EQ(first.handle(), nullptr);
    Statement moved = std::move(statement);
    EXPECT_EQ(statement.handle(), nullptr);
    ASSERT_TRUE(moved.step());
    EXPECT_EQ(moved.columnInt64(0), 42);
    second = memory(); // closes the old connection once its statement is gone
    EXPECT_EQ(messageOf([&] { second.exec("select * from t"); }), "SQL Error: no such table: t");
}

TEST(SqliteDatabase, CloseReportsOpenStatementsAndThenSucceeds) {
    Database db = memory();
    {
        // An unfinalised statement makes SQLite refuse the close as busy. The refused close must
        // keep the handle, so that the close after this scope, with the statement gone, can
        // succeed.
        Statement open = db.prepare("select 1");
        EXPECT_EQ(messageOf([&] { db.close(); }), "SQL Error: database is locked");
        EXPECT_NE(db.handle(), nullptr);
    }
    db.close();
    EXPECT_EQ(db.handle(), nullptr);
}

// Connections used from many threads at once share no engine mutex: the
// engine keeps no count of its memory (which would take one global mutex on
// every allocation) and opens each connection without its own mutex.
TEST(SqliteDatabase, ConnectionsTakeNoSharedMutex) {
    Database db = memory();
    // The 100,000-byte blob makes the engine allocate, so a zero below means no counting rather
    // than no use.
    db.exec("create table t(x); insert into t values (randomblob(100000))");
    EXPECT_EQ(sqlite3_memory_used(), 0);
    EXPECT_EQ(sqlite3_db_mutex(db.handle()), nullptr);
}

TEST(SqliteDatabase, InterruptFromAnotherThreadStopsTheRunningStatement) {
    Database db = memory();
    Statement endless = db.prepare("with recursive n(i) as (select 1 union all select i + 1 from n)"
                                   " select count(*) from n");
    std::atomic<bool> stop{false};
    std::thread interrupter([&] {
        // An interrupt that arrives before the statement starts has no effect on it, so a single
        // call could be lost and the step would never end; the loop repeats it until the step has
        // returned.
        while (!stop) {
            db.interrupt();
            std::this_thread::yield();
        }
    });
    const std::string message = messageOf([&] { endless.step(); });
    stop = true;
    // Joined before db goes out of scope: the thread uses db, and destroying a thread that is
    // still joinable terminates the program.
    interrupter.join();
    EXPECT_EQ(message, "SQL Error: interrupted");
}

// The stop check is asked as the statement runs, and its first true ends
// the statement as the engine's interruption; a flag does the same once set.
TEST(SqliteDatabase, TheStopCheckOrFlagEndsTheRunningStatementAsInterrupted) {
    Database db = memory();
    Statement endless = db.prepare("with recursive n(i) as (select 1 union all select i + 1 from n)"
                                   " select count(*) from n");
    struct CountedCheck {
        int asked = 0;
        // Answers false, false, true as asked goes 1, 2, 3; a fourth question would leave 4 for
        // the test to notice. The test reads this same object, so the connection must not work on
        // a copy.
        bool operator()() noexcept { return ++asked == 3; }
    } check;
    db.setStopCheck(check);
    EXPECT_EQ(messageOf([&] { endless.step(); }), "SQL Error: interrupted");
    EXPECT_EQ(check.asked, 3) << "asked until it answered true, not after";

    std::atomic<bool> stop{true};
    db.setStopFlag(stop);
    endless.reset();
    EXPECT_EQ(messageOf([&] { endless.step(); }), "SQL Error: interrupted");
    EXPECT_EQ(check.asked, 3) << "the flag replaced the check";
    stop = false;
    // The recursion adds i + 1 while i < 100000, so the rows are 1 to 100000 and the count is
    // 100000. The flag is still installed and now reads false.
    Statement bounded = db.prepare("with recursive n(i) as (select 1 union all select i + 1 from n"
                                   " where i < 100000) select count(*) from n");
    ASSERT_TRUE(bounded.step());
    EXPECT_EQ(bounded.columnInt64(0), 100000) << "an unset flag stops nothing";
}

// A function of the program: its arguments' types and bytes, an int
// result, an error, and what it keeps for its call site, deleted by the
// engine once the argument changes.
void bytesOfText(FunctionCall& call) noexcept {
    const Value value = call.argument(0);
    if (value.type() == ValueType::Null) {
        return; // NULL
    }
    if (value.type() == ValueType::Integer && value.int64() < 0) {
        call.resultError("negative");
        return;
    }
    if (call.kept<std::string>(0) == nullptr) {
        ++*call.userData<int>(); // analysed once a call site, while the argument stays
        call.keep(0, std::make_unique<std::string>(value.text(), value.bytes()));
    }
    call.resultInt(value.bytes());
}

TEST(SqliteFunction, ArgumentsResultsAndKeptDataReachTheProgramsFunction) {
    Database db = memory();
    int analysed = 0;
    defineFunction<&bytesOfText>(db, "bytes_of", 1, FunctionUse::Pure, &analysed);
    // The bound argument is constant for the statement, so what the first row kept is found by the
    // other two. The result is 3 ASCII bytes plus 2 for the last letter: 5 bytes for 4 characters.
    Statement rows = db.prepare("select bytes_of(:x) from (select 1 union all select 2"
                                " union all select 3)");
    rows.bindText(":x", "abc\xc3\xa9");
    for (int row = 0; row < 3; ++row) {
        ASSERT_TRUE(rows.step());
        EXPECT_EQ(rows.columnInt64(0), 5);
    }
    EXPECT_EQ(analysed, 1) << "kept for the rows after the first";
    Statement null = db.prepare("select bytes_of(null) is null");
    ASSERT_TRUE(null.step());
    EXPECT_EQ(null.columnInt64(0), 1);
    Statement failing = db.prepare("select bytes_of(-1)");
    EXPECT_EQ(failing.tryStep(), SQLITE_ERROR);
    EXPECT_EQ(db.errorMessage(), "negative");
    EXPECT_EQ(engineVersion(), SQLITE_VERSION) << "the library linked is the one built against";
}

} // namespace
// ---- Transactions, locks and waits

TEST(Transaction, RollsBackUnlessCommittedAndEndsTheReadLockWhenItGoes) {
    fixtures::TempDirectory dir;
    const std::string file = dir.file("t.db").string();
    Database db(file, Database::kReadWriteCreate);
    db.exec("create table t(x)");
    {
        Transaction transaction(db);
        db.exec("insert into t values (1)");
    }
    {
        Transaction transaction(db);
        db.exec("insert into t values (2)");
        transaction.commit();
    }
    // Had the first insert survived its missing commit, the text would be "1,2".
    Statement count = db.prepare("select group_concat(x) from t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.columnText(0), "2");
    // A statement standing on a row keeps a read transaction open, so without the reset the last
    // check could still find one.
    count.reset();
    {
        const Transaction read = Transaction::read(db);
        EXPECT_TRUE(db.holdsReadTransaction());
    }
    EXPECT_FALSE(db.holdsReadTransaction());
}

TEST(Transaction, AWriterIsSeenAndABusyTimeoutWaitsForItsCommit) {
    fixtures::TempDirectory dir;
    const std::string file = dir.file("t.db").string();
    Database writer(file, Database::kReadWriteCreate);
    writer.exec("create table t(x)");
    Database reader(file, Database::kReadWrite);
    EXPECT_FALSE(reader.writerPresent());
    // BEGIN IMMEDIATE takes the write lock at once, before a row is changed, and still lets others
    // read; BEGIN EXCLUSIVE further down also shuts out the reader.
    writer.exec("BEGIN IMMEDIATE; insert into t values (1)");
    EXPECT_TRUE(reader.writerPresent());
    writer.exec("COMMIT");
    EXPECT_FALSE(reader.writerPresent());
    // A writer that holds the file while another thread's reader begins.
    writer.exec("BEGIN EXCLUSIVE");
    EXPECT_EQ(messageOf([&] { Transaction::read(reader); }), "SQL Error: database is locked");
    reader.setBusyTimeout(std::chrono::seconds(30));
    std::atomic<bool> read{false};
    // The thread may begin before or after the commit below: either the timeout makes it wait, or
    // it finds the file free. The test holds in both orders.
    std::thread waiting([&] {
        const Transaction transaction = Transaction::read(reader);
        read = true;
    });
    writer.exec("insert into t values (2); COMMIT");
    waiting.join();
    EXPECT_TRUE(read);
}

} // namespace kalivor::sqlite
