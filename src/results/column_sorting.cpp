/*
 * Works out the row order that a click on a column asks for and applies it in a separate step.
 * click changes only the sorting state and returns indexes; applyOrder then moves the rows, so it
 * needs the same rows that click saw.
 */
#include "results/column_sorting.h"

#include <algorithm>
#include <numeric>

namespace kalivor::results {
namespace {

// Texts compare by UTF-16 code units, case-sensitive; a prefix comes first.
bool before(const std::u16string& a, const std::u16string& b, SortKind kind) {
    return kind == SortKind::Ascending ? a < b : b < a;
}

bool isSortedBy(const ResultRows& rows, int column, SortKind kind) {
    return std::is_sorted(rows.begin(), rows.end(), [&](const ResultRow& a, const ResultRow& b) {
        return before(a.cells[column], b.cells[column], kind);
    });
}

SortKind flipped(SortKind kind) {
    return kind == SortKind::Ascending ? SortKind::Descending : SortKind::Ascending;
}

} // namespace

std::vector<int> ColumnSorting::click(int column, const ResultRows& rows) {
    // An invalid column throws here, before any state has changed.
    SortKind& kind = m_kinds.at(column);
    const bool onlyDirectionChanges = m_sorted == column;
    const SortKind previous = kind;
    if (onlyDirectionChanges) {
        kind = flipped(kind);
    }
    m_sorted = column;

    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Reversing also turns equal rows round: ascending a, b1, b2 becomes b2, b1, a, where a stable
    // sort would give b1, b2, a.
    if (onlyDirectionChanges && isSortedBy(rows, column, previous)) {
        std::reverse(order.begin(), order.end());
    } else {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return before(rows[a].cells[column], rows[b].cells[column], kind);
        });
    }
    return order;
}

void applyOrder(ResultRows& rows, const std::vector<int>& order) {
    ResultRows reordered;
    reordered.reserve(rows.size());
    for (int index : order) {
        // Rows are moved out, so `order` must name each index exactly once.
        reordered.push_back(std::move(rows.at(index)));
    }
    rows = std::move(reordered);
}

} // namespace kalivor::results
