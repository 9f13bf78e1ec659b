#include "search/fast_like.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace kalivor::search {
namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------
// Characters as the engine reads them. A lead byte (0xC0 and up) takes every
// continuation byte that follows, however many; any other byte, a stray
// continuation byte included, is a character of its own. Results below 0x80,
// surrogates and U+FFFE/U+FFFF read as U+FFFD. So different byte sequences can
// be the same character: C3 A9 80 equals E3 A9 80, a lone 80 equals C2 80.

constexpr std::array<Byte, 64> kLeadValue = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

constexpr bool isContinuation(Byte b) {
    return (b & 0xC0) == 0x80;
}

std::uint32_t readChar(const Byte*& p, const Byte* end) {
    std::uint32_t c = *p++;
    if (c >= 0xC0) {
        c = kLeadValue[c - 0xC0];
        while (p < end && isContinuation(*p)) {
            c = (c << 6) + (0x3F & *p++);
        }
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) {
            c = 0xFFFD;
        }
    }
    return c;
}

constexpr Byte asciiLower(Byte b) {
    return b >= 'A' && b <= 'Z' ? static_cast<Byte>(b + 32) : b;
}
constexpr bool isAsciiLetter(Byte b) {
    return asciiLower(b) >= 'a' && asciiLower(b) <= 'z';
}

constexpr std::array<Byte, 256> kFold = [] {
    std::array<Byte, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = asciiLower(static_cast<Byte>(b));
    }
    return table;
}();

bool sameChar(std::uint32_t a, std::uint32_t b) {
    return a == b || (a < 0x80 && b < 0x80 && kFold[a] == kFold[b]);
}

// '%' and '_' over the engine's characters: the classic match that backs up
// to the last '%' only, which is exact for these two wildcards.
bool matchCharacters(const Byte* p, const Byte* pEnd, const Byte* s, const Byte* sEnd) {
    const Byte* afterPercent = nullptr;
    const Byte* resume = nullptr;
    for (;;) {
        if (p < pEnd) {
            const Byte* pNext = p;
            const std::uint32_t c = readChar(pNext, pEnd);
            if (c == '%') {
                p = pNext;
                afterPercent = p;
                resume = s;
                continue;
            }
            if (s < sEnd) {
                const Byte* sNext = s;
                const std::uint32_t c2 = readChar(sNext, sEnd);
                if (c == '_' || sameChar(c, c2)) {
                    p = pNext;
                    s = sNext;
                    continue;
                }
            }
        } else if (s == sEnd) {
            return true;
        }
        if (afterPercent == nullptr || resume == sEnd) {
            return false;
        }
        readChar(resume, sEnd); // the last '%' takes one more character
        p = afterPercent;
        s = resume;
    }
}

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF. In
// such text every character has one spelling, so bytes compare as characters.
bool isStrictUtf8Bytewise(const Byte* p, const Byte* end) {
    while (p < end) {
        const Byte b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int trail;
        Byte low = 0x80;
        Byte high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            trail = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            trail = 2;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            trail = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - p <= trail || p[1] < low || p[1] > high) {
            return false;
        }
        for (int i = 2; i <= trail; ++i) {
            if (!isContinuation(p[i])) {
                return false;
            }
        }
        p += trail + 1;
    }
    return true;
}

// The same answer, eight bytes at a time, for text of ASCII and two-byte
// characters (Cyrillic among them); longer forms go byte by byte.
bool isStrictUtf8(const Byte* begin, const Byte* end) {
    if constexpr (std::endian::native != std::endian::little) {
        return isStrictUtf8Bytewise(begin, end);
    }
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t carried = 0; // a lead byte at the end of the previous word
    for (const Byte* p = begin; p < end; p += 8) {
        std::uint64_t word = 0; // missing bytes read as NUL, which ends a character
        if (end - p >= 8) {
            std::memcpy(&word, p, 8);
        } else {
            for (std::ptrdiff_t i = end - p - 1; i >= 0; --i) {
                word = (word << 8) | p[i];
            }
        }
        const std::uint64_t top = word & kHigh;
        const std::uint64_t bit6 = (word << 1) & kHigh;
        const std::uint64_t lead = top & bit6;
        const std::uint64_t continuation = top & ~bit6;
        if ((lead & (word << 2) & kHigh) != 0) {
            return isStrictUtf8Bytewise(begin, end); // a lead of three or four bytes
        }
        const std::uint64_t payload =
            ((word & 0x1E1E1E1E1E1E1E1EULL) + 0x7F7F7F7F7F7F7F7FULL) & kHigh;
        if ((lead & ~payload) != 0) {
            return false; // C0 or C1: an overlong form
        }
        if (continuation != ((lead << 8) | carried)) {
            return false;
        }
        carried = (lead >> 56) & 0x80;
    }
    return carried == 0;
}

// A literal that bytes can stand for: strict UTF-8 without U+FFFD, U+FFFE or
// U+FFFF, the three characters that invalid input also reads as.
bool isByteComparable(std::string_view literal) {
    const auto* p = reinterpret_cast<const Byte*>(literal.data());
    if (!isStrictUtf8(p, p + literal.size())) {
        return false;
    }
    return literal.find("\xEF\xBF\xBD") == std::string_view::npos &&
           literal.find("\xEF\xBF\xBE") == std::string_view::npos &&
           literal.find("\xEF\xBF\xBF") == std::string_view::npos;
}

// One pattern, analysed once per statement: the shapes this program sends
// compare bytes, the rest goes through matchCharacters.
class LikePattern {
public:
    // pattern: the text the engine compares; bytes: its length as the
    // engine counts it for the length limit, NULs included.
    LikePattern(std::string_view pattern, int bytes)
        : m_pattern(pattern.substr(0, pattern.find('\0'))), m_bytes(bytes) {
        classify();
    }

    int bytes() const { return m_bytes; }

    bool matchesEverything() const { return m_shape == Shape::Everything; }

    // text ends at its first NUL, as the engine reads it. A prefix or a
    // whole-value literal needs no length: the NUL differs from every
    // literal byte.
    bool matches(const char* text) const {
        if (m_shape == Shape::Exact || m_shape == Shape::Prefix) {
            if (const auto verdict = compareStart(reinterpret_cast<const Byte*>(text))) {
                return *verdict;
            }
        }
        return matchesCounted(std::string_view(text));
    }

private:
    enum class Shape { Everything, Exact, Prefix, Suffix, Contains, General };

    // value holds no NUL.
    bool matchesCounted(std::string_view value) const {
        const auto* v = reinterpret_cast<const Byte*>(value.data());
        const std::size_t n = value.size();
        switch (m_shape) {
        case Shape::Everything:
            return true;
        case Shape::Exact:
        case Shape::Prefix:
            break; // compareStart was unsure
        case Shape::Suffix:
        case Shape::Contains:
            if (bytesMatch(v, n)) {
                return true;
            }
            // Without a byte match, only a spelling the engine reads loosely
            // could still match; none of those reads as an ASCII character.
            if (m_asciiLiteral || isStrictUtf8(v, v + n)) {
                return false;
            }
            break;
        case Shape::General:
            break;
        }
        const auto* p = reinterpret_cast<const Byte*>(m_pattern.data());
        return matchCharacters(p, p + m_pattern.size(), v, v + n);
    }

    void classify() {
        const std::string_view text = m_pattern;
        const std::size_t first = text.find_first_not_of('%');
        if (first == std::string_view::npos) {
            m_shape = text.empty() ? Shape::Exact : Shape::Everything;
            return;
        }
        const std::size_t last = text.find_last_not_of('%');
        const std::string_view literal = text.substr(first, last - first + 1);
        if (literal.find_first_of("%_") != std::string_view::npos || !isByteComparable(literal)) {
            m_shape = Shape::General;
            return;
        }
        const bool open = first > 0;
        const bool openEnd = last + 1 < text.size();
        m_shape = open ? (openEnd ? Shape::Contains : Shape::Suffix)
                       : (openEnd ? Shape::Prefix : Shape::Exact);
        m_literal.resize(literal.size());
        m_folds = false;
        for (std::size_t i = 0; i < literal.size(); ++i) {
            const auto b = static_cast<Byte>(literal[i]);
            m_literal[i] = static_cast<char>(kFold[b]);
            m_folds = m_folds || isAsciiLetter(b);
        }
        m_endsInLongChar = static_cast<Byte>(literal.back()) >= 0x80;
        m_asciiLiteral = std::all_of(literal.begin(), literal.end(),
                                     [](char c) { return static_cast<Byte>(c) < 0x80; });
        chooseAnchor();
    }

    // The byte that a search for the literal looks for first: one that needs
    // no case folding, a continuation byte if there is one, since lead bytes
    // and blanks are common everywhere in Cyrillic text.
    void chooseAnchor() {
        int best = -1;
        for (std::size_t i = 0; i < m_literal.size(); ++i) {
            const auto b = static_cast<Byte>(m_literal[i]);
            const int score = isAsciiLetter(b)          ? 0
                              : isContinuation(b)       ? 3
                              : (b == ' ' || b >= 0xC0) ? 1
                                                        : 2;
            if (score > best) {
                best = score;
                m_anchor = i;
            }
        }
        m_anchorFolds = best == 0;
    }

    bool literalAt(const Byte* v) const {
        const std::size_t m = m_literal.size();
        if (!m_folds) {
            return std::memcmp(v, m_literal.data(), m) == 0;
        }
        for (std::size_t i = 0; i < m; ++i) {
            if (kFold[v[i]] != static_cast<Byte>(m_literal[i])) {
                return false;
            }
        }
        return true;
    }

    // A literal ending in a multi-byte character must not be followed by a
    // continuation byte: the engine would read that byte into the character.
    bool endsCleanly(const Byte* v, std::size_t n, std::size_t end) const {
        return !m_endsInLongChar || end == n || !isContinuation(v[end]);
    }

    // The literal against the start of the value, the engine's way: character
    // by character, no second try. Bytes that agree are characters that agree;
    // at the first byte that differs, an ASCII byte of the literal decides
    // (no longer spelling reads as ASCII), anything else is left unsure.
    std::optional<bool> compareStart(const Byte* v) const {
        const std::size_t m = m_literal.size();
        std::size_t i = 0;
        while (i < m && kFold[v[i]] == static_cast<Byte>(m_literal[i])) {
            ++i;
        }
        if (i == m) {
            if (m_endsInLongChar && isContinuation(v[m])) {
                return false; // the value's character goes on: another one
            }
            return m_shape == Shape::Prefix || v[m] == 0;
        }
        if (static_cast<Byte>(m_literal[i]) < 0x80) {
            return false;
        }
        return std::nullopt;
    }

    bool bytesMatch(const Byte* v, std::size_t n) const {
        const std::size_t m = m_literal.size();
        if (n < m) {
            return false;
        }
        switch (m_shape) {
        case Shape::Suffix:
            return literalAt(v + n - m);
        case Shape::Contains:
            return contains(v, n);
        default:
            return false;
        }
    }

    bool contains(const Byte* v, std::size_t n) const {
        const std::size_t m = m_literal.size();
        const std::size_t lastStart = n - m;
        const auto anchor = static_cast<Byte>(m_literal[m_anchor]);
        if (m_anchorFolds) {
            for (std::size_t start = 0; start <= lastStart; ++start) {
                if (kFold[v[start + m_anchor]] == anchor && literalAt(v + start) &&
                    endsCleanly(v, n, start + m)) {
                    return true;
                }
            }
            return false;
        }
        const Byte* from = v + m_anchor;
        const Byte* const to = v + lastStart + m_anchor + 1;
        while (from < to) {
            const auto* hit = static_cast<const Byte*>(std::memchr(from, anchor, to - from));
            if (hit == nullptr) {
                return false;
            }
            const Byte* start = hit - m_anchor;
            if (literalAt(start) && endsCleanly(v, n, (start - v) + m)) {
                return true;
            }
            from = hit + 1;
        }
        return false;
    }

    std::string m_pattern;
    int m_bytes;
    Shape m_shape = Shape::General;
    std::string m_literal; // ASCII letters in lower case
    bool m_folds = false;
    bool m_endsInLongChar = false;
    bool m_asciiLiteral = false;
    std::size_t m_anchor = 0;
    bool m_anchorFolds = false;
};

// ---------------------------------------------------------------------------
// The SQL function.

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
void matchValue(sqlite3_context* context, const LikePattern& pattern, sqlite3_value* value,
                int valueType) {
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

// The same steps, in the same order, as the engine's own like(). BLOBs
// follow the engine's LIKE_DOESNT_MATCH_BLOBS build option.
template <bool kBlobsNeverMatch>
void likeFunction(sqlite3_context* context, int, sqlite3_value** argv) noexcept {
    // A pattern kept for this call site is the same argument value as when it
    // was analysed (the engine drops it otherwise): neither NULL nor a BLOB,
    // of known length.
    if (const auto* kept = static_cast<const LikePattern*>(sqlite3_get_auxdata(context, 0))) {
        const int valueType = sqlite3_value_type(argv[1]);
        if (kBlobsNeverMatch && valueType == SQLITE_BLOB) {
            sqlite3_result_int(context, 0);
        } else if (kept->bytes() > patternLengthLimit(context)) {
            tooComplex(context);
        } else {
            matchValue(context, *kept, argv[1], valueType);
        }
        return;
    }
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

bool likeMatches(std::string_view pattern, std::string_view value) {
    const std::string text(value.substr(0, value.find('\0')));
    return LikePattern(pattern, static_cast<int>(pattern.size())).matches(text.c_str());
}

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

void useFastLikeWherePlanAllows(sqlite::Database& db) noexcept {
    if (!builtinLikeMayUseIndex(db)) {
        registerFastLike(db);
    }
}

} // namespace kalivor::search
