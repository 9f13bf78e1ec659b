/*
 * Checks the sort state behind the headings of a result grid: a click on a column yields an order,
 * and applyOrder puts that order into effect on the rows. The rows are built in memory with a
 * digit in column 0 that records their starting place, so a test can tell whether whole rows
 * moved. The ColumnSorting object carries its state from click to click, which makes the sequence
 * of clicks part of what is checked.
 */
#include "results/column_sorting.h"

#include <gtest/gtest.h>

using namespace kalivor::results;

namespace {

// The digit counts up from '0', so at most ten names keep the first column within the digits.
ResultRows rowsOf(std::initializer_list<std::u16string> names) {
    ResultRows rows;
    int phone = 0;
    for (const auto& name : names) {
        rows.push_back({{std::u16string(1, char16_t(u'0' + phone++)), name, u""}});
    }
    return rows;
}

std::vector<std::u16string> column(const ResultRows& rows, int c) {
    std::vector<std::u16string> texts;
    for (const auto& row : rows) {
        texts.push_back(row.cells[c]);
    }
    return texts;
}

void sortByClick(ColumnSorting& sorting, int c, ResultRows& rows) {
    applyOrder(rows, sorting.click(c, rows));
}

} // namespace

TEST(ColumnSorting, FirstClickSortsAscendingByCodeUnitsWithPrefixFirst) {
    ResultRows rows = rowsOf({u"Б", u"а", u"АБ", u"А", u"b", u"B"});
    ColumnSorting sorting;
    sortByClick(sorting, 1, rows);
    // Code units decide: B is 0x42, b 0x62, А 0x410, Б 0x411 and а 0x430, so the small Cyrillic
    // letter comes last.
    EXPECT_EQ(column(rows, 1), (std::vector<std::u16string>{u"B", u"b", u"А", u"АБ", u"Б", u"а"}));
    EXPECT_EQ(sorting.sortedColumn(), 1);
    EXPECT_EQ(sorting.sortKind(1), SortKind::Ascending);
}

TEST(ColumnSorting, SecondClickOnTheSameHeadingReversesWholeRows) {
    ResultRows rows = rowsOf({u"В", u"А", u"Б"});
    ColumnSorting sorting;
    sortByClick(sorting, 1, rows);
    sortByClick(sorting, 1, rows);
    EXPECT_EQ(column(rows, 1), (std::vector<std::u16string>{u"В", u"Б", u"А"}));
    // The first click leaves the phones as 1, 2, 0, and the second turns that round.
    EXPECT_EQ(column(rows, 0), (std::vector<std::u16string>{u"0", u"2", u"1"}))
        << "phones move with their names";
    EXPECT_EQ(sorting.sortKind(1), SortKind::Descending);
}

TEST(ColumnSorting, AnotherColumnKeepsItsOwnDirection) {
    ResultRows rows = rowsOf({u"В", u"А", u"Б"});
    ColumnSorting sorting;
    sortByClick(sorting, 1, rows);
    sortByClick(sorting, 1, rows); // name now descending
    sortByClick(sorting, 0, rows); // phone: its own, still ascending
    EXPECT_EQ(sorting.sortedColumn(), 0);
    EXPECT_EQ(sorting.sortKind(0), SortKind::Ascending);
    EXPECT_EQ(sorting.sortKind(1), SortKind::Descending);
    EXPECT_EQ(column(rows, 0), (std::vector<std::u16string>{u"0", u"1", u"2"}));
}

TEST(ColumnSorting, TheSortedFlagSurvivesNewRows) {
    ColumnSorting sorting;
    ResultRows first = rowsOf({u"Б", u"А"});
    sortByClick(sorting, 1, first);
    // New rows arrive in query order; the first click on the sorted column flips it.
    ResultRows next = rowsOf({u"А", u"В", u"Б"});
    sortByClick(sorting, 1, next);
    EXPECT_EQ(sorting.sortKind(1), SortKind::Descending);
    EXPECT_EQ(column(next, 1), (std::vector<std::u16string>{u"В", u"Б", u"А"}));
}

TEST(ColumnSorting, AClickOnAnEmptyGridStillChangesTheState) {
    ColumnSorting sorting;
    ResultRows none;
    EXPECT_TRUE(sorting.click(2, none).empty());
    EXPECT_EQ(sorting.sortedColumn(), 2);
    // With no rows to order, the direction still flips from the first click's ascending.
    sorting.click(2, none);
    EXPECT_EQ(sorting.sortKind(2), SortKind::Descending);
}
