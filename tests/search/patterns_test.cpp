/*
 * Runs criteria as typed, in UTF-16, through searchPattern() and compares the result with the
 * exact UTF-8 bytes expected. Each PatternCase is one run of the parameterised test, which covers
 * trimming, capitals, encoding and the closing wildcard. The last test goes through patternsFor(),
 * which puts a wildcard in front of the name and the address but not of the phone.
 */
#include "search/table/patterns.h"

#include <gtest/gtest.h>

using namespace kalivor::search;

struct PatternCase {
    const char* what;
    std::u16string criterion;
    std::string pattern; // UTF-8
};

// GoogleTest finds this overload through the argument's type and prints a case by its words
// instead of its raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.what;
}

class SearchPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(SearchPatterns, BecomeUpperCaseUtf8WithATrailingWildcard) {
    EXPECT_EQ(searchPattern(GetParam().criterion), GetParam().pattern) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchPatterns,
    ::testing::Values(PatternCase{"an empty criterion matches everything", u"", "%"},
                      PatternCase{"blanks only count as empty", u"  \t ", "%"},
                      PatternCase{"blanks and control characters at both ends go", u"\t 23 \r\n",
                                  "23%"},
                      PatternCase{"blanks inside stay", u"12 34", "12 34%"},
                      PatternCase{"Latin letters become capitals", u"abc", "ABC%"},
                      PatternCase{"Cyrillic becomes capitals, as UTF-8", u"иванов",
                                  "\xD0\x98\xD0\x92\xD0\x90\xD0\x9D\xD0\x9E\xD0\x92%"},
                      PatternCase{"yo becomes its capital", u"ё", "\xD0\x81%"},
                      PatternCase{"Ukrainian letters become capitals", u"ї", "\xD0\x87%"},
                      PatternCase{"the micro sign stays", u"µ", "\xC2\xB5%"},
                      PatternCase{"a quote is an ordinary character", u"д'арт",
                                  "\xD0\x94'\xD0\x90\xD0\xA0\xD0\xA2%"},
                      PatternCase{"wildcards pass unescaped", u"1_%", "1_%%"},
                      PatternCase{"a character outside the code page becomes ?", u"中x", "?X%"}));

TEST(SearchPatterns, NameAndAddressMatchAnywhereThePhoneFromTheStart) {
    // Empty criteria show the difference plainly: the phone is "%", while the other two get their
    // leading % as well and become "%%".
    EXPECT_EQ(patternsFor({u"", u"", u""}), (PagePatterns{"%", "%%", "%%"}));
    EXPECT_EQ(patternsFor({u" 23 ", u"иванов", u"ab"}),
              (PagePatterns{"23%", "%\xD0\x98\xD0\x92\xD0\x90\xD0\x9D\xD0\x9E\xD0\x92%", "%AB%"}));
}
