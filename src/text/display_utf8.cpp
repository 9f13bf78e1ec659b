/*
 * Decodes bytes into a buffer of one unit per byte, which suffices because a sequence yields a
 * single unit, then cuts it to length or drops it on failure.
 */
#include "text/display_utf8.h"

#include "text/display_utf8_rule.h"

namespace kalivor::text {

std::u16string decodeDisplayUtf8(std::string_view bytes) {
    std::u16string text(bytes.size(), u'\0');
    char16_t* out = text.data();
    const bool decoded = detail::decodeByDisplayRule(
        bytes.size(), [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); },
        [&](char16_t unit) { *out++ = unit; });
    if (!decoded) {
        return {};
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

} // namespace kalivor::text
