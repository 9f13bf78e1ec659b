#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kalivor::search {

// The three criteria of the input line: phone, name, address.
using Criteria = std::array<std::u16string, 3>;

// The LIKE pattern of one criterion, as UTF-8: trimmed of characters up to
// U+0020 at both ends, in the display code page, upper-cased, then "%".
std::string searchPattern(std::u16string_view criterion);

struct PagePatterns {
    std::string nb; // the phone number begins with the criterion
    std::string nm; // the name contains it
    std::string ad; // the address contains it
    bool operator==(const PagePatterns&) const = default;
};

PagePatterns patternsFor(const Criteria& criteria);

} // namespace kalivor::search
