#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// What the fuzz targets assert beyond "no crash": a failed check aborts, which
// libFuzzer reports with the input that caused it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace kalivor::fuzz {

// Standard UTF-8 of the Basic Multilingual Plane, decoded strictly (no
// overlong forms, no surrogates, no four-byte forms); empty optional when the
// bytes are not that. An independent reference for the display rule, which
// must agree with it on every such input.
inline std::optional<std::u16string> strictBmpUtf8(std::string_view bytes) {
    std::u16string text;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    const auto continuation = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    while (p < end) {
        const std::uint8_t lead = p[0];
        if (lead < 0x80) {
            text.push_back(lead);
            p += 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            if (end - p < 2 || !continuation(1)) {
                return std::nullopt;
            }
            text.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F)));
            p += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (end - p < 3 || !continuation(1) || !continuation(2)) {
                return std::nullopt;
            }
            const char32_t cp = ((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return std::nullopt;
            }
            text.push_back(static_cast<char16_t>(cp));
            p += 3;
        } else {
            return std::nullopt;
        }
    }
    return text;
}

} // namespace kalivor::fuzz
