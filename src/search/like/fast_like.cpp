#include "search/like/fast_like.h"

#include "search/like/like_pattern.h"
#include "sqlite/function.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

namespace kalivor::search {
namespace {

using sqlite::FunctionCall;
using sqlite::Value;
using sqlite::ValueType;

void tooComplex(FunctionCall& call) {
    call.resultError("LIKE or GLOB pattern too complex");
}

// The value's part, once the pattern has passed.
[[gnu::always_inline]] inline void matchValue(FunctionCall& call, const LikePattern& pattern,
                                              Value value, ValueType valueType) {
    if (valueType == ValueType::Null) {
        return; // NULL
    }
    if (pattern.matchesEverything()) {
        call.resultInt(1);
        return;
    }
    const char* text = value.text();
    if (text == nullptr) {
        return; // out of memory: NULL, as the engine gives
    }
    call.resultInt(pattern.matches(text) ? 1 : 0);
}

// Every row after the first: the pattern kept for this call site is the same
// argument value as when it was analysed (the engine drops it otherwise),
// neither NULL nor a BLOB, of known length. Kept short: a scan runs it once
// a row.
template <bool kBlobsNeverMatch>
void matchKept(FunctionCall& call, const LikePattern& kept, Value value) {
    const ValueType valueType = value.type();
    if (kBlobsNeverMatch && valueType == ValueType::Blob) {
        call.resultInt(0);
    } else if (kept.bytes() > call.likePatternLengthLimit()) {
        tooComplex(call);
    } else {
        matchValue(call, kept, value, valueType);
    }
}

// The first row of a call site: the same steps, in the same order, as the
// engine's own like(), and the pattern analysed and kept. Out of line, so
// that the row-by-row path stays short.
template <bool kBlobsNeverMatch>
[[gnu::noinline]] void analyseAndMatch(FunctionCall& call) noexcept {
    const Value patternValue = call.argument(0);
    const Value value = call.argument(1);
    if (kBlobsNeverMatch &&
        (patternValue.type() == ValueType::Blob || value.type() == ValueType::Blob)) {
        call.resultInt(0);
        return;
    }
    const int patternBytes = patternValue.bytes();
    if (patternBytes > call.likePatternLengthLimit()) {
        tooComplex(call);
        return;
    }
    const char* text = patternValue.text();
    if (text == nullptr) {
        return; // NULL
    }
    try {
        auto pattern = std::make_unique<LikePattern>(std::string_view(text), patternBytes);
        const LikePattern& analysed = *pattern;
        matchValue(call, analysed, value, value.type());
        // Kept for the next rows while the argument stays the same (a literal
        // or a bound parameter); on failure the engine deletes it at once.
        call.keep(0, std::move(pattern));
    } catch (const std::bad_alloc&) {
        call.resultNoMemory();
    }
}

// BLOBs follow the engine's LIKE_DOESNT_MATCH_BLOBS build option.
template <bool kBlobsNeverMatch> void likeFunction(FunctionCall& call) noexcept {
    if (const LikePattern* kept = call.kept<LikePattern>(0)) {
        matchKept<kBlobsNeverMatch>(call, *kept, call.argument(1));
    } else {
        analyseAndMatch<kBlobsNeverMatch>(call);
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
    return sqlite::compileOptionUsed("LIKE_DOESNT_MATCH_BLOBS")
               ? sqlite::tryDefineFunction<&likeFunction<true>>(db, "like", 2,
                                                                sqlite::FunctionUse::Pure)
               : sqlite::tryDefineFunction<&likeFunction<false>>(db, "like", 2,
                                                                 sqlite::FunctionUse::Pure);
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
