#include "search/directory/page_segments.h"

#include "sqlite/engine_error.h"

namespace kalivor::search {
namespace {

// Rowids close together are read by one range statement rather than one
// lookup each.
bool dense(const std::vector<std::int64_t>& rowids) {
    const std::uint64_t span =
        static_cast<std::uint64_t>(rowids.back()) - static_cast<std::uint64_t>(rowids.front());
    return span < 2 * rowids.size();
}

Segment segmentOf(const PartScan& scan, std::int64_t from, std::int64_t to) {
    Segment segment;
    segment.take = to - from;
    std::vector<std::int64_t> kept = scan.matches.rowids(from, to);
    if (kept.empty()) {
        segment.range = {scan.matches.checkpointBefore(from), scan.range.last};
        segment.skip = from % kKeptBlock;
    } else if (dense(kept)) {
        segment.range = {kept.front(), kept.back()};
    } else {
        segment.rowids = std::move(kept);
    }
    return segment;
}

} // namespace

std::vector<Segment> pageSegments(const Run& run, const PartsCounted& counted,
                                  std::size_t lastNeeded) {
    std::vector<Segment> segments;
    std::int64_t before = counted.before;
    for (std::size_t part = counted.next; part <= lastNeeded; ++part) {
        const PartScan& scan = run.parts[part];
        const std::int64_t from = std::max<std::int64_t>(run.window.begin - before, 0);
        const std::int64_t to = std::min(scan.matches.count(), run.window.end - before);
        if (from < to) {
            segments.push_back(segmentOf(scan, from, to));
        }
        before += scan.matches.count();
    }
    return segments;
}

SegmentRecords::SegmentRecords(sqlite::Database& db, const PagePatterns& patterns,
                               std::vector<Segment> segments)
    : m_patterns(patterns), m_segments(std::move(segments)),
      m_rangeRows(db.prepare(kRangeRowsText)), m_row(db.prepare(kRowText)) {
    startSegment();
}

void SegmentRecords::advance() {
    const Segment& segment = m_segments[m_segment];
    if (++m_rowInSegment < segment.take) {
        step(segment);
    } else {
        ++m_segment;
        startSegment();
    }
}

const sqlite::Statement& SegmentRecords::current() const {
    const bool byRowid = hasRecord() && !m_segments[m_segment].rowids.empty();
    return byRowid ? m_row : m_rangeRows;
}

void SegmentRecords::startSegment() {
    m_rowInSegment = 0;
    if (!hasRecord()) {
        return;
    }
    const Segment& segment = m_segments[m_segment];
    if (segment.rowids.empty()) {
        m_rangeRows.reset();
        bindPartParameters(m_rangeRows, m_patterns, segment.range);
        m_rangeRows.bindInt64(":skip", segment.skip);
        m_rangeRows.bindInt64(":take", segment.take);
    }
    step(segment);
}

// Every row the parts counted is there, since the version read is the same;
// one missing would be damage.
void SegmentRecords::step(const Segment& segment) {
    sqlite::Statement& statement = segment.rowids.empty() ? m_rangeRows : m_row;
    if (!segment.rowids.empty()) {
        statement.reset();
        statement.bindInt64(":rowid", segment.rowids[static_cast<std::size_t>(m_rowInSegment)]);
    }
    const int rc = statement.tryStep();
    if (rc != SQLITE_ROW) {
        sqlite::throwEngineError(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    }
}

} // namespace kalivor::search
