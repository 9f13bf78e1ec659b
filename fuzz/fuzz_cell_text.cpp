// The declared-type reading, the integer reading and the bytes of a cell.
// Input: the declared type, a NUL byte, then the value; without a NUL byte
// the whole input is the declared type and the value is NULL.
#include "fuzz_checks.h"
#include "results/cell_text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>

using namespace kalivor;
using results::FieldKind;

namespace {

// Shifts ASCII letters only, whatever the locale; bytes of 0x80 and above, as in UTF-8 Cyrillic,
// pass through unchanged.
std::string asciiCase(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 0x20);
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 0x20);
        }
    }
    return out;
}

// Tries each byte as a number of its own, so a sign fails too: "-" alone holds no digit. Empty
// text is refused, which makes a bare "$" or "+" no integer.
bool allOf(std::string_view text, int base) {
    for (char c : text) {
        int digit = 0;
        if (std::from_chars(&c, &c + 1, digit, base).ec != std::errc()) {
            return false;
        }
    }
    return !text.empty();
}

// The integer rule read anew with std::from_chars: leading blanks, then hex
// digits after "$", "x" or "0x" filling 32 bits, or an optional sign and
// decimal digits within the signed 32-bit range.
std::optional<std::int32_t> referenceInteger(std::string_view text) {
    // For text of blanks alone the search returns npos, and removing more than the view holds is
    // undefined; the minimum cuts it to an empty view instead.
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    std::string_view hex;
    bool isHex = false;
    if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        hex = text.substr(1);
        isHex = true;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = text.substr(2);
        isHex = true;
    }
    if (isHex) {
        std::uint64_t value = 0;
        // std::from_chars stops at the first foreign character and still reports success, so "1G"
        // would read as 1 without allOf(). Its own error covers values beyond 64 bits.
        if (!allOf(hex, 16) ||
            std::from_chars(hex.data(), hex.data() + hex.size(), value, 16).ec != std::errc() ||
            value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        // The 32 bits are kept and reread as signed: "$FFFFFFFF" gives -1 and "$80000000" gives
        // -2147483648.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        // One sign at most is dropped, so "+-5" fails on the second, and "-$1" fails as decimal
        // because the hex test came earlier.
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (!allOf(text, 10) ||
        std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc()) {
        return std::nullopt;
    }
    // The negative side reaches one further: "-2147483648" is read, "2147483648" is not. Widening
    // to 64 bits comes before the negation, which would overflow in 32.
    const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                        : std::int64_t{std::numeric_limits<std::int32_t>::max()};
    if (magnitude > static_cast<std::uint64_t>(limit)) {
        return std::nullopt;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

void checkFieldType(const std::string& declared) {
    const results::FieldType type = results::fieldTypeOf(declared.c_str());
    // The declared type is read without regard to case.
    FUZZ_CHECK(results::fieldTypeOf(asciiCase(declared, true).c_str()) == type);
    FUZZ_CHECK(results::fieldTypeOf(asciiCase(declared, false).c_str()) == type);
    if (type.kind == FieldKind::LimitedText) {
        FUZZ_CHECK(type.limit > 0);
    }
}

void checkCell(const results::FieldType& type, std::optional<std::string_view> value) {
    const std::string bytes = results::cellBytes(type, value);
    switch (type.kind) {
    case FieldKind::Integer: {
        // NULL and unreadable text both count as 0: " 007" must give "7", and "12abc" must give
        // "0".
        const std::int32_t expected = value ? referenceInteger(*value).value_or(0) : 0;
        FUZZ_CHECK(bytes == std::to_string(expected));
        break;
    }
    case FieldKind::LimitedText:
        // The limit counts bytes, so the cut may fall inside a multi-byte character; a shorter
        // value stays whole.
        FUZZ_CHECK(bytes == (value ? value->substr(0, type.limit) : std::string_view()));
        break;
    case FieldKind::UnlimitedText:
    case FieldKind::Other:
        FUZZ_CHECK(bytes == value.value_or(std::string_view()));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string declared(input.substr(0, nul));
    std::optional<std::string_view> value;
    if (nul != std::string_view::npos) {
        // A NUL in last place gives an empty value, which differs from NULL. Further NUL bytes
        // belong to the value.
        value = input.substr(nul + 1);
    }

    checkFieldType(declared);
    if (value) {
        FUZZ_CHECK(results::readInteger(*value) == referenceInteger(*value));
    }
    checkCell(results::fieldTypeOf(declared.c_str()), value);
    // The same value again with no declared type, so fieldTypeOf() has to accept a null pointer.
    checkCell(results::fieldTypeOf(nullptr), value);
    return 0;
}
