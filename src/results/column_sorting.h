#pragma once

#include "results/result_rows.h"

#include <array>
#include <optional>
#include <vector>

namespace kalivor::results {

enum class SortKind { Ascending, Descending };

// Which column the rows are sorted by and each column's own direction, as a
// click on a column heading changes them.
class ColumnSorting {
public:
    // Makes `column` the sorted column, or flips its direction when it already
    // is, and returns the new order of `rows`: element i is the index of the
    // row that moves to place i.
    std::vector<int> click(int column, const ResultRows& rows);

    std::optional<int> sortedColumn() const { return m_sorted; }
    SortKind sortKind(int column) const { return m_kinds.at(column); }

private:
    std::optional<int> m_sorted;
    std::array<SortKind, kColumnCount> m_kinds{};
};

// Puts the rows into the order that ColumnSorting::click returned.
void applyOrder(ResultRows& rows, const std::vector<int>& order);

} // namespace kalivor::results
