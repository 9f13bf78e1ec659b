#include "search/table/part_plan.h"

#include "search/table/query_text.h"
#include "sqlite/function.h"

#include <sched.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>

namespace kalivor::search {
namespace {

void bindIfPresent(sqlite::Statement& statement, const char* name, std::int64_t value) {
    if (statement.parameterIndex(name) != 0) {
        statement.bindInt64(name, value);
    }
}

// The first value of a query's first row; nullopt for NULL or no row.
std::optional<std::string> singleValue(sqlite::Database& db, const char* sql) {
    sqlite::Statement statement = db.prepare(sql);
    if (!statement.step()) {
        return std::nullopt;
    }
    const std::optional<std::string_view> value = statement.columnTextOrNull(0);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// An ordinary rowid table named fone in the main database only (a temporary
// table of that name would hide it), with no column that hides the rowid.
constexpr const char* kTableCheck =
    "select (select count(*) from pragma_table_list where name = 'fone' collate nocase) = 1\n"
    "   and exists (select 1 from pragma_table_list where name = 'fone' collate nocase\n"
    "               and schema = 'main' and type = 'table' and wr = 0)\n"
    "   and not exists (select 1 from pragma_table_info('fone')\n"
    "                   where name = 'rowid' collate nocase)";

// The engine's whole plan for `sql` with the page's values bound: the detail
// of its only step, or nullopt when it has more than one.
std::optional<std::string> onlyPlanStep(sqlite::Database& db, const std::string& sql,
                                        const PageParameters& parameters) {
    sqlite::Statement plan = db.prepare("explain query plan " + sql);
    bindCriteria(plan, parameters.patterns); // every statement planned here has them
    bindIfPresent(plan, ":first", 0);
    bindIfPresent(plan, ":last", 0);
    bindIfPresent(plan, ":lm", parameters.lm);
    bindIfPresent(plan, ":rowid", 0);
    std::optional<std::string> detail;
    while (plan.step()) {
        if (detail) {
            return std::nullopt;
        }
        detail = std::string(plan.columnText(3));
    }
    return detail;
}

bool planIs(sqlite::Database& db, const std::string& sql, const PageParameters& parameters,
            std::string_view expected) {
    const std::optional<std::string> detail = onlyPlanStep(db, sql, parameters);
    return detail && *detail == expected;
}

// Every statement of the split reads the table in rowid order: the page
// query as a plain scan, the split's as rowid searches. The seek of a range's
// first row (rangeStartText) is the walk's without its other terms: proven
// with the walk's.
bool plansAreRowidOrder(sqlite::Database& db, const PageParameters& parameters) {
    return planIs(db, pageQueryText(), parameters, "SCAN fone") &&
           planIs(db, rangeWalkText(), parameters,
                  "SEARCH fone USING INTEGER PRIMARY KEY (rowid>?)") &&
           planIs(db, rangeRowsText(), parameters,
                  "SEARCH fone USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)") &&
           planIs(db, matchingRowText(), parameters,
                  "SEARCH fone USING INTEGER PRIMARY KEY (rowid=?)");
}

// Lets every row by: the walk's statement is planned here with the function
// that a part connection later gives it.
void planningWalk(sqlite::FunctionCall& call) noexcept {
    call.resultInt(1);
}

void registerPlanningWalk(sqlite::Database& db) {
    // Direct calls only: nothing the file defines can reach it.
    sqlite::defineFunction<&planningWalk>(db, kWalkFunction, 1, sqlite::FunctionUse::DirectOnly);
}

// Equal spans of rowid values from the first rowid to the last; holes in the
// rowids make some ranges smaller.
std::vector<RowidRange> splitRowids(std::int64_t first, std::int64_t last, unsigned count) {
    const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    const std::uint64_t step = span / count;
    std::vector<RowidRange> ranges;
    std::uint64_t start = static_cast<std::uint64_t>(first);
    for (unsigned range = 0; range < count; ++range) {
        const std::uint64_t end =
            range + 1 == count ? static_cast<std::uint64_t>(last) : start + step - 1;
        ranges.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
        start = end + 1;
    }
    return ranges;
}

} // namespace

unsigned rangeCountFor(std::int64_t databasePages, unsigned threads) noexcept {
    const std::int64_t wanted = databasePages / kDatabasePagesPerRange;
    return static_cast<unsigned>(
        std::clamp<std::int64_t>(wanted, std::int64_t{threads} * kMinRangesPerThread,
                                 std::int64_t{threads} * kMaxRangesPerThread));
}

Fallback ScanOrder::refusal() noexcept {
    if (!m_refusal) {
        try {
            registerPlanningWalk(m_db);
            m_refusal = singleValue(m_db, kTableCheck) != "1"    ? Fallback::NotARowidTable
                        : plansAreRowidOrder(m_db, m_parameters) ? Fallback::None
                                                                 : Fallback::Plan;
        } catch (...) {
            m_refusal = Fallback::Plan;
        }
    }
    return *m_refusal;
}

unsigned countingThreadCount() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                            ? CPU_COUNT(&cpus)
                            : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(static_cast<unsigned>(std::max(allowed, 1)), 1u, kMaxCountingThreads);
}

RangePlan planRanges(sqlite::Database& db, ScanOrder& order, unsigned threads,
                     unsigned rangesPerThread, std::int64_t minimumDatabasePages) noexcept {
    if (threads < 2) {
        return {{}, Fallback::OneThread};
    }
    try {
        const Fallback refused = order.refusal();
        if (refused == Fallback::NotARowidTable) {
            return {{}, refused};
        }
        if (singleValue(db, "pragma journal_mode") == "wal") {
            return {{}, Fallback::WalMode};
        }
        if (refused != Fallback::None) {
            return {{}, refused};
        }
        const std::optional<std::string> pages = singleValue(db, "pragma page_count");
        if (!pages || std::stoll(*pages) < minimumDatabasePages) {
            return {{}, Fallback::SmallFile};
        }
        const unsigned count = rangesPerThread > 0 ? threads * rangesPerThread
                                                   : rangeCountFor(std::stoll(*pages), threads);
        // Each an index search: min() and max() together would scan the table.
        const std::optional<std::string> first = singleValue(db, "select min(rowid) from fone");
        const std::optional<std::string> last = singleValue(db, "select max(rowid) from fone");
        if (!first || !last) {
            return {{}, Fallback::FewRowids};
        }
        const std::int64_t low = std::stoll(*first);
        const std::int64_t high = std::stoll(*last);
        if (static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) < count) {
            return {{}, Fallback::FewRowids};
        }
        return {splitRowids(low, high, count)};
    } catch (...) {
        return {{}, Fallback::Plan};
    }
}

RangePlan planRanges(sqlite::Database& db, const PageParameters& parameters, unsigned threads,
                     unsigned rangesPerThread, std::int64_t minimumDatabasePages) noexcept {
    ScanOrder order(db, parameters);
    return planRanges(db, order, threads, rangesPerThread, minimumDatabasePages);
}

} // namespace kalivor::search
