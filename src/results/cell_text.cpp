/*
 * Turns a column's declared type and a field's raw bytes into the text of a grid cell. fieldTypeOf
 * sorts the declared type into a kind, and cellBytes and cellText use that kind to choose between
 * a parsed 32-bit integer, a text cut to its limit and the unchanged bytes. An integer that is
 * null or unreadable comes out as 0, any other null as empty text. No state is kept between calls.
 */
#include "results/cell_text.h"

#include "text/display_code_page.h"

#include <limits>

namespace kalivor::results {
namespace {

std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (text == name) {
            return true;
        }
    }
    return false;
}

// The size between "(" and ")": of "a,b" the first number; no number counts as 0.
long sizeIn(std::string_view inner) {
    const auto comma = inner.find(',');
    if (comma != std::string_view::npos) {
        inner = inner.substr(0, comma);
    }
    return readInteger(inner).value_or(0);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::int32_t> readHex(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is,
        // and leading zeros do no harm.
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    // Hexadecimal fills all 32 bits: $FFFFFFFF reads as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> readDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // One more than the largest int32 passes here because the sign is applied only later:
        // "-2147483648" is valid, while "2147483648" is refused by the check after the negation.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::string integerText(std::optional<std::string_view> value) {
    if (!value) {
        return "0";
    }
    return std::to_string(readInteger(*value).value_or(0));
}

} // namespace

FieldType fieldTypeOf(const char* declaredType) {
    if (declaredType == nullptr) {
        return {FieldKind::LimitedText, kDefaultTextLimit};
    }
    std::string type = upperAscii(declaredType);
    long size = 0;
    const auto open = type.find('(');
    // Without a closing parenthesis after the opening one the size stays 0 and the name is left
    // uncut.
    const auto close = open == std::string::npos ? std::string::npos : type.find(')', open + 1);
    if (close != std::string::npos) {
        size = sizeIn(std::string_view(type).substr(open + 1, close - open - 1));
        // Cuts the name at the parenthesis so that the exact comparisons below can match:
        // "VARCHAR(40)" becomes "VARCHAR" with size 40.
        type.resize(open);
    }
    const auto limited = [size] {
        return FieldType{FieldKind::LimitedText,
                         size > 0 ? static_cast<std::size_t>(size) : kDefaultTextLimit};
    };
    // The tests run in order and the first match decides, so moving one can change the kind:
    // "CHARTEXT" is limited text by its prefix and never reaches the TEXT test.
    const std::string_view t = type;
    if (startsWith(t, "BOOL")) {
        return {FieldKind::Other};
    }
    if (isOneOf(t, {"TINYINT", "SMALLINT"})) {
        return {FieldKind::Integer};
    }
    if (t == "MEDIUMINT" || startsWith(t, "INT")) {
        // The declared size matters here: INT(9) and a plain INT are read as integers, INT(10)
        // keeps the engine's text.
        return {size >= 10 ? FieldKind::Other : FieldKind::Integer};
    }
    if (t == "BIGINT") {
        return {FieldKind::Other};
    }
    if (startsWith(t, "REAL") || startsWith(t, "FLOAT") || startsWith(t, "DOUB") ||
        isOneOf(t, {"NUMERIC", "DECIMAL", "NUMBER", "MONEY"})) {
        return {FieldKind::Other};
    }
    if (startsWith(t, "CHAR") || t == "VARCHAR") {
        return limited();
    }
    if (isOneOf(t, {"VARBINARY", "BINARY", "DATE", "TIME", "TIMESTAMP", "DATETIME"})) {
        return {FieldKind::Other};
    }
    if (contains(t, "BLOB")) {
        return {FieldKind::Other};
    }
    if (contains(t, "CLOB") || contains(t, "TEXT")) {
        return {FieldKind::UnlimitedText};
    }
    // Names that matched nothing, the empty one included, count as limited text.
    return limited();
}

std::optional<std::int32_t> readInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    // The prefix is removed before the digits are read and no sign is accepted after it: "$1F"
    // gives 31, "$-1" gives nothing.
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        return readHex(text.substr(1));
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return readHex(text.substr(2));
    }
    return readDecimal(text);
}

std::string cellBytes(const FieldType& type, std::optional<std::string_view> value) {
    switch (type.kind) {
    case FieldKind::Integer:
        return integerText(value);
    case FieldKind::LimitedText:
        return value ? std::string(value->substr(0, type.limit)) : std::string();
    case FieldKind::UnlimitedText:
    case FieldKind::Other: // shown as the engine's text of the value
        return value ? std::string(*value) : std::string();
    }
    return {};
}

std::u16string cellText(const FieldType& type, std::optional<std::string_view> value) {
    // Nulls take this path too, so below it `value` can be dereferenced.
    if (type.kind == FieldKind::Integer || !value) {
        return text::fromCodePage(cellBytes(type, value));
    }
    // Makes the same cut as cellBytes without copying the bytes first; the two must stay in step.
    const std::size_t kept = type.kind == FieldKind::LimitedText ? type.limit : value->size();
    return text::fromCodePage(value->substr(0, kept));
}

std::u16string displayText(std::u16string_view loadedCell) {
    return text::displayTextOfCodePageText(loadedCell);
}

} // namespace kalivor::results
