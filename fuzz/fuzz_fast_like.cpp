// Differential fuzz target: the fast like() against the engine's built-in on
// fuzzed pattern/value pairs. The input is split at its first 0xFF 0x00 pair
// (pattern before, value after; without one, halves); the first byte chooses
// how the two are bound, so that numbers, BLOBs and NULL are reached too.

#include "search/like/fast_like.h"
#include "search/like/like_pattern.h"
#include "sqlite/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using kalivor::sqlite::Database;
using kalivor::sqlite::Statement;

// One connection and its prepared `?2 LIKE ?1`; and the same pattern over
// three rows at one call site (the value, then the pattern's own text, then
// the value again), whose later rows reuse the pattern analysed at the first.
// Setting up aborts on failure.
class Probe {
public:
    explicit Probe(bool fast)
        : m_db(":memory:", Database::kReadWriteCreate), m_statement(setUp(m_db, fast)),
          m_rows(m_db.prepare("WITH RECURSIVE r(i, x) AS (SELECT 0, ?2 UNION ALL"
                              " SELECT i + 1, CASE i WHEN 0 THEN ?3 ELSE ?2 END FROM r"
                              " WHERE i < 2) SELECT x LIKE ?1 FROM r ORDER BY i")) {}

    // The step's result code, then NULL (-1), 0 or 1.
    std::pair<int, int> like(std::string_view pattern, std::string_view value, unsigned kinds) {
        m_statement.reset();
        bind(m_statement, 1, pattern, kinds & 7);
        bind(m_statement, 2, value, (kinds >> 3) & 7);
        const int rc = m_statement.tryStep();
        const int result = rc != SQLITE_ROW ? -2
                           : m_statement.columnType(0) == SQLITE_NULL
                               ? -1
                               : static_cast<int>(m_statement.columnInt64(0));
        return {rc, result};
    }

    // The step results and results of the three rows, as like() gives them.
    std::string likeRows(std::string_view pattern, std::string_view value, unsigned kinds) {
        m_rows.reset();
        bind(m_rows, 1, pattern, kinds & 7);
        bind(m_rows, 2, value, (kinds >> 3) & 7);
        bind(m_rows, 3, pattern, 4);
        std::string outcomes;
        for (int rc = m_rows.tryStep();; rc = m_rows.tryStep()) {
            outcomes += std::to_string(rc) + ":";
            if (rc != SQLITE_ROW) {
                return outcomes;
            }
            outcomes += m_rows.columnType(0) == SQLITE_NULL
                            ? "N "
                            : std::to_string(m_rows.columnInt64(0)) + " ";
        }
    }

private:
    static Statement setUp(Database& db, bool fast) {
        if (fast && !kalivor::search::registerFastLike(db)) {
            std::abort();
        }
        // A small limit so that the pattern length error is reached as well.
        sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 200);
        return db.prepare("SELECT ?2 LIKE ?1");
    }

    static void bind(Statement& statement, int index, std::string_view bytes, unsigned kind) {
        switch (kind) {
        case 0:
            statement.bindNull(index);
            break;
        case 1:
            statement.bindBlob(index, bytes);
            break;
        case 2: {
            std::int64_t number = 0;
            std::memcpy(&number, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
            statement.bindInt64(index, number % 1000000);
            break;
        }
        case 3:
            statement.bindDouble(index, static_cast<double>(bytes.size()) / 4.0);
            break;
        default:
            statement.bindText(index, bytes);
            break;
        }
    }

    Database m_db;
    Statement m_statement;
    Statement m_rows;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Probe builtin(false);
    static Probe fast(true);
    if (size == 0) {
        return 0;
    }
    const unsigned kinds = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = input.find(std::string_view("\xFF\0", 2));
    const std::string_view pattern =
        cut == std::string_view::npos ? input.substr(0, input.size() / 2) : input.substr(0, cut);
    const std::string_view value =
        cut == std::string_view::npos ? input.substr(input.size() / 2) : input.substr(cut + 2);
    const auto expected = builtin.like(pattern, value, kinds);
    const auto actual = fast.like(pattern, value, kinds);
    if (expected != actual) {
        std::fprintf(stderr, "built-in rc %d result %d, fast rc %d result %d\n", expected.first,
                     expected.second, actual.first, actual.second);
        std::abort();
    }
    if (builtin.likeRows(pattern, value, kinds) != fast.likeRows(pattern, value, kinds)) {
        std::fprintf(stderr, "built-in and fast differ on a later row\n");
        std::abort();
    }
    // The plain matcher, on the texts the engine compares.
    if ((kinds & 7) >= 4 && ((kinds >> 3) & 7) >= 4 && pattern.size() <= 200 &&
        expected.second != kalivor::search::likeMatches(pattern, value)) {
        std::fprintf(stderr, "likeMatches differs from the built-in\n");
        std::abort();
    }
    return 0;
}
