/*
 * Reads a page's rows back, segment after segment, through two prepared statements: one walks a
 * rowid range, the other fetches a single rowid. A segment that has kept rowids uses the second,
 * one without them the first. A statement that runs out of rows early, or a walked rowid other
 * than the expected one, throws RowsDiffer.
 */
#include "search/table/segment_records.h"

#include "search/table/query_text.h"
#include "sqlite/engine_error.h"

namespace kalivor::search {

SegmentRecords::SegmentRecords(sqlite::Database& db, const PagePatterns& patterns,
                               std::vector<Segment> segments)
    : m_segments(std::move(segments)), m_walk(db.prepare(rangeRowsText())),
      m_row(db.prepare(matchingRowText())) {
    // Bound once for all segments: later resets are followed by binding rowids only.
    bindCriteria(m_walk, patterns);
    bindCriteria(m_row, patterns);
    startSegment();
}

void SegmentRecords::advance() {
    // The segment's first row is already read, so with take 3 two calls step on and the third
    // opens the next segment.
    if (++m_rowInSegment < m_segments[m_segment].take) {
        m_segments[m_segment].rowids.empty() ? stepWalk() : stepToRow();
    } else {
        ++m_segment;
        startSegment();
    }
}

const sqlite::Statement& SegmentRecords::current() const {
    // Past the last segment there is nothing to index, and the walk statement still answers for
    // the columns.
    const bool byRowid = hasRecord() && !m_segments[m_segment].rowids.empty();
    return byRowid ? m_row : m_walk;
}

void SegmentRecords::startSegment() {
    m_rowInSegment = 0;
    if (!hasRecord()) {
        return;
    }
    const Segment& segment = m_segments[m_segment];
    if (!segment.rowids.empty()) {
        stepToRow();
        return;
    }
    m_walk.reset();
    m_walk.bindInt64(":first", segment.walked.first);
    m_walk.bindInt64(":last", segment.walked.last);
    // The first step makes this 0, the place from which expected counts.
    m_walkPlace = -1;
    m_nextExpected = 0;
    // One step more than skip: with skip 2 the steps reach places 0, 1 and 2, and the last is the
    // segment's first row.
    for (std::int64_t skipped = 0; skipped <= segment.skip; ++skipped) {
        stepWalk();
    }
}

// The row of the next kept rowid: it matched when counted, so it matches now.
void SegmentRecords::stepToRow() {
    const Segment& segment = m_segments[m_segment];
    m_row.reset();
    m_row.bindInt64(":rowid", segment.rowids[static_cast<std::size_t>(m_rowInSegment)]);
    const int rc = m_row.tryStep();
    if (rc == SQLITE_DONE) {
        throw RowsDiffer();
    }
    if (rc != SQLITE_ROW) {
        sqlite::throwEngineError(rc);
    }
}

// The walk's next match, checked against the rowids the counting kept.
void SegmentRecords::stepWalk() {
    const Segment& segment = m_segments[m_segment];
    const int rc = m_walk.tryStep();
    if (rc == SQLITE_DONE) {
        throw RowsDiffer();
    }
    if (rc != SQLITE_ROW) {
        sqlite::throwEngineError(rc);
    }
    ++m_walkPlace;
    // Only the next entry is compared, so expected must be in rising order of place.
    if (m_nextExpected < segment.expected.size() &&
        segment.expected[m_nextExpected].first == m_walkPlace) {
        if (m_walk.columnInt64(0) != segment.expected[m_nextExpected].second) {
            throw RowsDiffer();
        }
        ++m_nextExpected;
    }
}

} // namespace kalivor::search
