#include "search/like/fast_like.h"

#include "search/like/like_pattern.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

namespace kalivor::search {
namespace {

void deletePattern(void* pattern) {
    delete static_cast<LikePattern*>(pattern);
}

void tooComplex(sqlite3_context* context) {
    sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
}

int patternLengthLimit(sqlite3_context* context) {
    return sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
}

// The value's part, once the pattern has passed.
[[gnu::always_inline]] inline void matchValue(sqlite3_context* context, const LikePattern& pattern,
                                              sqlite3_value* value, int valueType) {
    if (valueType == SQLITE_NULL) {
        return; // NULL
    }
    if (pattern.matchesEverything()) {
        sqlite3_result_int(context, 1);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (text == nullptr) {
        return; // out of memory: NULL, as the engine gives
    }
    sqlite3_result_int(context, pattern.matches(text) ? 1 : 0);
}

// Every row after the first: the pattern kept for this call site is the same
// argument value as when it was analysed (the engine drops it otherwise),
// neither NULL nor a BLOB, of known length. Kept short: a scan runs it once
// a row.
template <bool kBlobsNeverMatch>
void matchKept(sqlite3_context* context, const LikePattern& kept, sqlite3_value* value) {
    const int valueType = sqlite3_value_type(value);
    if (kBlobsNeverMatch && valueType == SQLITE_BLOB) {
        sqlite3_result_int(context, 0);
    } else if (kept.bytes() > patternLengthLimit(context)) {
        tooComplex(context);
    } else {
        matchValue(context, kept, value, valueType);
    }
}

// The first row of a call site: the same steps, in the same order, as the
// engine's own like(), and the pattern analysed and kept. Out of line, so
// that the row-by-row path stays short.
template <bool kBlobsNeverMatch>
[[gnu::noinline]] void analyseAndMatch(sqlite3_context* context, sqlite3_value** argv) noexcept {
    if (kBlobsNeverMatch && (sqlite3_value_type(argv[0]) == SQLITE_BLOB ||
                             sqlite3_value_type(argv[1]) == SQLITE_BLOB)) {
        sqlite3_result_int(context, 0);
        return;
    }
    const int patternBytes = sqlite3_value_bytes(argv[0]);
    if (patternBytes > patternLengthLimit(context)) {
        tooComplex(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (text == nullptr) {
        return; // NULL
    }
    try {
        auto pattern = std::make_unique<LikePattern>(std::string_view(text), patternBytes);
        const LikePattern& analysed = *pattern;
        const int valueType = sqlite3_value_type(argv[1]);
        matchValue(context, analysed, argv[1], valueType);
        // Kept for the next rows while the argument stays the same (a literal
        // or a bound parameter); on failure the engine deletes it at once.
        sqlite3_set_auxdata(context, 0, pattern.release(), deletePattern);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

// BLOBs follow the engine's LIKE_DOESNT_MATCH_BLOBS build option.
template <bool kBlobsNeverMatch>
void likeFunction(sqlite3_context* context, int, sqlite3_value** argv) noexcept {
    if (const auto* kept = static_cast<const LikePattern*>(sqlite3_get_auxdata(context, 0))) {
        matchKept<kBlobsNeverMatch>(context, *kept, argv[1]);
    } else {
        analyseAndMatch<kBlobsNeverMatch>(context, argv);
    }
}

// Whether the directory table is something other than an ordinary table (a
// view or a virtual table, whose plans can reach indexes or LIKE handling of
// their own), or has an index with a NOCASE key column among the three that
// the query matches: the only indexes the built-in case-insensitive LIKE can
// search, a leading column directly or a later one through a skip-scan.
constexpr const char* kIndexCheck =
    "SELECT EXISTS (SELECT 1 FROM pragma_table_list"
    "               WHERE schema = 'main' AND name = 'fone' COLLATE NOCASE AND type <> 'table')"
    "    OR EXISTS (SELECT 1 FROM pragma_index_list('fone') AS i, pragma_index_xinfo(i.name) AS c"
    "               WHERE c.key AND c.coll = 'NOCASE' COLLATE NOCASE"
    "               AND c.name COLLATE NOCASE IN ('numb', 'nam', 'adr'))";

} // namespace

bool registerFastLike(sqlite::Database& db) noexcept {
    const auto function = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS")
                              ? &likeFunction<true>
                              : &likeFunction<false>;
    return sqlite3_create_function_v2(db.handle(), "like", 2,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, function, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool builtinLikeMayUseIndex(sqlite::Database& db) noexcept {
    try {
        sqlite::Statement check(db, kIndexCheck);
        return !check.step() || check.columnInt64(0) != 0;
    } catch (const std::exception&) {
        return true;
    }
}

bool builtinLikeRequested() noexcept {
    const char* setting = std::getenv(kBuiltinLikeVariable);
    return setting != nullptr && std::string_view(setting) == "1";
}

void useFastLikeWherePlanAllows(sqlite::Database& db) noexcept {
    if (!builtinLikeRequested() && !builtinLikeMayUseIndex(db)) {
        registerFastLike(db);
    }
}

} // namespace kalivor::search
