#pragma once

#include "results/record_source.h"
#include "search/directory/part_scan.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

#include <cstdint>
#include <vector>

// Cutting the page from the parts' matches, and reading its rows.
namespace kalivor::search {

// Rows of the page from one part: by their kept rowids, or, for a stretch in
// the middle of a part's matches, by the part's conditions again from the
// kept rowid before it.
struct Segment {
    std::vector<std::int64_t> rowids;
    RowidRange range{};
    std::int64_t skip = 0;
    std::int64_t take = 0;
};

// The matches of the parts before part `next`, counted otherwise.
struct PartsCounted {
    std::size_t next = 0;
    std::int64_t before = 0;
};

// The segments of the parts from `counted.next`, once they are done up to
// `lastNeeded`.
std::vector<Segment> pageSegments(const Run& run, const PartsCounted& counted,
                                  std::size_t lastNeeded);

// The page's rows, segment after segment, as the loader reads them: the
// parts select * from the same table, so the columns and their declared
// types are the single statement's.
class SegmentRecords final : public results::RecordSource {
public:
    // Prepares the statements and reads the first row; throws SqlError.
    SegmentRecords(sqlite::Database& db, const PagePatterns& patterns,
                   std::vector<Segment> segments);

    bool hasRecord() const override { return m_segment < m_segments.size(); }
    void advance() override;
    int fieldCount() const override { return current().columnCount(); }
    std::optional<std::string_view> field(int index) const override {
        return current().columnTextOrNull(index);
    }
    const char* declaredType(int index) const override {
        return current().columnDeclaredType(index);
    }

private:
    const sqlite::Statement& current() const;
    void startSegment();
    void step(const Segment& segment);

    const PagePatterns& m_patterns;
    std::vector<Segment> m_segments;
    sqlite::Statement m_rangeRows;
    sqlite::Statement m_row;
    std::size_t m_segment = 0;
    std::int64_t m_rowInSegment = 0;
};

} // namespace kalivor::search
