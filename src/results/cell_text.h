#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How a field value becomes the text of a grid cell.
namespace kalivor::results {

enum class FieldKind { UnlimitedText, LimitedText, Integer, Other };

struct FieldType {
    FieldKind kind = FieldKind::LimitedText;
    std::size_t limit = 0; // bytes kept of a limited text
    bool operator==(const FieldType&) const = default;
};

inline constexpr std::size_t kDefaultTextLimit = 255;

// Classifies a column by its declared type (null: no declared type).
FieldType fieldTypeOf(const char* declaredType);

// Reads a whole number: leading blanks, then an optional sign and decimal
// digits, or hexadecimal digits after "$", "x" or "0x"; nothing may follow.
// Empty when the text does not read so or the number does not fit 32 bits.
std::optional<std::int32_t> readInteger(std::string_view text);

// The bytes a cell receives from a field value of the given type, before the
// display conversion.
std::string cellBytes(const FieldType& type, std::optional<std::string_view> value);

// The same as text, each byte as its code-page character.
std::u16string cellText(const FieldType& type, std::optional<std::string_view> value);

// The display conversion of a loaded cell: its bytes decoded by the display
// UTF-8 rule, characters the code page lacks shown as "?".
std::u16string displayText(std::u16string_view loadedCell);

} // namespace kalivor::results
