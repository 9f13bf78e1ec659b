#pragma once

#include <string_view>
#include <type_traits>

namespace kalivor::text {

// Blanks are the space and every control character below it: the characters
// with codes up to U+0020, whether the text is bytes or UTF-16 units.
template <typename Char> constexpr bool isBlank(Char c) {
    return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20;
}

// The text without its leading and trailing blanks.
template <typename Char>
constexpr std::basic_string_view<Char> trimmedBlanks(std::basic_string_view<Char> text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace kalivor::text
