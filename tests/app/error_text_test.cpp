/*
 * Pins down the exact wording of error texts: when a message gets a closing full stop, how an
 * exception's class is named, and how the fatal start-up text is laid out. The stop rule is driven
 * by a table that pairs a UTF-8 message with the text expected back. The two functions that add a
 * stop differ: withFullStop goes by the code of the last character, while fatalStartupText leaves
 * out the stop only for an empty message or one that already ends in it.
 */
#include "app/error_text.h"
#include "errors/errors.h"

#include <gtest/gtest.h>

#include <ostream>

#include <new>
#include <stdexcept>

namespace {

using kalivor::app::exceptionClassName;
using kalivor::app::fatalStartupText;
using kalivor::app::withFullStop;

struct StopCase {
    const char* rule;
    const char* message; // UTF-8
    const char* shown;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.rule;
}

class FullStop : public testing::TestWithParam<StopCase> {};

TEST_P(FullStop, IsAddedByTheLastCharactersCode) {
    const StopCase& c = GetParam();
    EXPECT_EQ(withFullStop(QString::fromUtf8(c.message)).toUtf8().toStdString(), c.shown) << c.rule;
}

// The boundary is the stop's own code, 0x2E: a last character at or below it adds nothing, a
// higher one does. So "-" (0x2D) leaves "a-" alone, "/" (0x2F) gives "path/.", and a character the
// code page lacks is judged as "?" (0x3F) but kept in the text.
INSTANTIATE_TEST_SUITE_P(
    Messages, FullStop,
    testing::Values(
        StopCase{"A letter gets a stop", "File access denied", "File access denied."},
        StopCase{"A digit gets a stop", "I/O error 32", "I/O error 32."},
        StopCase{"A text ending in a stop gets no second one", "Operation aborted.",
                 "Operation aborted."},
        StopCase{"A closing parenthesis is below the stop", "SQL Error: busy (5)",
                 "SQL Error: busy (5)"},
        StopCase{"A comma is below the stop", "one,", "one,"},
        StopCase{"An exclamation mark is below the stop", "Stop!", "Stop!"},
        StopCase{"A hyphen is below the stop", "a-", "a-"},
        StopCase{"A blank is below the stop", "trailing ", "trailing "},
        StopCase{"A line break is below the stop", "two lines\n", "two lines\n"},
        StopCase{"A slash is just above the stop", "path/", "path/."},
        StopCase{"A question mark is above the stop", "Really?", "Really?."},
        StopCase{"An empty text stays empty", "", ""},
        StopCase{"A Cyrillic letter is high in the code page", "Файл не найден", "Файл не найден."},
        StopCase{"A Cyrillic text may still end in a stop", "Ошибка.", "Ошибка."},
        StopCase{"A character outside the code page counts as a question mark", "日本", "日本."},
        StopCase{"A character beyond the basic plane counts as one question mark", "emoji 😀",
                 "emoji 😀."},
        StopCase{"Only the last character counts", ". a", ". a."}));

TEST(ExceptionClassName, IsTheDynamicTypesLastNameComponent) {
    EXPECT_EQ(exceptionClassName(kalivor::SqlError("x")).toStdString(), "SqlError");
    EXPECT_EQ(exceptionClassName(kalivor::Error("x")).toStdString(), "Error");
    EXPECT_EQ(exceptionClassName(kalivor::InOutError(32, "x")).toStdString(), "InOutError");
    EXPECT_EQ(exceptionClassName(std::bad_alloc()).toStdString(), "bad_alloc");

    // The static type here is Error while the object is a SqlError, so the name must come from the
    // run-time type. Binding the temporary to a const reference keeps it alive until the test
    // ends.
    const kalivor::Error& asBase = kalivor::SqlError("x");
    EXPECT_EQ(exceptionClassName(asBase).toStdString(), "SqlError");
}

TEST(FatalStartupText, NamesClassModuleAddressThenTheMessage) {
    // The address is padded to eight upper-case hexadecimal digits: 0x1a2bc becomes 0001A2BC.
    EXPECT_EQ(
        fatalStartupText("SqlError", "kalivor", 0x1a2bc, "SQL Error: out of memory").toStdString(),
        "Exception SqlError in module kalivor at 0001A2BC.\nSQL Error: out of memory.");
}

TEST(FatalStartupText, AddsTheStopUnlessEmptyOrAlreadyThere) {
    // Unlike the error box's rule, any last character other than "." gets the stop.
    EXPECT_EQ(fatalStartupText("Error", "kalivor", 0, "busy (5)").toStdString(),
              "Exception Error in module kalivor at 00000000.\nbusy (5).");
    EXPECT_EQ(fatalStartupText("Error", "kalivor", 0, "Done.").toStdString(),
              "Exception Error in module kalivor at 00000000.\nDone.");
    EXPECT_EQ(fatalStartupText("Abort", "kalivor", 0, "").toStdString(),
              "Exception Abort in module kalivor at 00000000.\n");
}

TEST(FatalStartupText, TakesPercentSignsInTheMessageLiterally) {
    // QString::arg treats %1 as a place marker, so a message already inserted must not go through
    // a later substitution.
    EXPECT_EQ(fatalStartupText("Error", "kalivor", 0xFF, "100% %1 %2").toStdString(),
              "Exception Error in module kalivor at 000000FF.\n100% %1 %2.");
}

} // namespace
