#pragma once

#include "errors/errors.h"
#include "results/record_source.h"
#include "search/table/part_plan.h"
#include "search/table/patterns.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

#include <cstdint>
#include <utility>
#include <vector>

// Reading a page's rows back by their rowids, with the criteria, each
// checked against what the way that found them saw.
namespace kalivor::search {

// Rows of the page from one range: by their kept rowids one by one, or by a
// walk of the range's matches from a kept rowid on.
struct Segment {
    std::vector<std::int64_t> rowids;
    RowidRange walked{};
    std::int64_t skip = 0; // matches of the walk before the page's
    std::int64_t take = 0;
    // The rowids the walk must meet, by their place in it.
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
};

// What the reading back finds that the counting did not: another version
// of the file, or a tree whose order the engine did not notice was wrong.
class RowsDiffer : public Error {
public:
    RowsDiffer() : Error("the rows read differ from the rows counted") {}
};

// The page's rows, segment after segment, as the loader reads it: the same
// table's select *, so the columns and their declared types are the single
// statement's. Throws RowsDiffer where a row is not the one counted.
class SegmentRecords final : public results::RecordSource {
public:
    // Prepares the statements and reads the first row; throws SqlError.
    SegmentRecords(sqlite::Database& db, const PagePatterns& patterns,
                   std::vector<Segment> segments);

    bool hasRecord() const override { return m_segment < m_segments.size(); }
    void advance() override;
    // Column 0 is the rowid, for the checks; the row follows it.
    int fieldCount() const override { return current().columnCount() - 1; }
    std::optional<std::string_view> field(int index) const override {
        return current().columnTextOrNull(index + 1);
    }
    const char* declaredType(int index) const override {
        return current().columnDeclaredType(index + 1);
    }

private:
    const sqlite::Statement& current() const;
    void startSegment();
    void stepToRow();
    void stepWalk();

    std::vector<Segment> m_segments;
    sqlite::Statement m_walk;
    sqlite::Statement m_row;
    std::size_t m_segment = 0;
    std::int64_t m_rowInSegment = 0;
    std::int64_t m_walkPlace = 0;
    std::size_t m_nextExpected = 0;
};

} // namespace kalivor::search
