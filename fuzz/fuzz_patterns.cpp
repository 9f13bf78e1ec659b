// Criteria to LIKE patterns. Input: UTF-16LE units, the three criteria
// separated by U+FFFF (a noncharacter, never typed).
#include "fuzz_checks.h"
#include "search/table/patterns.h"
#include "text/display_code_page.h"

#include <cstddef>
#include <cstdint>

using namespace kalivor;

namespace {

search::Criteria criteriaOf(const std::uint8_t* data, std::size_t size) {
    search::Criteria criteria;
    std::size_t column = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0xFFFF && column + 1 < criteria.size()) {
            ++column;
        } else {
            criteria[column].push_back(unit);
        }
    }
    return criteria;
}

std::size_t characterCount(std::u16string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++count) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
        }
    }
    return count;
}

void checkPattern(std::u16string_view criterion, const std::string& pattern) {
    // Sent to the engine as standard UTF-8 of characters of the code page.
    const auto decoded = fuzz::strictBmpUtf8(pattern);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(!decoded->empty() && decoded->back() == u'%');
    const std::string bytes = text::toCodePage(*decoded);
    FUZZ_CHECK(text::fromCodePage(bytes) == *decoded);
    // Already upper case.
    FUZZ_CHECK(text::upperCase(bytes) == bytes);
    // Trimmed: nothing up to U+0020 at either end of the criterion's part.
    const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - 1);
    if (!body.empty()) {
        FUZZ_CHECK(static_cast<std::uint8_t>(body.front()) > 0x20);
        FUZZ_CHECK(static_cast<std::uint8_t>(body.back()) > 0x20);
    }
    // One byte of the code page per character kept.
    FUZZ_CHECK(body.size() <= characterCount(criterion));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const search::Criteria criteria = criteriaOf(data, size);
    const search::PagePatterns patterns = search::patternsFor(criteria);
    checkPattern(criteria[0], patterns.nb);
    FUZZ_CHECK(patterns.nm.starts_with('%'));
    FUZZ_CHECK(patterns.ad.starts_with('%'));
    checkPattern(criteria[1], patterns.nm.substr(1));
    checkPattern(criteria[2], patterns.ad.substr(1));
    return 0;
}
