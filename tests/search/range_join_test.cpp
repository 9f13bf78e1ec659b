// The pieces of a split search on hand-built range scans: what a range
// keeps of its matches, the segments cut from them, the join of the walks
// and the reading back, each refusing what it must refuse.
#include "errors/errors.h"
#include "results/row_loader.h"
#include "search/directory/page_segments.h"
#include "search/directory/part_scan.h"
#include "search/table/patterns.h"
#include "search/table/query_text.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace kalivor;
using namespace kalivor::search;
using kalivor::fixtures::DirectoryDatabase;
using kalivor::fixtures::TempDirectory;
using Rowids = std::vector<std::int64_t>;

namespace {

// `last` is included only if the steps land on it, and a `first` beyond `last` gives an empty
// list.
Rowids rowidsFrom(std::int64_t first, std::int64_t last, std::int64_t step = 1) {
    Rowids rowids;
    for (std::int64_t rowid = first; rowid <= last; rowid += step) {
        rowids.push_back(rowid);
    }
    return rowids;
}

// The values 1 to `last` as a table of one column, `value`.
std::string series(int last) {
    // The parentheses let the text stand directly after "from" in an insert ... select.
    return "(with recursive s(value) as (select 1 union all select value + 1 from s where value "
           "< " +
           std::to_string(last) + ") select value from s)";
}

// Appends without sorting or removing duplicates, which the cases with rows out of order depend
// on.
Rowids joined(Rowids a, const Rowids& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- What a range keeps of its matches

TEST(RangeMatches, KeepsTheFirstAndLastBlockAndEveryBlocksFirstRowid) {
    RangeMatches matches;
    const Rowids all = rowidsFrom(10, 2 * 3500 + 8, 2); // 3500 matches, rowids 10, 12, ...
    for (const std::int64_t rowid : all) {
        matches.add(rowid);
    }
    ASSERT_EQ(matches.count(), 3500);
    // Positions are half open, as in rowids(from, to): slice(990, 1000) is the last ten matches of
    // the first block.
    auto slice = [&](std::int64_t from, std::int64_t to) {
        return Rowids(all.begin() + from, all.begin() + to);
    };
    EXPECT_EQ(matches.rowids(0, 1000), slice(0, 1000));
    EXPECT_EQ(matches.rowids(990, 1000), slice(990, 1000));
    EXPECT_EQ(matches.rowids(2500, 3500), slice(2500, 3500)) << "the last block";
    EXPECT_EQ(matches.rowids(3000, 3500), slice(3000, 3500));
    // A part that is not kept gives an empty list, never a shorter one. For 2499 to 3499 all but
    // one match are kept, and the answer is still empty, so a caller can tell "not kept" from
    // "few".
    EXPECT_TRUE(matches.rowids(1000, 2000).empty()) << "the middle is not kept";
    EXPECT_TRUE(matches.rowids(2499, 3499).empty()) << "one before the last block";
    EXPECT_EQ(matches.checkpoint(0), 10);
    // Position k holds rowid 10 + 2k, so the checkpoint at 1000 is 2010. The checkpoints remain
    // when the middle blocks are dropped and give a later walk a place to start.
    EXPECT_EQ(matches.checkpoint(1000), all[1000]);
    EXPECT_EQ(matches.checkpoint(3000), all[3000]);
}

TEST(RangeMatches, FewMatchesAreAllKept) {
    RangeMatches matches;
    for (const std::int64_t rowid : {-7, 3, 4, 900}) {
        matches.add(rowid);
    }
    EXPECT_EQ(matches.count(), 4);
    EXPECT_EQ(matches.rowids(0, 4), (Rowids{-7, 3, 4, 900}));
    EXPECT_EQ(matches.rowids(1, 3), (Rowids{3, 4}));
}

// ---- Segments

// A range whose matches are `rowids`.
void fillMatches(RangeScan& scan, RowidRange range, const Rowids& rowids) {
    scan.range = range;
    for (const std::int64_t rowid : rowids) {
        scan.matches.add(rowid);
    }
}

using Expected = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(SegmentOf, CloseKeptRowidsAreWalkedAndCheckedOneByOne) {
    RangeScan scan;
    fillMatches(scan, {1, 5000}, joined(rowidsFrom(1, 300), rowidsFrom(302, 401)));
    // Positions 295 to 304 are rowids 296 to 300 and 302 to 306, since 301 does not match. Walking
    // eleven rowids for ten rows is cheap, so a walk is chosen, and because the rowids are known
    // each row gets its own entry in `expected`.
    const Segment segment = segmentOf(scan, 295, 305);
    EXPECT_TRUE(segment.rowids.empty());
    EXPECT_EQ(segment.walked.first, 296);
    EXPECT_EQ(segment.walked.last, 306);
    EXPECT_EQ(segment.skip, 0);
    EXPECT_EQ(segment.take, 10);
    EXPECT_EQ(segment.expected, (Expected{{0, 296},
                                          {1, 297},
                                          {2, 298},
                                          {3, 299},
                                          {4, 300},
                                          {5, 302},
                                          {6, 303},
                                          {7, 304},
                                          {8, 305},
                                          {9, 306}}));
}

// Positions 3 to 6 are rowids 3000 to 6000. A walk would pass 3001 rowids for four rows, so each
// one is looked up. There is nothing in `expected`, as the rowids themselves say which rows must
// be found.
TEST(SegmentOf, KeptRowidsFarApartAreLookedUpOneByOne) {
    RangeScan scan;
    fillMatches(scan, {0, 1'000'000}, rowidsFrom(0, 999'000, 1000));
    const Segment segment = segmentOf(scan, 3, 7);
    EXPECT_EQ(segment.rowids, (Rowids{3000, 4000, 5000, 6000}));
    EXPECT_EQ(segment.take, 4);
    EXPECT_TRUE(segment.expected.empty());
}

TEST(SegmentOf, TheMiddleOfManyMatchesIsWalkedFromTheCheckpointBefore) {
    RangeScan scan;
    const Rowids all = rowidsFrom(1, 3 * 5000, 3); // 5000 matches
    fillMatches(scan, {1, 20000}, all);
    // Position 1500 lies in a block that was dropped, so the walk starts at checkpoint 1000, rowid
    // 3001, and skips 500 matches. The rowid of the last wanted match is not known, so the walk
    // may go to the end of the range and `take` stops it.
    const Segment segment = segmentOf(scan, 1500, 2500);
    EXPECT_TRUE(segment.rowids.empty());
    EXPECT_EQ(segment.walked.first, all[1000]);
    EXPECT_EQ(segment.walked.last, 20000) << "to the range's end";
    EXPECT_EQ(segment.skip, 500);
    EXPECT_EQ(segment.take, 1000);
    // Positions in `expected` are counted from the start of the walk, skipped matches included:
    // checkpoint 2000 is position 1000 of this walk.
    EXPECT_EQ(segment.expected, (Expected{{0, all[1000]}, {1000, all[2000]}}));
    // A page that ends on the next checkpoint has nothing to check there.
    EXPECT_EQ(segmentOf(scan, 1000, 2000).expected, (Expected{{0, all[1000]}}));
}

// ---- The join of the walks

// The walk of `range` that visits `visited` in turn, through the program's
// walk function, as the engine would show it each row; `tableEnd` when the
// engine then reached the table's end. Every row the walk counts matches.
void fillWalk(RangeScan& scan, RowidRange range, std::optional<std::int64_t> start,
              const Rowids& visited, bool tableEnd) {
    // The scan should be a fresh one, since matches and walk are added to what it already holds.
    scan.range = range;
    std::atomic<bool> never{false};
    StatementBrake brake{&never, nullptr};
    // The watch only points to the scan and the brake. The database is declared after them and so
    // is closed first, while the pointers of its registered function are still valid.
    WalkWatch watch{&scan.walk, &scan.range, &brake};
    sqlite::Database db(":memory:", sqlite::Database::kReadWriteCreate);
    registerWalkFunction(db, &watch);
    sqlite::Statement show = db.prepare(std::string("select ") + kWalkFunction + "(?)");
    for (const std::int64_t rowid : visited) {
        // SQLite refuses to bind a parameter on a statement that has been stepped and not reset.
        show.reset();
        show.bindInt64(1, rowid);
        ASSERT_TRUE(show.step());
        // The function returns 0 for rows past the end of the range: they are visited for the
        // overlap with the next walk but are not matches of this one.
        if (show.columnInt64(0) != 0) {
            scan.matches.add(rowid);
        }
    }
    scan.walk.start = start;
    // The engine itself would tell that no row is left; here the test says so in its place.
    scan.walk.whole = scan.walk.whole || tableEnd;
}

// A table of rowids 1 to 300 in three ranges, every row a match.
constexpr RowidRange kRanges[] = {{1, 100}, {101, 200}, {201, 300}};

// What range k's walk visits in a healthy table: from its first row to
// kJoinOverlap rows past its exit, or to the table's end.
Rowids healthyWalk(std::size_t k) {
    // Range 0 is walked from 1 to 228, its own 100 rows and 128 of the next range. For range 1 the
    // same sum gives 328, so the walk stops at the table's last rowid, 300.
    return rowidsFrom(kRanges[k].first,
                      std::min<std::int64_t>(300, kRanges[k].last + std::int64_t{kJoinOverlap}));
}

// `start` is the rowid the walk is held to have begun at, kept apart from `visited` so that a case
// can let the two disagree. An empty plan stands for a range that the page does not need.
struct WalkPlan {
    std::optional<std::int64_t> start;
    Rowids visited;
    bool tableEnd;
};

struct JoinCase {
    const char* description;
    WalkPlan walks[3];
    Window window;
    // The index of the range in which the page ends; ranges after it may be left unwalked.
    std::size_t lastNeeded;
    Fallback expected;
};

// True for ranges 1 and 2, whose overlap of 128 rows reaches rowid 300.
WalkPlan healthy(std::size_t k) {
    return {kRanges[k].first, healthyWalk(k), kRanges[k].last + 128 >= 300};
}

// Asks for more than the 300 matches there are, so the page is never full and the walks have to
// prove where the table ends.
const Window kWholeTable{0, 1000};

// Neighbouring walks join when the rows one sees past its range, its closing, are the first rows
// the next one sees, its opening. In the healthy table walk 0 closes with 101 to 228 and walk 1
// opens with the same rows. The first failure found decides which Fallback is returned.
std::vector<JoinCase> joinCases() {
    // Walk 0 without 161 still closes with 128 rows, so only comparing row by row finds the
    // difference. A walk begun at 101 that first sees 104 agrees with its neighbour, and only its
    // start gives it away. An opening of 201 to 220 is enough for a page ending at 220, but not
    // for 221, which needs a row not yet seen. Walks that reach the table's end at 290 or 301 are
    // refused because the last range says 300.
    return {
        {"walks that join, to the table's end",
         {healthy(0), healthy(1), healthy(2)},
         kWholeTable,
         2,
         Fallback::None},
        {"walks that join, the page ends in the second range",
         {healthy(0), healthy(1), {}},
         {0, 150},
         1,
         Fallback::None},
        {"a row out of order within a range",
         {{1, joined(joined(rowidsFrom(1, 30), Rowids{25}), rowidsFrom(31, 50)), false}, {}, {}},
         {0, 50},
         0,
         Fallback::Disorder},
        {"a row below its range",
         {{0, joined(Rowids{0}, rowidsFrom(1, 50)), false}, {}, {}},
         {0, 50},
         0,
         Fallback::Disorder},
        {"the first walk did not see the table's first row",
         {{1, rowidsFrom(2, 228), false}, healthy(1), healthy(2)},
         kWholeTable,
         2,
         Fallback::WalkUnseen},
        {"a later walk did not see its range's first row",
         {{1, joined(rowidsFrom(1, 100), rowidsFrom(104, 231)), false},
          {101, rowidsFrom(104, 300), true},
          healthy(2)},
         kWholeTable,
         2,
         Fallback::WalkUnseen},
        {"a gap: the next walk begins after the closing's first row",
         {healthy(0), {110, rowidsFrom(110, 300), true}, healthy(2)},
         kWholeTable,
         2,
         Fallback::Join},
        {"an overlap that differs in its middle",
         {{1, joined(rowidsFrom(1, 160), rowidsFrom(162, 229)), false}, healthy(1), healthy(2)},
         kWholeTable,
         2,
         Fallback::Join},
        {"an overlap shorter than the next opening",
         {{1, rowidsFrom(1, 150), true}, healthy(1), healthy(2)},
         kWholeTable,
         2,
         Fallback::Join},
        {"a short opening that ends the page, its earlier matches exact",
         {healthy(0), healthy(1), {201, rowidsFrom(201, 220), false}},
         {0, 220},
         2,
         Fallback::None},
        {"a short opening that does not end the page",
         {healthy(0), healthy(1), {201, rowidsFrom(201, 220), false}},
         {0, 221},
         2,
         Fallback::Join},
        {"a short opening that is not the closing's first rows",
         {healthy(0), healthy(1), {201, joined(rowidsFrom(201, 210), rowidsFrom(212, 222)), false}},
         {0, 221},
         2,
         Fallback::Join},
        {"the last range ends before the table's last rowid",
         {healthy(0), {101, rowidsFrom(101, 290), true}, {201, rowidsFrom(201, 290), true}},
         kWholeTable,
         2,
         Fallback::Join},
        {"the last range goes past the table's last rowid",
         {healthy(0), {101, rowidsFrom(101, 301), true}, {201, rowidsFrom(201, 301), true}},
         kWholeTable,
         2,
         Fallback::Join},
        {"the range the page ends in reaches the table's end before the ranges after it",
         {healthy(0), {101, rowidsFrom(101, 180), true}, {}},
         {0, 180},
         1,
         Fallback::Join},
    };
}

TEST(WalksJoin, RefusesEveryWalkThatIsNotThePlainScan) {
    for (const JoinCase& c : joinCases()) {
        SCOPED_TRACE(c.description);
        // New scans for each case, so that no rows are left over from the one before.
        std::vector<RangeScan> scans(3);
        for (std::size_t k = 0; k < 3; ++k) {
            fillWalk(scans[k], kRanges[k], c.walks[k].start, c.walks[k].visited,
                     c.walks[k].tableEnd);
        }
        EXPECT_EQ(walksJoin(scans, c.window, c.lastNeeded), c.expected)
            << "got " << describe(walksJoin(scans, c.window, c.lastNeeded));
    }
}

TEST(WalksJoin, TheSegmentsOfJoinedWalksAreThePagesMatches) {
    std::vector<RangeScan> scans(3);
    for (std::size_t k = 0; k < 3; ++k) {
        const WalkPlan plan = healthy(k);
        fillWalk(scans[k], kRanges[k], plan.start, plan.visited, plan.tableEnd);
    }
    // Positions 90 to 214 are rowids 91 to 215, as every row matches: ten from range 0, all 100
    // from range 1 and fifteen from range 2, together 125.
    const Window window{90, 215};
    // The join comes first: a range's first position in the page is the sum of the matches before
    // it, which holds only if the walks fit together.
    ASSERT_EQ(walksJoin(scans, window, 2), Fallback::None);
    const std::vector<Segment> segments = pageSegments(scans, window, 2);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].walked.first, 91);
    EXPECT_EQ(segments[0].take, 10);
    EXPECT_EQ(segments[1].walked.first, 101);
    EXPECT_EQ(segments[1].walked.last, 200);
    EXPECT_EQ(segments[1].take, 100);
    EXPECT_EQ(segments[2].walked.first, 201);
    EXPECT_EQ(segments[2].walked.last, 215);
    EXPECT_EQ(segments[2].take, 15);
}

// ---- The walk function on the engine

// A table of rowids 1 to 300 in a file, for the engine's own walks.
class EngineWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection is closed at the end of SetUp(), before a walk opens the file again.
        DirectoryDatabase db(m_dir.file("fone.db3"));
        db.exec("insert into fone(rowid, numb, nam, adr) select value, printf('%07d', value),"
                " 'NAME ' || value, 'STREET ' || value from " +
                series(300));
    }

    struct Walked {
        RangeWalk walk;
        Rowids matches;
    };

    // Range [101, 200]'s walk with `criteria`, run to its end.
    Walked walk(const Criteria& criteria, TermOrder order) {
        sqlite::Database db(m_dir.file("fone.db3").string(), sqlite::Database::kReadWriteCreate);
        RangeScan scan;
        scan.range = {101, 200};
        std::atomic<bool> never{false};
        StatementBrake brake{&never, nullptr};
        WalkWatch watch{&scan.walk, &scan.range, &brake};
        // SQLite looks functions up when a statement is prepared, so the walk function must be
        // registered before that.
        registerWalkFunction(db, &watch);
        sqlite::Statement statement = db.prepare(rangeWalkText(order));
        bindCriteria(statement, patternsFor(criteria));
        // Only the start is bound here; the walk function knows the end of the range from the
        // watch, so the statement itself runs on past 200 for the overlap.
        statement.bindInt64(":first", 101);
        Walked walked;
        while (statement.step()) {
            walked.matches.push_back(statement.columnInt64(0));
        }
        // Copied after the loop, because the walk is filled in while the statement is stepped.
        walked.walk = scan.walk;
        return walked;
    }

    TempDirectory m_dir;
};

TEST_F(EngineWalk, TheWalkFunctionSeesEveryRowAlsoWhereNoneMatches) {
    const Walked none = walk({u"", u"nowhere"}, TermOrder::WalkFirst);
    EXPECT_TRUE(none.matches.empty());
    EXPECT_EQ(none.walk.first, 101);
    EXPECT_EQ(none.walk.last, 200);
    // The exit is the first rowid seen past the range. The closing begins with it and has only 100
    // rows here, as the table ends at 300 before the overlap is full.
    EXPECT_EQ(none.walk.exit, 201);
    EXPECT_TRUE(none.walk.inOrder);
    EXPECT_EQ(none.walk.opening, rowidsFrom(101, 228));
    EXPECT_EQ(none.walk.closing, rowidsFrom(201, 300)) << "to the table's end";

    const Walked some = walk({u"", u"name 15"}, TermOrder::WalkFirst);
    // The names are numbered without padding, so "NAME 15" begins only those of 150 to 159 within
    // this range.
    EXPECT_EQ(some.matches, rowidsFrom(150, 159));
    EXPECT_EQ(some.walk.opening, rowidsFrom(101, 228)) << "the rows that do not match too";
}

// What the split's check of each walk's first row is there for.
TEST_F(EngineWalk, AnEngineTestingTheCriteriaFirstShowsTheWalkOnlyTheMatches) {
    // When the criteria are tested first, the walk function is not called for rows that fail them.
    // The walk then reports 150 as its first row although it began at 101, a difference that
    // walksJoin() answers with WalkUnseen.
    const Walked walked = walk({u"", u"name 15"}, TermOrder::CriteriaFirst);
    EXPECT_EQ(walked.matches, rowidsFrom(150, 159));
    EXPECT_EQ(walked.walk.first, 150);
    EXPECT_EQ(walked.walk.opening, rowidsFrom(150, 159));
}

// ---- Reading back

struct ReadBack {
    // Filled also when the reading fails, with the rows given before the failure.
    std::vector<std::string> rows; // the phone of each row
    std::string failure;
};

class ReadingBack : public ::testing::Test {
protected:
    void SetUp() override {
        DirectoryDatabase db(m_dir.file("fone.db3"));
        // Rowids 1 to 60; the names of multiples of 3 hold MATCH.
        db.exec("insert into fone(rowid, numb, nam, adr) select value, 'P' || value,"
                " case when value % 3 = 0 then 'MATCH ' || value else 'OTHER' end, 'A' from " +
                series(60));
    }

    // Gives every Error back as its message, so that a test can look at the rows and the failure
    // together. Other exceptions pass through and fail the test.
    ReadBack read(std::vector<Segment> segments) {
        sqlite::Database db(m_dir.file("fone.db3").string(), sqlite::Database::kReadWriteCreate);
        ReadBack result;
        try {
            SegmentRecords records(db, patternsFor({u"", u"match"}), std::move(segments));
            const results::LoadedPage page = results::loadRows(records, nullptr);
            // loadRows() puts a failure into the page instead of throwing it. The rows are copied
            // first, and only then is the failure thrown again for the handler below.
            for (const results::ResultRow& row : page.rows) {
                result.rows.push_back(text::toUtf8(row.cells[0]));
            }
            if (page.failure) {
                std::rethrow_exception(page.failure);
            }
        } catch (const Error& error) {
            result.failure = error.what();
        }
        return result;
    }

    TempDirectory m_dir;
};

Segment byRowids(Rowids rowids) {
    Segment segment;
    // The size is read before the move, which leaves the parameter in an unspecified state.
    segment.take = static_cast<std::int64_t>(rowids.size());
    segment.rowids = std::move(rowids);
    return segment;
}

// Positions in `expected` count the matches from the start of `range`, including those that `skip`
// passes over.
Segment walked(RowidRange range, std::int64_t skip, std::int64_t take, Expected expected) {
    Segment segment;
    segment.walked = range;
    segment.skip = skip;
    segment.take = take;
    segment.expected = std::move(expected);
    return segment;
}

// read() keeps only the message of an error, so the kind of failure is recognised by this text.
const std::string kRowsDiffer = RowsDiffer().what();

TEST_F(ReadingBack, GivesTheCountedRowsSegmentAfterSegment) {
    // The walk meets the matches 33, 36, 39 and 42. It skips the first and gives three, yet 33 is
    // still checked as position 0 and 42 as position 3.
    const ReadBack back = read({byRowids({3, 30}), walked({33, 60}, 1, 3, {{0, 33}, {3, 42}})});
    EXPECT_EQ(back.rows, (std::vector<std::string>{"P3", "P30", "P36", "P39", "P42"}));
    EXPECT_EQ(back.failure, "");
}

TEST_F(ReadingBack, RefusesAKeptRowidThatIsNotFound) {
    // The table ends at 60, so 61 is not found. The reading stops there: 6 exists and matches, but
    // it is not given.
    const ReadBack missing = read({byRowids({3, 61, 6})});
    EXPECT_EQ(missing.rows, (std::vector<std::string>{"P3"}));
    EXPECT_EQ(missing.failure, kRowsDiffer);
    // Row 4 exists, but its name is OTHER; a lookup by rowid tests the criteria again.
    const ReadBack notMatching = read({byRowids({3, 4})});
    EXPECT_EQ(notMatching.rows, (std::vector<std::string>{"P3"}));
    EXPECT_EQ(notMatching.failure, kRowsDiffer) << "a row that no longer matches";
    EXPECT_EQ(read({byRowids({62})}).failure, kRowsDiffer) << "the first row";
}

TEST_F(ReadingBack, RefusesAWalkedRowThatIsNotTheOneCounted) {
    const ReadBack first = read({walked({30, 60}, 0, 2, {{0, 31}})});
    EXPECT_EQ(first.failure, kRowsDiffer);
    // The matches from 30 are 30, 33 and 36, while position 2 should be 39. The check comes before
    // the row is given, so P36 does not appear.
    const ReadBack later = read({walked({30, 60}, 0, 3, {{0, 30}, {2, 39}})});
    EXPECT_EQ(later.rows, (std::vector<std::string>{"P30", "P33"}));
    EXPECT_EQ(later.failure, kRowsDiffer);
}

TEST_F(ReadingBack, RefusesAWalkThatEndsBeforeItsRows) {
    // Only 51, 54, 57 and 60 match up to the end, four of the five rows to take. The single
    // expected position is right, so it is the count alone that shows the loss, after the four
    // rows have been given.
    const ReadBack back = read({walked({50, 60}, 0, 5, {{0, 51}})});
    EXPECT_EQ(back.rows, (std::vector<std::string>{"P51", "P54", "P57", "P60"}));
    EXPECT_EQ(back.failure, kRowsDiffer);
}

} // namespace
