/*
 * Checks decodeDisplayUtf8 against a table of byte strings and the UTF-16 text each must give. The
 * decoder accepts some sequences that strict UTF-8 forbids, yet one misplaced or absent
 * continuation byte empties the whole value, not just the character.
 */
#include "text/display_utf8.h"

#include <gtest/gtest.h>

using kalivor::text::decodeDisplayUtf8;

struct Decoding {
    const char* what;
    std::string bytes;
    // Empty both for empty input and for a refused value; the result alone does not tell them
    // apart.
    std::u16string text;
};

void PrintTo(const Decoding& c, std::ostream* os) {
    *os << c.what;
}

class DisplayUtf8 : public ::testing::TestWithParam<Decoding> {};

TEST_P(DisplayUtf8, DecodesByTheLenientRule) {
    const Decoding& c = GetParam();
    EXPECT_EQ(decodeDisplayUtf8(c.bytes), c.text) << c.what;
}

// The odd results follow from the bit arithmetic. 81 82 gives 1 * 64 + 2 = 0x42. A1 80 81 gives 1
// * 4096 + 0 + 1 = 0x1001. F0 9F 98 gives 0 + 0x1F * 64 + 0x18 = 0x7D8, and the 80 80 left over
// gives U+0000. Literals with an explicit length need it to keep that length independent of NULs.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayUtf8,
    ::testing::Values(
        Decoding{"ASCII stays", "ABC 12-34", u"ABC 12-34"},
        Decoding{"the empty value is the empty text", "", u""},
        Decoding{"two-byte Cyrillic decodes", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2",
                 u"Иванов"},
        Decoding{"three-byte characters decode", "\xE4\xB8\xAD\xE2\x82\xAC", u"中€"},
        Decoding{"Windows-1251 bytes are no UTF-8: the whole value is empty",
                 "\xC8\xE2\xE0\xED\xEE\xE2", u""},
        Decoding{"a value ending inside a two-byte form is empty", "A\xD0", u""},
        Decoding{"a value ending inside a three-byte form is empty", "A\xE4\xB8", u""},
        Decoding{"a four-byte form at the end fails on its fourth byte", "A\xF0\x9F\x98\x80", u""},
        Decoding{"a four-byte form reads as three bytes, then its fourth starts a step",
                 std::string("\xF0\x9F\x98\x80\x80", 5), std::u16string(u"\u07D8\u0000", 2)},
        Decoding{"an overlong NUL is accepted", std::string("\xC0\x80", 2),
                 std::u16string(1, u'\0')},
        Decoding{"a stray continuation byte with one more continuation byte is accepted",
                 "\x81\x82", u"\u0042"},
        Decoding{"a stray byte with bit 0x20 takes two continuation bytes", "\xA1\x80\x81",
                 u"\u1001"},
        Decoding{"a misplaced continuation byte empties the value", "\xD0\x41", u""},
        Decoding{"a bad byte late in a long value empties the whole value",
                 "\xD0\x98\xD0\xB2\xD0\xB0 \xFF", u""}));
