#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The engine's LIKE without the engine: case-insensitive for the 26 Latin
// letters only, "%" and "_" as wildcards over the engine's reading of UTF-8,
// no escape character.
namespace kalivor::search {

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
    bool matches(const char* text) const;

private:
    enum class Shape { Everything, Exact, Prefix, Suffix, Contains, General };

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
    std::string m_literal; // ASCII letters in lower case
    bool m_folds = false;
    bool m_endsInLongChar = false;
    bool m_asciiLiteral = false;
    std::size_t m_anchor = 0;
    bool m_anchorFolds = false;
};

// Whether the engine's LIKE would match: both texts end at their first NUL,
// as the engine reads them. Values that are numbers or BLOBs must be given as
// the text the engine compares.
bool likeMatches(std::string_view pattern, std::string_view value);

} // namespace kalivor::search
