// The display code page and the display UTF-8 rule on arbitrary bytes.
#include "fuzz_checks.h"
#include "results/cell_text.h"
#include "text/display_code_page.h"
#include "text/display_utf8.h"

#include <cstddef>
#include <cstdint>

using namespace kalivor;

namespace {

bool isCodePageText(const std::u16string& text) {
    return text::fromCodePage(text::toCodePage(text)) == text;
}

std::size_t surrogatePairs(std::u16string_view text) {
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++pairs;
            ++i;
        }
    }
    return pairs;
}

void checkCodePage(std::string_view bytes) {
    // Every byte stands for one character and comes back unchanged.
    const std::u16string text = text::fromCodePage(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    FUZZ_CHECK(text::toCodePage(text) == bytes);

    const std::string upper = text::upperCase(bytes);
    FUZZ_CHECK(upper.size() == bytes.size());
    FUZZ_CHECK(text::upperCase(upper) == upper);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        FUZZ_CHECK(text::upperCase(bytes[i]) == upper[i]);
        if (byte < 0x80) {
            const bool lowerLatin = byte >= 'a' && byte <= 'z';
            FUZZ_CHECK(static_cast<std::uint8_t>(upper[i]) == (lowerLatin ? byte - 0x20 : byte));
        }
    }
}

void checkDisplayRule(std::string_view bytes) {
    const std::u16string decoded = text::decodeDisplayUtf8(bytes);
    // Each step consumes at least one byte and yields one unit.
    FUZZ_CHECK(decoded.size() <= bytes.size());
    if (const auto standard = fuzz::strictBmpUtf8(bytes)) {
        FUZZ_CHECK(decoded == *standard);
    }
    // What a cell finally shows is made of characters of the code page only.
    const std::u16string shown = results::displayText(text::fromCodePage(bytes));
    FUZZ_CHECK(isCodePageText(shown));
    // One shown character per decoded one; a surrogate pair, which the rule
    // yields from two three-byte forms, is one character.
    FUZZ_CHECK(shown.size() == decoded.size() - surrogatePairs(decoded));
}

// The bytes read as UTF-16 units: characters the code page has survive,
// each other character (a surrogate pair counts as one) becomes "?".
void checkToCodePage(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    const std::string converted = text::toCodePage(units);
    FUZZ_CHECK(converted.size() <= units.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < units.size(); ++i, ++at) {
        FUZZ_CHECK(at < converted.size());
        const char16_t unit = units[i];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
                          units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
        if (pair) {
            ++i;
        }
        const std::u16string back = text::fromCodePage(converted.substr(at, 1));
        FUZZ_CHECK(back[0] == unit || (converted[at] == text::kSubstitute && unit != u'?'));
        FUZZ_CHECK(!pair || converted[at] == text::kSubstitute);
    }
    FUZZ_CHECK(at == converted.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkCodePage(bytes);
    checkDisplayRule(bytes);
    checkToCodePage(bytes);
    return 0;
}
