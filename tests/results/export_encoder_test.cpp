/*
 * Pins down the bytes of an exported result list: a UTF-16LE byte-order mark, then one
 * comma-separated line per row, ended by CR LF. Single cells go through encodeExportCell in a
 * table of cases, while whole exports go through encodeExport and are compared as raw bytes or as
 * lines read back by linesOf. The two helpers do their own byte arithmetic, so a mistake in the
 * encoder cannot cancel itself out in the check. The last test exports rows reordered by
 * ColumnSorting.
 */
#include "results/column_sorting.h"
#include "results/export_encoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace kalivor::results {
namespace {

// The UTF-16LE bytes of `text`, written out independently of the encoder.
std::string littleEndian(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        // Low byte first: for 0x2116 the remainder is 0x16 and the quotient 0x21.
        bytes += static_cast<char>(unit % 256);
        bytes += static_cast<char>(unit / 256);
    }
    return bytes;
}

// Reads an exported file back: checks the byte-order mark and splits at CR LF.
std::vector<std::u16string> linesOf(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(bytes.size() % 2, 0u);
    std::u16string text;
    // Starts behind the two-byte mark; the i + 1 test keeps an odd trailing byte from being paired
    // with one past the end.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        // The casts stop a byte of 0x80 or more from being sign-extended where char is signed,
        // which would fill the unit's upper bits. The shift binds tighter than the bar, so the
        // high byte is moved before the two are joined.
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos;
         start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    // start stands just past the last CR LF found, so it equals the length only when nothing
    // follows that line end.
    EXPECT_EQ(start, text.size()) << "the last line must end with CR LF";
    return lines;
}

struct CellCase {
    const char* description;
    std::u16string cell;
    std::u16string encoded;
    // GoogleTest finds this friend by argument-dependent lookup and prints the description instead
    // of the raw members.
    friend void PrintTo(const CellCase& c, std::ostream* os) { *os << c.description; }
};

class ExportCellEncoding : public testing::TestWithParam<CellCase> {};

TEST_P(ExportCellEncoding, EncodesTheCellAlone) {
    EXPECT_EQ(encodeExportCell(GetParam().cell), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportCellEncoding,
    testing::Values(
        CellCase{"plain text is copied", u"Иванов И.И.", u"Иванов И.И."},
        CellCase{"an empty cell stays empty", u"", u""},
        CellCase{"a comma encloses the cell", u"ул. Садовая, 1", u"\"ул. Садовая, 1\""},
        CellCase{"a comma alone is enclosed", u",", u"\",\""},
        CellCase{"a quote alone gives four quotes", u"\"", u"\"\"\"\""},
        CellCase{"a quote first is doubled", u"\"Ромашка", u"\"\"\"Ромашка\""},
        CellCase{"an inner quote is doubled", u"ООО \"Ромашка\" и К",
                 u"\"ООО \"\"Ромашка\"\" и К\""},
        CellCase{"a quote last is doubled", u"Ромашка\"", u"\"Ромашка\"\"\""},
        CellCase{"CR LF becomes one bar", u"пр. Мира 7\r\nкорп. 2", u"пр. Мира 7|корп. 2"},
        CellCase{"a lone LF is left out", u"a\nb\n", u"ab"},
        CellCase{"a lone CR becomes a bar", u"\ra\rb", u"|a|b"},
        CellCase{"a bar in the data is kept and does not enclose", u"a|b", u"a|b"},
        CellCase{"blanks and tabs at either end are kept", u"  a\t ", u"  a\t "},
        CellCase{"line breaks with a comma: replaced and enclosed", u"a,\r\nb", u"\"a,|b\""},
        CellCase{"LF alone never encloses", u"\n", u""}),
    [](const testing::TestParamInfo<CellCase>& info) {
        // GoogleTest takes only letters, digits and underscores in these names and needs them
        // unique, so "CR LF becomes one bar" turns into CR_LF_becomes_one_bar.
        std::string name;
        for (const char* c = info.param.description; *c; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

TEST(ExportEncoder, NoRowsGiveOnlyTheByteOrderMark) {
    EXPECT_EQ(encodeExport({}), "\xFF\xFE");
}

TEST(ExportEncoder, WorkedExampleByteForByte) {
    const ResultRows rows{
        {{u"12-34-56", u"Аптека №5", u"ул. Садовая, 1"}},
        {{u"", u"Кафе \"Лунный свет\"", u"пр. Мира 7\r\nкорп. 2"}},
    };
    const std::string bytes = encodeExport(rows);

    // The first line has 37 code units and the second 44, line ends included. That makes 81 units
    // or 162 bytes, and the mark adds 2.
    ASSERT_EQ(bytes.size(), 164u);
    // The explicit length is needed because the literal holds NUL bytes, at the first of which it
    // would otherwise be cut.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xFF\xFE\x31\x00\x32\x00\x2D\x00", 8));
    EXPECT_EQ(bytes.substr(158), std::string("\x32\x00\x0D\x00\x0A\x00", 6));
    EXPECT_EQ(bytes,
              "\xFF\xFE" + littleEndian(u"12-34-56,Аптека №5,\"ул. Садовая, 1\"\r\n"
                                        u",\"Кафе \"\"Лунный свет\"\"\",пр. Мира 7|корп. 2\r\n"));
    // "№" is U+2116: its low byte comes first.
    EXPECT_NE(bytes.find(std::string("\x16\x21", 2)), std::string::npos);
}

TEST(ExportEncoder, ThreeEmptyCellsGiveTwoCommas) {
    const ResultRows rows{{{u"", u"", u""}}};
    EXPECT_EQ(encodeExport(rows), "\xFF\xFE" + littleEndian(u",,\r\n"));
}

TEST(ExportEncoder, CellsFollowTheColumnListOrder) {
    const ResultRows rows{{{u"phone", u"name", u"address"}}};
    EXPECT_EQ(linesOf(encodeExport(rows)), std::vector<std::u16string>{u"phone,name,address"});
}

TEST(ExportEncoder, AThousandRowsGiveAThousandLinesInOrder) {
    ResultRows rows;
    std::vector<std::u16string> expected;
    for (int i = 0; i < 1000; ++i) {
        std::u16string number;
        for (const char c : std::to_string(i)) {
            number += static_cast<char16_t>(c);
        }
        // The comma in the address forces quotes round the third cell, so each expected line mixes
        // plain and enclosed cells.
        rows.push_back({{number, u"Имя " + number, u"Адрес, " + number}});
        expected.push_back(number + u",Имя " + number + u",\"Адрес, " + number + u"\"");
    }
    EXPECT_EQ(linesOf(encodeExport(rows)), expected);
}

TEST(ExportEncoder, RowsFollowTheSortedOrder) {
    ResultRows rows{
        {{u"2", u"Борисов", u"b"}},
        {{u"3", u"Волков", u"c"}},
        {{u"1", u"Андреев", u"a"}},
    };
    ColumnSorting sorting;
    applyOrder(rows, sorting.click(1, rows));
    EXPECT_EQ(linesOf(encodeExport(rows)),
              (std::vector<std::u16string>{u"1,Андреев,a", u"2,Борисов,b", u"3,Волков,c"}));

    // The same sorting object is clicked again, so the order is now descending.
    applyOrder(rows, sorting.click(1, rows));
    EXPECT_EQ(linesOf(encodeExport(rows)),
              (std::vector<std::u16string>{u"3,Волков,c", u"2,Борисов,b", u"1,Андреев,a"}));
}

} // namespace
} // namespace kalivor::results
