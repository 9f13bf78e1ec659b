#pragma once

#include "search/like/engine_utf8.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The engine's LIKE without the engine: case-insensitive for the 26 Latin
// letters only, "%" and "_" as wildcards over the engine's reading of UTF-8,
// no escape character.
namespace kalivor::search {

// The engine's case folding: the 26 Latin capitals to small letters, every
// other byte as it is.
inline constexpr std::array<Byte, 256> kFold = [] {
    std::array<Byte, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<Byte>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
    return table;
}();

// One pattern, analysed once: the shapes this program sends (a literal, a
// prefix, a suffix, a substring) compare bytes where bytes decide; the rest
// goes character by character.
class LikePattern {
public:
    // pattern: the text the engine compares, read up to its first NUL;
    // bytes: its length as the engine counts it for the length limit.
    LikePattern(std::string_view pattern, int bytes);

    int bytes() const { return m_bytes; }
    bool matchesEverything() const { return m_shape == Shape::Everything; }
    // text ends at its first NUL, as the engine reads it.
    bool matches(const char* text) const {
        return m_startDecides ? startMatches(reinterpret_cast<const Byte*>(text))
                              : matchesInGeneral(text);
    }

private:
    enum class Shape { Everything, Exact, Prefix, Suffix, Contains, General };

    // A literal of ASCII characters at the start (a phone prefix): no other
    // spelling reads as an ASCII character, so the value's bytes decide, and
    // the first one that differs, its closing NUL included, ends the compare.
    // Inline, as it runs once a row for every row of a scan.
    bool startMatches(const Byte* v) const {
        return beginsWithLiteral(v) && (m_shape == Shape::Prefix || v[m_literal.size()] == 0);
    }
    // Whether the value's first bytes are m_literal's, ASCII letters in
    // either case; v ends at its NUL, which differs from every literal byte.
    bool beginsWithLiteral(const Byte* v) const {
        const auto* literal = reinterpret_cast<const Byte*>(m_literal.data());
        for (std::size_t i = 0; i < m_literal.size(); ++i) {
            if (kFold[v[i]] != literal[i]) {
                return false;
            }
        }
        return true;
    }
    bool matchesInGeneral(const char* text) const;
    void classify();
    void chooseAnchor();
    bool matchesCounted(std::string_view value) const;
    bool literalAt(const unsigned char* v) const;
    bool endsCleanly(const unsigned char* v, std::size_t n, std::size_t end) const;
    std::optional<bool> compareStart(const unsigned char* v) const;
    bool bytesMatch(const unsigned char* v, std::size_t n) const;
    bool contains(const unsigned char* v, std::size_t n) const;

    std::string m_pattern;
    int m_bytes;
    Shape m_shape = Shape::General;
    // ASCII letters in lower case; of a General pattern, its ASCII head
    std::string m_literal;
    bool m_folds = false;
    bool m_endsInLongChar = false;
    bool m_asciiLiteral = false;
    bool m_startDecides = false; // startMatches gives the answer
    std::size_t m_anchor = 0;
    bool m_anchorFolds = false;
};

// Whether the engine's LIKE would match: both texts end at their first NUL,
// as the engine reads them. Values that are numbers or BLOBs must be given as
// the text the engine compares.
bool likeMatches(std::string_view pattern, std::string_view value);

} // namespace kalivor::search
