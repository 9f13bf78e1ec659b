#include "search/like/engine_utf8.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace kalivor::search {
namespace {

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

} // namespace

// Eight bytes at a time for text of ASCII and two-byte characters (Cyrillic
// among them); longer forms go byte by byte.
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

} // namespace kalivor::search
