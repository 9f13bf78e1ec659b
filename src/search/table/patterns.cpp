/*
 * Builds the LIKE patterns that the search statements bind, each ending in "%".
 */
#include "search/table/patterns.h"

#include "text/blanks.h"
#include "text/display_code_page.h"
#include "text/utf8.h"

namespace kalivor::search {
std::string searchPattern(std::u16string_view criterion) {
    const std::string upper =
        text::upperCase(text::toCodePage(text::trimmedBlanks(criterion))) + '%';
    return text::toUtf8(text::fromCodePage(upper));
}

PagePatterns patternsFor(const Criteria& criteria) {
    // The leading "%" lets the criterion match anywhere; a blank one gives "%%", which matches
    // like "%".
    return {searchPattern(criteria[0]), "%" + searchPattern(criteria[1]),
            "%" + searchPattern(criteria[2])};
}

} // namespace kalivor::search
