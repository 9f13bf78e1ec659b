#include "search/directory/page_segments.h"

#include <algorithm>

namespace kalivor::search {
namespace {

// Rowids close together are read by one walk rather than one lookup each.
bool dense(const std::vector<std::int64_t>& rowids) {
    const std::uint64_t span =
        static_cast<std::uint64_t>(rowids.back()) - static_cast<std::uint64_t>(rowids.front());
    return span < 2 * rowids.size();
}

} // namespace

Segment segmentOf(const RangeScan& scan, std::int64_t from, std::int64_t to) {
    Segment segment;
    segment.take = to - from;
    std::vector<std::int64_t> kept = scan.matches.rowids(from, to);
    if (kept.empty()) {
        // In the middle of many matches: walk from the checkpoint before.
        const std::int64_t start = from / kKeptBlock * kKeptBlock;
        segment.walked = {scan.matches.checkpoint(start), scan.range.last};
        segment.skip = from - start;
        segment.expected.emplace_back(0, segment.walked.first);
        if (start + kKeptBlock < to) {
            segment.expected.emplace_back(kKeptBlock, scan.matches.checkpoint(start + kKeptBlock));
        }
    } else if (dense(kept)) {
        segment.walked = {kept.front(), kept.back()};
        for (std::size_t place = 0; place < kept.size(); ++place) {
            segment.expected.emplace_back(static_cast<std::int64_t>(place), kept[place]);
        }
    } else {
        segment.rowids = std::move(kept);
    }
    return segment;
}

namespace {

// Where one walk left its range, the next one's begins, row for row, for
// the overlap both walked. The closing begins with the walk's exit and the
// opening with the next walk's first row, so this also proves that the walk
// left its range and the next began there. A next walk that ended the page,
// its earlier matches counted exactly, may have stopped within the overlap:
// its rows are then the closing's first.
bool joined(const RangeWalk& walk, const RangeWalk& next, bool nextEndsThePage) {
    auto closingEnd = walk.closing.end();
    if (nextEndsThePage && next.opening.size() < walk.closing.size()) {
        closingEnd = walk.closing.begin() + static_cast<std::ptrdiff_t>(next.opening.size());
    }
    return std::equal(walk.closing.begin(), closingEnd, next.opening.begin(), next.opening.end());
}

// The last range the page needs: when its walk reached the table's end,
// that is the end of the last range, at its last rowid.
bool endsWhereTheTableEnds(const RangeScan& scan, bool lastRange) {
    const RangeWalk& walk = scan.walk;
    if (!walk.whole) {
        return true; // ended with the page
    }
    return lastRange ? !walk.exit && walk.last == scan.range.last : walk.exit.has_value();
}

} // namespace

Fallback walksJoin(const std::vector<RangeScan>& ranges, Window window, std::size_t lastNeeded) {
    // A range that failed never gets here: the counting does not settle.
    std::int64_t before = 0;
    for (std::size_t index = 0; index <= lastNeeded; ++index) {
        const RangeScan& scan = ranges[index];
        const RangeWalk& walk = scan.walk;
        if (!walk.inOrder) {
            return Fallback::Disorder;
        }
        // This also proves the first range starts at the table's first row.
        if (walk.first != walk.start) {
            return Fallback::WalkUnseen;
        }
        before += scan.matches.count();
        if (index < lastNeeded) {
            const RangeScan& next = ranges[index + 1];
            const bool nextEndsThePage =
                index + 1 == lastNeeded && before + next.matches.count() >= window.end;
            if (!joined(walk, next.walk, nextEndsThePage)) {
                return Fallback::Join;
            }
        } else if (!endsWhereTheTableEnds(scan, index + 1 == ranges.size())) {
            return Fallback::Join;
        }
    }
    return Fallback::None;
}

std::vector<Segment> pageSegments(const std::vector<RangeScan>& ranges, Window window,
                                  std::size_t lastNeeded) {
    std::vector<Segment> segments;
    std::int64_t before = 0;
    for (std::size_t index = 0; index <= lastNeeded; ++index) {
        const RangeScan& scan = ranges[index];
        const std::int64_t from = std::max<std::int64_t>(window.begin - before, 0);
        const std::int64_t to = std::min(scan.matches.count(), window.end - before);
        if (from < to) {
            segments.push_back(segmentOf(scan, from, to));
        }
        before += scan.matches.count();
    }
    return segments;
}

} // namespace kalivor::search
