#include "text/display_utf8.h"

#include <cstdint>

namespace kalivor::text {
namespace {

bool isContinuation(uint8_t byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

} // namespace

std::u16string decodeDisplayUtf8(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const uint8_t lead = *p++;
        if (lead < 0x80) {
            text.push_back(lead);
            continue;
        }
        const int following = (lead & 0x20) ? 2 : 1;
        if (end - p < following) {
            return {};
        }
        if (following == 1) {
            if (!isContinuation(p[0])) {
                return {};
            }
            text.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (p[0] & 0x3F)));
        } else {
            if (!isContinuation(p[0]) || !isContinuation(p[1])) {
                return {};
            }
            text.push_back(static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[0] & 0x3F) << 6) |
                                                 (p[1] & 0x3F)));
        }
        p += following;
    }
    return text;
}

} // namespace kalivor::text
