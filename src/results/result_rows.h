#pragma once

#include <array>
#include <string>
#include <vector>

namespace kalivor::results {

// Phone, name, address: the three grid columns in their column-list order.
inline constexpr int kColumnCount = 3;

struct ResultRow {
    std::array<std::u16string, kColumnCount> cells;
    bool operator==(const ResultRow&) const = default;
};

// The rows of one page in the order shown; index 0 is the top row.
using ResultRows = std::vector<ResultRow>;

} // namespace kalivor::results
