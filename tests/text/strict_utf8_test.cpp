/*
 * Checks the strict UTF-8 rule in two forms: the length of the first character and the verdict on
 * a whole text. One table of single characters, good and bad, feeds both tests, first alone and
 * then embedded at shifting offsets.
 */
#include "text/strict_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalivor::text {
namespace {

using namespace std::string_literals;

struct Case {
    const char* what;
    std::string bytes;
    std::size_t firstLength; // of the first character; 0: not strict there
};

// The s suffix builds each string from the literal's full length, so the NUL case holds one byte
// and is not empty.
const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"ASCII", "a"s, 1},
        {"a NUL byte", "\0"s, 1},
        {"Cyrillic, two bytes", "\xD0\x96"s, 2},
        {"the smallest three-byte form", "\xE0\xA0\x80"s, 3},
        {"the last character before the surrogates", "\xED\x9F\xBF"s, 3},
        {"U+FFFD", "\xEF\xBF\xBD"s, 3},
        {"the smallest four-byte form", "\xF0\x90\x80\x80"s, 4},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF"s, 4},
        {"a stray continuation byte", "\x80"s, 0},
        {"an overlong two-byte form (C0)", "\xC0\x80"s, 0},
        {"an overlong two-byte form (C1)", "\xC1\xBF"s, 0},
        {"an overlong three-byte form", "\xE0\x9F\xBF"s, 0},
        {"a surrogate", "\xED\xA0\x80"s, 0},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF"s, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80"s, 0},
        {"a lead byte F5", "\xF5\x80\x80\x80"s, 0},
        {"a lead byte FF", "\xFF"s, 0},
        {"a two-byte form cut short", "\xD0"s, 0},
        {"a three-byte form cut short", "\xE2\x82"s, 0},
        {"a three-byte form with ASCII inside", "\xE2\x41\x82"s, 0},
        {"a four-byte form with a lead inside", "\xF0\x90\xC2\x80"s, 0},
    };
    return table;
}

TEST(StrictUtf8, EachCharacterIsStrictOrNotAsItsBytesSay) {
    for (const Case& c : cases()) {
        EXPECT_EQ(strictCharacterLength(c.bytes), c.firstLength) << c.what;
        // Each entry is one character or one bad sequence, so the text is strict exactly when the
        // first length covers it all. No entry is empty, so a length of 0 never matches by
        // accident.
        EXPECT_EQ(isStrictUtf8(c.bytes), c.firstLength == c.bytes.size()) << c.what;
    }
    // Length 0 here means there is no character, while the empty text as a whole still counts as
    // strict.
    EXPECT_EQ(strictCharacterLength(""), 0u);
    EXPECT_TRUE(isStrictUtf8(""));
}

// The word-wise test meets every character at every place in an eight-byte
// word, after ASCII and after Cyrillic, and must agree with the character
// rule there, a character split across two words included.
TEST(StrictUtf8, TheWholeTextsTestAgreesWithTheCharacterRuleAtEveryOffset) {
    for (const Case& c : cases()) {
        for (const std::string& before : {""s, "\xD0\x96"s}) {
            // Pads 0 to 8 reach every offset in a word and the start of the next. With pad 7 and
            // nothing before it, D0 96 has its first byte at offset 7 and its second in the
            // following word.
            for (std::size_t pad = 0; pad < 9; ++pad) {
                // The y after the case keeps a cut sequence cut: D0 is followed by ASCII, not by a
                // byte that could complete it. The two-byte letter at the end makes the test go on
                // past the case.
                const std::string text = std::string(pad, 'x') + before + c.bytes + "y\xD1\x8F"s;
                const bool strict = c.firstLength == c.bytes.size();
                EXPECT_EQ(isStrictUtf8(text), strict) << c.what << ", after " << pad << " bytes";
            }
        }
    }
}

} // namespace
} // namespace kalivor::text
