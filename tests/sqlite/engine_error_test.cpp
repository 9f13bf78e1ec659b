/*
 * Checks how a SQLite result code and the engine's own message become one SqlError: the message,
 * trimmed, is shown when it has any text, else the code's fixed text. The error also carries the
 * code and the untrimmed message. messageOf gives the shown text alone; tests of the other parts
 * catch the error themselves.
 */
#include "sqlite/engine_error.h"

#include "errors/errors.h"

#include <gtest/gtest.h>

using namespace kalivor::sqlite;

namespace {

// A null own means the engine gave no message. The last line is reached only if throwEngineError
// returns, and its text matches no expectation.
std::string messageOf(int code, const char* own = nullptr) {
    try {
        throwEngineError(code, own);
    } catch (const kalivor::SqlError& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(EngineError, UsesTheTextOfTheResultCode) {
    EXPECT_EQ(messageOf(1), "SQL Error: SQL logic error or missing database");
    EXPECT_EQ(messageOf(5), "SQL Error: database is locked");
    EXPECT_EQ(messageOf(14), "SQL Error: unable to open database file");
    EXPECT_EQ(messageOf(26), "SQL Error: file is encrypted or is not a database");
    // 27 and -1 have no text of their own here and get the shared fallback.
    EXPECT_EQ(messageOf(27), "SQL Error: unknown error");
    EXPECT_EQ(messageOf(-1), "SQL Error: unknown error");
}

TEST(EngineError, PrefersTheEngineOwnMessageTrimmed) {
    EXPECT_EQ(messageOf(1, "  near \"x\": syntax error\n"), "SQL Error: near \"x\": syntax error");
    EXPECT_EQ(messageOf(1, " \t\n"), "SQL Error: SQL logic error or missing database")
        << "a message of blanks only counts as none";
}

TEST(EngineError, CarriesTheCodeAndTheEngineMessageAsGiven) {
    try {
        throwEngineError(5, " database is locked\n");
        FAIL() << "nothing thrown";
    } catch (const kalivor::SqlError& error) {
        EXPECT_STREQ(error.what(), "SQL Error: database is locked");
        EXPECT_EQ(error.resultCode(), 5);
        EXPECT_EQ(error.extendedCode(), 5) << "no connection tells a finer one";
        EXPECT_EQ(error.engineMessage(), " database is locked\n")
            << "untrimmed, as the engine wrote it";
    }
}

TEST(EngineError, AnErrorMadeByTheProgramHasNoEngineCode) {
    const kalivor::SqlError error("SQL Error: interrupted");
    EXPECT_EQ(error.resultCode(), 0);
    EXPECT_EQ(error.extendedCode(), 0);
    EXPECT_EQ(error.engineMessage(), "");
}

TEST(EngineError, OutOfMemoryIsOneErrorInTheEnginesWords) {
    const std::exception_ptr& first = outOfMemoryError();
    // Equal exception_ptr values refer to the same exception object, so this checks identity, not
    // equal text.
    EXPECT_EQ(first, outOfMemoryError()) << "made once, handed on without allocating";
    try {
        std::rethrow_exception(first);
    } catch (const kalivor::SqlError& error) {
        EXPECT_STREQ(error.what(), "SQL Error: out of memory");
        EXPECT_EQ(error.resultCode(), 7);
        EXPECT_EQ(error.extendedCode(), 7);
        EXPECT_EQ(error.engineMessage(), "out of memory");
    }
}
