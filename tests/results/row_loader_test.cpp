/*
 * Exercises loadRows against records kept in memory instead of a database. MemoryRecords hands out
 * fields, declared types and, on request, a failure in mid-read, while AddRowLog supplies the
 * handler called per row and notes what it was given. The tests compare the returned page, with
 * its rows and its stored failure, against that log.
 */
#include "results/row_loader.h"

#include "errors/errors.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kalivor::results;

namespace {

using Value = std::optional<std::string>;

// Records held in memory; fails on the advance past `failAfter` records.
class MemoryRecords : public RecordSource {
public:
    // The default of -1 matches no count of advances, so such a source does not fail.
    MemoryRecords(std::vector<const char*> types, std::vector<std::vector<Value>> records,
                  int failAfter = -1)
        : m_types(std::move(types)), m_records(std::move(records)), m_failAfter(failAfter) {}

    bool hasRecord() const override { return m_current < m_records.size(); }
    void advance() override {
        ++m_current;
        // Checked after the step: with failAfter 2 the records at 0 and 1 can be read, and the
        // move to the one at 2 throws.
        if (static_cast<int>(m_current) == m_failAfter) {
            throw kalivor::SqlError("SQL Error: database disk image is malformed");
        }
    }
    int fieldCount() const override { return static_cast<int>(m_types.size()); }
    std::optional<std::string_view> field(int index) const override {
        const Value& value = m_records.at(m_current).at(index);
        // The view points into m_records, which nothing here changes after construction, so it
        // holds as long as this object does.
        return value ? std::optional<std::string_view>(*value) : std::nullopt;
    }
    const char* declaredType(int index) const override { return m_types.at(index); }

private:
    std::vector<const char*> m_types;
    std::vector<std::vector<Value>> m_records;
    std::size_t m_current = 0;
    int m_failAfter;
};

// The conversion the window applies, recording when it was called.
struct AddRowLog {
    std::vector<int> indexes;
    std::vector<bool> filledBeforeCall;
    AddRowHandler handler() {
        // The lambda keeps a pointer to this log, so the log has to outlive the handler.
        return [this](ResultRows& rows, int index) {
            indexes.push_back(index);
            // A filled first cell stands for a filled row, so this works just for records whose
            // first field is not empty.
            filledBeforeCall.push_back(!rows.at(index).cells[0].empty());
        };
    }
};

const std::vector<const char*> kText3 = {"TEXT", "TEXT", "TEXT"};

} // namespace

TEST(RowLoader, FillsColumnsByPositionAndCallsTheHandlerAfterEachRow) {
    MemoryRecords records(kText3, {{"11-11-11", "ИВАНОВ", "УЛ. ЛЕНИНА"}, {"22", Value{}, "X"}});
    AddRowLog log;
    const LoadedPage page = loadRows(records, log.handler());
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_FALSE(page.failure);
    EXPECT_EQ(page.rows[0].cells[0], u"11-11-11");
    EXPECT_EQ(page.rows[1].cells[1], u"") << "NULL text shows empty";
    EXPECT_EQ(page.rows[1].cells[2], u"X");
    EXPECT_EQ(log.indexes, (std::vector<int>{0, 1}));
    EXPECT_EQ(log.filledBeforeCall, (std::vector<bool>{true, true}));
}

TEST(RowLoader, AnEmptyResultGivesNoRowsAndNoHandlerCall) {
    MemoryRecords records(kText3, {});
    AddRowLog log;
    EXPECT_TRUE(loadRows(records, log.handler()).rows.empty());
    EXPECT_TRUE(log.indexes.empty());
}

TEST(RowLoader, FieldsAfterTheThirdAreNotShownAndMissingOnesStayEmpty) {
    MemoryRecords five({"TEXT", "TEXT", "TEXT", "TEXT", "TEXT"}, {{"a", "b", "c", "d", "e"}});
    EXPECT_EQ(loadRows(five, {}).rows.at(0), (ResultRow{{u"a", u"b", u"c"}}));
    MemoryRecords one({"TEXT"}, {{"a"}});
    EXPECT_EQ(loadRows(one, {}).rows.at(0), (ResultRow{{u"a", u"", u""}}));
}

TEST(RowLoader, EachColumnFollowsItsDeclaredType) {
    MemoryRecords records({"INTEGER", "VARCHAR(3)", nullptr},
                          {{"12-34-56", "abcdef", std::string(300, 'z')}, {Value{}, "ab", "q"}});
    const LoadedPage page = loadRows(records, {});
    // "12-34-56" is not a plain integer and shows as 0, as does the NULL in the next record.
    // VARCHAR(3) cuts abcdef to abc, and the column without a declared type stops at 255 of its
    // 300 characters.
    EXPECT_EQ(page.rows.at(0), (ResultRow{{u"0", u"abc", std::u16string(255, u'z')}}));
    EXPECT_EQ(page.rows.at(1), (ResultRow{{u"0", u"ab", u"q"}}));
}

TEST(RowLoader, AFailurePartWayKeepsTheRowsReceivedAndReportsIt) {
    MemoryRecords records(kText3, {{"1", "a", "x"}, {"2", "b", "y"}, {"3", "c", "z"}}, 2);
    AddRowLog log;
    const LoadedPage page = loadRows(records, log.handler());
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[1].cells[0], u"2");
    EXPECT_EQ(log.indexes, (std::vector<int>{0, 1})) << "both received rows were converted";
    ASSERT_TRUE(page.failure);
    try {
        // Rethrowing is the way to look inside an exception_ptr; an error of another type would
        // pass the catch and fail the test.
        std::rethrow_exception(page.failure);
    } catch (const kalivor::SqlError& error) {
        EXPECT_STREQ(error.what(), "SQL Error: database disk image is malformed");
    }
}
