#pragma once

#include <cstddef>
#include <cstdint>

// The display UTF-8 rule over any sequence of bytes, for the decoders that
// read bytes from different places.
namespace kalivor::text::detail {

inline bool isContinuation(std::uint8_t byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Calls emit(unit) for each UTF-16 unit of bytes 0..size-1 (byteAt(i) gives
// byte i); false as soon as a continuation byte is missing or misplaced.
template <typename ByteAt, typename Emit>
bool decodeByDisplayRule(std::size_t size, ByteAt byteAt, Emit emit) {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = byteAt(i++);
        if (lead < 0x80) {
            emit(char16_t(lead));
            continue;
        }
        const std::size_t following = (lead & 0x20) ? 2 : 1;
        if (size - i < following) {
            return false;
        }
        const std::uint8_t c1 = byteAt(i);
        if (!isContinuation(c1)) {
            return false;
        }
        if (following == 1) {
            emit(static_cast<char16_t>(((lead & 0x1F) << 6) | (c1 & 0x3F)));
        } else {
            const std::uint8_t c2 = byteAt(i + 1);
            if (!isContinuation(c2)) {
                return false;
            }
            emit(static_cast<char16_t>(((lead & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F)));
        }
        i += following;
    }
    return true;
}

} // namespace kalivor::text::detail
