#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF. In
// such text every character has one spelling, so bytes compare as
// characters: the engine-exact like() and the side index both hold to it,
// and are exact together only while they test it alike, here.
namespace kalivor::text {

// The byte length of the character at the start of `text` when it is strict
// UTF-8 (a NUL byte included); 0 otherwise, and for empty text.
std::size_t strictCharacterLength(std::string_view text) noexcept;

// Whether all of `text` is strict UTF-8, a character at a time.
bool isStrictUtf8CharacterWise(std::string_view text) noexcept;

// Whether all of `text` is strict UTF-8: the same answer, eight bytes at a
// time for ASCII and two-byte characters (Cyrillic among them); longer
// forms go character by character. Inline: a scan runs it on every row.
inline bool isStrictUtf8(std::string_view text) noexcept {
    using Byte = unsigned char;
    const auto* begin = reinterpret_cast<const Byte*>(text.data());
    const Byte* end = begin + text.size();
    if constexpr (std::endian::native != std::endian::little) {
        return isStrictUtf8CharacterWise(text);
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
            return isStrictUtf8CharacterWise(text); // a lead of three or four bytes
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

} // namespace kalivor::text
