#pragma once

#include <string>
#include <string_view>

// The display code page: Windows-1251, the code page of the Russian-language
// systems the directory data was made for. Every byte stands for exactly one
// UTF-16 unit; 0x98, which has no character, stands for U+0098 so that any
// byte string survives a round trip through text.
namespace kalivor::text {

inline constexpr char kSubstitute = '?';

// Each byte as the character it stands for.
std::u16string fromCodePage(std::string_view bytes);

// Each character as its byte; a character the code page lacks (a surrogate
// pair counts as one) becomes the substitute.
std::string toCodePage(std::u16string_view text);

// The text with each character the code page lacks replaced by the
// substitute: the same as fromCodePage(toCodePage(text)), in one pass.
std::u16string codePageCharacters(std::u16string_view text);

// Text read from the database shown for display: its bytes (each character
// as its byte) decoded by the display UTF-8 rule, each character the code page
// lacks shown as the substitute. The same as
// codePageCharacters(decodeDisplayUtf8(toCodePage(text))), in one pass.
std::u16string displayTextOfCodePageText(std::u16string_view text);

// Upper case by the Russian Windows-1251 rules: Latin and Cyrillic letters
// become capitals, everything else stays.
std::string upperCase(std::string_view bytes);
char upperCase(char byte);

} // namespace kalivor::text
