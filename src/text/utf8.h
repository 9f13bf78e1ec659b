#pragma once

#include <string>
#include <string_view>

namespace kalivor::text {

// Standard UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

} // namespace kalivor::text
