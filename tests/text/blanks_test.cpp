/*
 * Runs tables of inputs and expected results through trimmedBlanks, once for bytes and once for
 * UTF-16 units. Both tables go through one template, so a new case is one more row.
 */
#include "text/blanks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kalivor::text::trimmedBlanks;
using namespace std::string_literals;

namespace {

// The texts are strings with a length, so a NUL in them counts as a character.
template <typename Char> struct TrimCase {
    const char* what;
    std::basic_string<Char> text;
    std::basic_string<Char> trimmed;
};

template <typename Char> void expectTrimmed(const std::vector<TrimCase<Char>>& cases) {
    for (const TrimCase<Char>& c : cases) {
        // Names the failing row, since all rows share one EXPECT_EQ.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trimmedBlanks(std::basic_string_view<Char>(c.text)), c.trimmed);
    }
}

} // namespace

// Bytes above 0x7F are negative as a signed char: they must not count as
// blanks, nor must the characters beyond U+0020 that look blank.
TEST(Blanks, BytesUpToTheSpaceGoAtBothEndsOnly) {
    // The s suffix matters: "\0x\0"s has three characters, while a plain literal would end at its
    // first NUL and be empty.
    expectTrimmed<char>({
        {"spaces and control characters go", " \t\r\n\x01x\x1F "s, "x"s},
        {"NUL is a blank", "\0x\0"s, "x"s},
        {"blanks inside stay", " a b "s, "a b"s},
        {"only blanks leave nothing", " \t \n"s, ""s},
        {"the first character above the space stays", "!x!"s, "!x!"s},
        {"bytes above 0x7F stay", "\xA0x\xFF"s, "\xA0x\xFF"s},
        {"a UTF-8 sequence at the end stays whole", " \xD0\x98 "s, "\xD0\x98"s},
    });
}

TEST(Blanks, UnitsUpToTheSpaceGoAtBothEndsOnly) {
    // U+0120 and U+0109 have the low bytes 0x20 and 0x09, so a comparison cut down to one byte
    // would trim them wrongly.
    expectTrimmed<char16_t>({
        {"spaces and control characters go", u"\t 23 \r\n"s, u"23"s},
        {"blanks inside stay", u" 12 34 "s, u"12 34"s},
        {"only blanks leave nothing", u"  \t "s, u""s},
        {"the no-break space stays", u"\u00A0x\u00A0"s, u"\u00A0x\u00A0"s},
        {"the ideographic space stays", u"\u3000x"s, u"\u3000x"s},
        {"a unit whose low byte is a blank stays", u"\u0120x\u0109"s, u"\u0120x\u0109"s},
    });
}
