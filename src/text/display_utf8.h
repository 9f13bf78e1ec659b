#pragma once

#include <string>
#include <string_view>

namespace kalivor::text {

// Decodes database text for display by a lenient rule of one- to three-byte
// sequences: a lead byte with bit 0x20 clear takes one continuation byte, with
// it set two; overlong forms are accepted. Any missing or misplaced
// continuation byte makes the whole value the empty text.
std::u16string decodeDisplayUtf8(std::string_view bytes);

} // namespace kalivor::text
