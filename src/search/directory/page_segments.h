#pragma once

#include "search/directory/part_scan.h"
#include "search/table/segment_records.h"
#include "search/table/split_fallback.h"

#include <cstdint>
#include <utility>
#include <vector>

// Cutting the page from the ranges' matches.
namespace kalivor::search {

// The rows of the matches at positions [from, to) of `scan`'s, by their
// place in the range.
Segment segmentOf(const RangeScan& scan, std::int64_t from, std::int64_t to);

// Whether the walks of `ranges` up to `lastNeeded`, all counted, join into
// the plain scan's order for the page at `window` (Fallback::None), or why
// not: a walk met a row out of order, a walk did not see its range's first
// row (the first range's is the table's first row), a walk does not begin
// where the one before left, the table's last rowid does not end the last.
Fallback walksJoin(const std::vector<RangeScan>& ranges, Window window, std::size_t lastNeeded);

// The segments of the ranges up to `lastNeeded`, once they are done.
std::vector<Segment> pageSegments(const std::vector<RangeScan>& ranges, Window window,
                                  std::size_t lastNeeded);

} // namespace kalivor::search
