/*
 * Checks the conversions between UTF-16 text, one-byte code-page strings and UTF-8, and the
 * upper-casing done on code-page bytes. Expected bytes are written out by hand, so both directions
 * are held to fixed values and not only to each other. The last test compares a one-pass
 * conversion with the chain of separate steps it stands for, over generated input.
 */
#include "text/display_code_page.h"
#include "text/display_utf8.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace kalivor::text;

TEST(DisplayCodePage, EveryByteSurvivesTheRoundTripThroughText) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::u16string text = fromCodePage(all);
    // One byte gives exactly one UTF-16 unit, so text[b] is the character of byte b.
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(toCodePage(text), all);
    EXPECT_EQ(text[0x98], u'\u0098') << "the unassigned byte keeps its value";
}

TEST(DisplayCodePage, KnownCharactersMapToTheirBytes) {
    EXPECT_EQ(fromCodePage("\xC8\xE2\xE0\xED\xEE\xE2"), u"Иванов");
    EXPECT_EQ(fromCodePage("\xA8\xB8\xB9\x88"), u"Ёё№€");
    // The literal is split after B9 because a hex escape takes every hex digit that follows:
    // joined, it would read as the single escape B95.
    EXPECT_EQ(toCodePage(u"Ёлка №5 — €"), "\xA8\xEB\xEA\xE0 \xB9"
                                          "5 \x97 \x88");
}

TEST(DisplayCodePage, CharactersOutsideTheCodePageBecomeOneSubstituteEach) {
    EXPECT_EQ(toCodePage(u"中文"), "??");
    EXPECT_EQ(toCodePage(u"a😀b"), "a?b") << "a surrogate pair is one character";
    // A high surrogate with no partner costs one substitute and does not swallow the x after it.
    EXPECT_EQ(toCodePage(std::u16string(1, char16_t(0xD800)) + u"x"), "?x");
    EXPECT_EQ(toCodePage(u"é"), "?");
}

struct UpperCase {
    const char* what;
    std::u16string lower;
    std::u16string upper;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw strings.
void PrintTo(const UpperCase& c, std::ostream* os) {
    *os << c.what;
}

class UpperCaseRules : public ::testing::TestWithParam<UpperCase> {};

TEST_P(UpperCaseRules, UpperCasesByTheRussianCodePage) {
    const UpperCase& c = GetParam();
    // upperCase works on code-page bytes, so the text goes there and back. Characters outside the
    // code page would come back as substitutes, so the table can hold only characters the code
    // page has.
    EXPECT_EQ(fromCodePage(upperCase(toCodePage(c.lower))), c.upper) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Letters, UpperCaseRules,
    ::testing::Values(
        UpperCase{"Latin letters become capitals", u"abc xyz", u"ABC XYZ"},
        UpperCase{"Russian letters become capitals", u"иванов яков", u"ИВАНОВ ЯКОВ"},
        UpperCase{"yo becomes its capital", u"ёлкин", u"ЁЛКИН"},
        UpperCase{"Ukrainian and Belarusian letters become capitals", u"ґєїіў", u"ҐЄЇІЎ"},
        UpperCase{"Serbian and Macedonian letters become capitals", u"ђѓљњќћџјѕ", u"ЂЃЉЊЌЋЏЈЅ"},
        UpperCase{"capitals, digits and signs stay", u"АБВ 12-34 №5 «»", u"АБВ 12-34 №5 «»"},
        UpperCase{"the micro sign is no letter and stays", u"µ", u"µ"},
        UpperCase{"wildcards and quotes stay", u"%_'\"", u"%_'\""}));

TEST(Utf8, EncodesTheBasicPlaneAndPairs) {
    EXPECT_EQ(toUtf8(u"A"), "A");
    EXPECT_EQ(toUtf8(u"Ж"), "\xD0\x96");
    EXPECT_EQ(toUtf8(u"€"), "\xE2\x82\xAC");
    EXPECT_EQ(toUtf8(u"😀"), "\xF0\x9F\x98\x80");
    // A lone low surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(DisplayCodePage, TheOnePassDisplayConversionEqualsItsSteps) {
    // Bytes biased towards lead and continuation bytes, so that valid, cut and
    // surrogate-forming sequences all occur.
    const unsigned char alphabet[] = {0x00, 0x41, 0x80, 0x98, 0xA0, 0xAD, 0xB8, 0xBF, 0xC0,
                                      0xD0, 0xD1, 0xE2, 0xE4, 0xED, 0xEF, 0xF0, 0xFF};
    // The fixed seed makes every run produce the same strings, so a reported number n can be
    // reproduced.
    std::uint64_t state = 12345;
    for (int n = 0; n < 100000; ++n) {
        std::string bytes;
        // Lengths run from 0 to 8 in turn, the empty string included.
        for (int i = 0; i < n % 9; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            // The high bits are used because the low bits of such a generator repeat after short
            // periods.
            bytes.push_back(static_cast<char>(alphabet[(state >> 33) % sizeof alphabet]));
        }
        const std::u16string cell = fromCodePage(bytes);
        ASSERT_EQ(displayTextOfCodePageText(cell),
                  codePageCharacters(decodeDisplayUtf8(toCodePage(cell))))
            << "bytes #" << n;
    }
}
