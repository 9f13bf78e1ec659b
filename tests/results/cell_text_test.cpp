/*
 * Checks how a column's declared type and raw value become the bytes of a result cell, and how
 * those bytes become display text. Two parameterized tables cover the choice of kind and limit
 * from a declared type and the reading of integers. The plain tests then feed hand-built field
 * types to cellBytes, and pass bytes through the code page conversion into displayText. The last
 * test joins both halves, since a byte limit applied in the first decides whether the second shows
 * anything.
 */
#include "results/cell_text.h"

#include "text/display_code_page.h"

#include <gtest/gtest.h>

using namespace kalivor::results;

struct DeclaredTypeCase {
    const char* declared; // nullptr: no declared type
    FieldType expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DeclaredTypeCase. A null declared type gets a placeholder, because streaming a null char pointer
// is undefined.
void PrintTo(const DeclaredTypeCase& c, std::ostream* os) {
    *os << (c.declared ? c.declared : "(none)");
}

class DeclaredTypes : public ::testing::TestWithParam<DeclaredTypeCase> {};

TEST_P(DeclaredTypes, DecideTheKindAndLimit) {
    const DeclaredTypeCase& c = GetParam();
    const FieldType type = fieldTypeOf(c.declared);
    EXPECT_EQ(type.kind, c.expected.kind) << (c.declared ? c.declared : "(none)");
    // The limit is compared for limited text only; for the other kinds a wrong limit would not
    // fail here.
    if (c.expected.kind == FieldKind::LimitedText) {
        EXPECT_EQ(type.limit, c.expected.limit) << (c.declared ? c.declared : "(none)");
    }
}

constexpr FieldType limited(std::size_t n) {
    return {FieldKind::LimitedText, n};
}
constexpr FieldType kUnlimited{FieldKind::UnlimitedText};
constexpr FieldType kInteger{FieldKind::Integer};
constexpr FieldType kOther{FieldKind::Other};

// A missing, zero or non-numeric length falls back to 255, and of two numbers the first counts, so
// VARCHAR(20,5) gives 20. INT(9) is an integer but INT(10) is not: nine digits reach at most
// 999999999, while ten can pass 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Table, DeclaredTypes,
    ::testing::Values(
        DeclaredTypeCase{nullptr, limited(255)}, DeclaredTypeCase{"", limited(255)},
        DeclaredTypeCase{"TEXT", kUnlimited}, DeclaredTypeCase{"text", kUnlimited},
        DeclaredTypeCase{"LONGTEXT", kUnlimited}, DeclaredTypeCase{"CLOB", kUnlimited},
        DeclaredTypeCase{"VARCHAR", limited(255)}, DeclaredTypeCase{"varchar(254)", limited(254)},
        DeclaredTypeCase{"VARCHAR(0)", limited(255)}, DeclaredTypeCase{"CHAR(10)", limited(10)},
        DeclaredTypeCase{"CHARACTER VARYING(40)", limited(40)},
        DeclaredTypeCase{"NVARCHAR(30)", limited(30)},
        DeclaredTypeCase{"VARCHAR(abc)", limited(255)},
        DeclaredTypeCase{"VARCHAR(20,5)", limited(20)}, DeclaredTypeCase{"STRING", limited(255)},
        DeclaredTypeCase{"INTEGER", kInteger}, DeclaredTypeCase{"INT(9)", kInteger},
        DeclaredTypeCase{"INT(10)", kOther}, DeclaredTypeCase{"MEDIUMINT", kInteger},
        DeclaredTypeCase{"TINYINT", kInteger}, DeclaredTypeCase{"SMALLINT", kInteger},
        DeclaredTypeCase{"BIGINT", kOther}, DeclaredTypeCase{"BOOLEAN", kOther},
        DeclaredTypeCase{"REAL", kOther}, DeclaredTypeCase{"DOUBLE PRECISION", kOther},
        DeclaredTypeCase{"DECIMAL(10,2)", kOther}, DeclaredTypeCase{"NUMERIC", kOther},
        DeclaredTypeCase{"DATETIME", kOther}, DeclaredTypeCase{"BLOB", kOther},
        DeclaredTypeCase{"TEXTBLOB", kOther}));

struct IntegerCase {
    const char* text;
    // nullopt means that the text must be refused, which differs from reading as 0.
    std::optional<int> value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class IntegerReading : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReading, ReadsWholeNumbersOnly) {
    EXPECT_EQ(readInteger(GetParam().text), GetParam().value) << GetParam().text;
}

// Decimal text must fit a signed 32-bit int, but hexadecimal is taken as a 32-bit pattern:
// $FFFFFFFF gives -1, and $100000000 needs a 33rd bit and is refused. Leading spaces pass,
// trailing ones do not. The minimum is written as a subtraction because 2147483648 is no int
// literal.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerReading,
    ::testing::Values(IntegerCase{"123", 123}, IntegerCase{"  -45", -45}, IntegerCase{"+7", 7},
                      IntegerCase{"$1F", 31}, IntegerCase{"x10", 16}, IntegerCase{"0X10", 16},
                      IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", -2147483647 - 1},
                      IntegerCase{"2147483648", std::nullopt},
                      IntegerCase{"99999999999999999999", std::nullopt},
                      IntegerCase{"$100000000", std::nullopt},
                      IntegerCase{"12-34-56", std::nullopt}, IntegerCase{"12 ", std::nullopt},
                      IntegerCase{"", std::nullopt}, IntegerCase{"-", std::nullopt},
                      IntegerCase{"0x", std::nullopt}, IntegerCase{"-$10", std::nullopt},
                      IntegerCase{"1.5", std::nullopt}));

TEST(CellBytes, EachKindFillsTheCellItsWay) {
    EXPECT_EQ(cellBytes(kInteger, std::string_view("42")), "42");
    // Unreadable text and NULL both give "0" in an integer cell, whereas NULL in a text cell gives
    // an empty string.
    EXPECT_EQ(cellBytes(kInteger, std::string_view("12-34-56")), "0");
    EXPECT_EQ(cellBytes(kInteger, std::nullopt), "0");
    EXPECT_EQ(cellBytes(limited(3), std::string_view("abcdef")), "abc");
    EXPECT_EQ(cellBytes(limited(10), std::string_view("abc")), "abc");
    EXPECT_EQ(cellBytes(limited(10), std::nullopt), "");
    EXPECT_EQ(cellBytes(kUnlimited, std::string_view(std::string(1000, 'x'))),
              std::string(1000, 'x'));
    EXPECT_EQ(cellBytes(kUnlimited, std::nullopt), "");
    EXPECT_EQ(cellBytes(kOther, std::string_view("3.5")), "3.5");
}

std::u16string shown(const std::string& databaseBytes) {
    return displayText(kalivor::text::fromCodePage(databaseBytes));
}

TEST(DisplayText, ShowsValidUtf8AndHidesTheRest) {
    EXPECT_EQ(shown("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2"), u"Иванов");
    // C8 opens a two-byte UTF-8 sequence and E2 cannot continue it; the whole text is dropped, not
    // just the bad bytes.
    EXPECT_EQ(shown("\xC8\xE2\xE0\xED\xEE\xE2"), u"") << "Windows-1251 bytes show empty";
    EXPECT_EQ(shown("ABC"), u"ABC");
    EXPECT_EQ(shown("\xE4\xB8\xAD"), u"?") << "outside the code page";
    EXPECT_EQ(shown("\xE2\x84\x96 5"), u"№ 5");
}

TEST(DisplayText, ACutInsideACharacterEmptiesTheCell) {
    std::string letters;
    for (int i = 0; i < 200; ++i) {
        letters += "\xD0\x96"; // Ж
    }
    // The limit counts bytes, and each letter here takes two: 255 bytes hold 127 letters and half
    // of the next, so the text is invalid UTF-8, while 254 end exactly after the 127th.
    EXPECT_EQ(shown(cellBytes(limited(255), letters)), u"");
    EXPECT_EQ(shown(cellBytes(limited(254), letters)), std::u16string(127, u'Ж'));
    EXPECT_EQ(shown(cellBytes(kUnlimited, letters)), std::u16string(200, u'Ж'));
}
