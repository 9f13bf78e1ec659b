#include "search/like/like_pattern.h"

#include "search/like/engine_utf8.h"
#include "text/strict_utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kalivor::search {
namespace {

constexpr bool isAsciiLetter(Byte b) {
    return kFold[b] >= 'a' && kFold[b] <= 'z';
}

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
            const std::uint32_t c = readEngineChar(pNext, pEnd);
            if (c == '%') {
                p = pNext;
                afterPercent = p;
                resume = s;
                continue;
            }
            if (s < sEnd) {
                const Byte* sNext = s;
                const std::uint32_t c2 = readEngineChar(sNext, sEnd);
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
        readEngineChar(resume, sEnd); // the last '%' takes one more character
        p = afterPercent;
        s = resume;
    }
}

// A literal that bytes can stand for: strict UTF-8 without U+FFFD, U+FFFE or
// U+FFFF, the three characters that invalid input also reads as.
bool isByteComparable(std::string_view literal) {
    if (!text::isStrictUtf8(literal)) {
        return false;
    }
    return literal.find("\xEF\xBF\xBD") == std::string_view::npos &&
           literal.find("\xEF\xBF\xBE") == std::string_view::npos &&
           literal.find("\xEF\xBF\xBF") == std::string_view::npos;
}

} // namespace

LikePattern::LikePattern(std::string_view pattern, int bytes)
    : m_pattern(pattern.substr(0, pattern.find('\0'))), m_bytes(bytes) {
    classify();
}

// A prefix or a whole-value literal needs no length: the NUL differs from
// every literal byte.
bool LikePattern::matchesInGeneral(const char* text) const {
    if (m_shape == Shape::General && !beginsWithLiteral(reinterpret_cast<const Byte*>(text))) {
        return false;
    }
    if (m_shape == Shape::Exact || m_shape == Shape::Prefix) {
        if (const auto verdict = compareStart(reinterpret_cast<const Byte*>(text))) {
            return *verdict;
        }
    }
    return matchesCounted(std::string_view(text));
}

// value holds no NUL.
bool LikePattern::matchesCounted(std::string_view value) const {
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
        if (m_asciiLiteral || text::isStrictUtf8({reinterpret_cast<const char*>(v), n})) {
            return false;
        }
        break;
    case Shape::General:
        break;
    }
    const auto* p = reinterpret_cast<const Byte*>(m_pattern.data());
    return matchCharacters(p, p + m_pattern.size(), v, v + n);
}

void LikePattern::classify() {
    const std::string_view text = m_pattern;
    const std::size_t first = text.find_first_not_of('%');
    if (first == std::string_view::npos) {
        m_shape = text.empty() ? Shape::Exact : Shape::Everything;
        m_startDecides = text.empty();
        return;
    }
    const std::size_t last = text.find_last_not_of('%');
    const std::string_view literal = text.substr(first, last - first + 1);
    if (literal.find_first_of("%_") != std::string_view::npos || !isByteComparable(literal)) {
        m_shape = Shape::General;
        // Its ASCII characters before the first wildcard: with no '%' before
        // them to try again from, the value must begin with them.
        const auto head = std::find_if(text.begin(), text.end(), [](char c) {
            return c == '%' || c == '_' || static_cast<Byte>(c) >= 0x80;
        });
        m_literal.assign(text.begin(), head);
        for (char& c : m_literal) {
            c = static_cast<char>(kFold[static_cast<Byte>(c)]);
        }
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
    m_startDecides = m_asciiLiteral && (m_shape == Shape::Exact || m_shape == Shape::Prefix);
    chooseAnchor();
}

// The byte that a search for the literal looks for first: one that needs
// no case folding, a continuation byte if there is one, since lead bytes
// and blanks are common everywhere in Cyrillic text.
void LikePattern::chooseAnchor() {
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

bool LikePattern::literalAt(const Byte* v) const {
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
bool LikePattern::endsCleanly(const Byte* v, std::size_t n, std::size_t end) const {
    return !m_endsInLongChar || end == n || !isContinuation(v[end]);
}

// The literal against the start of the value, the engine's way: character by
// character, no second try. Bytes that agree are characters that agree as
// long as the value's characters end where the literal's do. Where the value
// goes on with continuation bytes after a multi-byte character, the engine
// reads them into that character, whose code can wrap around to the
// literal's again: unsure. Otherwise, at the first byte that differs, an
// ASCII byte of the literal decides (no longer spelling reads as ASCII), and
// anything else is unsure.
std::optional<bool> LikePattern::compareStart(const Byte* v) const {
    const std::size_t m = m_literal.size();
    std::size_t i = 0;
    while (i < m && kFold[v[i]] == static_cast<Byte>(m_literal[i])) {
        ++i;
    }
    if (i > 0 && static_cast<Byte>(m_literal[i - 1]) >= 0x80 && isContinuation(v[i])) {
        return std::nullopt;
    }
    if (i == m) {
        return m_shape == Shape::Prefix || v[m] == 0;
    }
    if (static_cast<Byte>(m_literal[i]) < 0x80) {
        return false;
    }
    return std::nullopt;
}

bool LikePattern::bytesMatch(const Byte* v, std::size_t n) const {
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

bool LikePattern::contains(const Byte* v, std::size_t n) const {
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

bool likeMatches(std::string_view pattern, std::string_view value) {
    const std::string text(value.substr(0, value.find('\0')));
    return LikePattern(pattern, static_cast<int>(pattern.size())).matches(text.c_str());
}

} // namespace kalivor::search
