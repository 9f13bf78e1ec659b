/*
 * Turns the typed criteria into LIKE patterns, upper-cased in the display code page: the first
 * must match from the start, the other two anywhere. For " ab " that gives "AB%" and "%AB%"; a
 * blank criterion gives "%" or "%%".
 */
#include "search/patterns.h"

#include "text/display_code_page.h"
#include "text/utf8.h"

namespace kalivor::search {
namespace {

// Control characters such as tabs and line breaks go too; inner ones stay.
std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() <= u' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() <= u' ') {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::string searchPattern(std::u16string_view criterion) {
    const std::string upper = text::upperCase(text::toCodePage(trimmed(criterion))) + '%';
    return text::toUtf8(text::fromCodePage(upper));
}

PagePatterns patternsFor(const Criteria& criteria) {
    return {searchPattern(criteria[0]), "%" + searchPattern(criteria[1]),
            "%" + searchPattern(criteria[2])};
}

} // namespace kalivor::search
