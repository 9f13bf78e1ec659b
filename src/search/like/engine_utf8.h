#pragma once

#include <array>
#include <cstdint>

// Characters as the database engine reads UTF-8 when it compares text. A lead
// byte (0xC0 and up) takes every continuation byte that follows, however
// many, and the code keeps only its low 32 bits; any other byte, a stray
// continuation byte included, is a character of its own. Results below 0x80,
// surrogates and U+FFFE/U+FFFF read as U+FFFD. So different byte sequences
// can be the same character: C3 A9 80 equals E3 A9 80, a lone 80 equals C2 80,
// and D0 80 80 80 90 80 equals D0 80.
namespace kalivor::search {

using Byte = unsigned char;

inline constexpr std::array<Byte, 64> kLeadValue = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

constexpr bool isContinuation(Byte b) {
    return (b & 0xC0) == 0x80;
}

// Reads one character at p, which is before end, and moves p past it. The
// shifts wrap around in 32 bits as the engine's do.
inline std::uint32_t readEngineChar(const Byte*& p, const Byte* end) {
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

} // namespace kalivor::search
