#include "search/index/trigram_query.h"

#include <algorithm>
#include <vector>

namespace kalivor::search::index {
namespace {

// The byte length of the UTF-8 character at the start of `text`, when it is
// one in its shortest form and a Unicode scalar value; 0 otherwise.
std::size_t characterLength(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        return lead == 0 ? 0 : 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (byte(k) & 0x3F);
    }
    const bool shortest =
        (length == 3 && value >= 0x800) || (length == 4 && value >= 0x10000) || length == 2;
    const bool scalar = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return shortest && scalar ? length : 0;
}

// The runs of characters between wildcards, each as its characters.
std::optional<std::vector<std::vector<std::string_view>>> runsOf(std::string_view pattern) {
    std::vector<std::vector<std::string_view>> runs(1);
    while (!pattern.empty()) {
        const std::size_t length = characterLength(pattern);
        if (length == 0) {
            return std::nullopt;
        }
        const std::string_view character = pattern.substr(0, length);
        if (character == "%" || character == "_") {
            runs.emplace_back();
        } else {
            runs.back().push_back(character);
        }
        pattern.remove_prefix(length);
    }
    return runs;
}

// A query string of its own: quoted, with its quotes doubled.
std::string quoted(const std::vector<std::string_view>& run, std::size_t at) {
    std::string text = "\"";
    for (std::size_t k = at; k < at + 3; ++k) {
        for (const char byte : run[k]) {
            text += byte;
            if (byte == '"') {
                text += '"';
            }
        }
    }
    return text + "\"";
}

} // namespace

bool readsAsLike(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = characterLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::optional<std::string> trigramQuery(std::string_view pattern) {
    const auto runs = runsOf(pattern);
    if (!runs) {
        return std::nullopt;
    }
    std::vector<std::string> trigrams;
    for (const std::vector<std::string_view>& run : *runs) {
        for (std::size_t at = 0; at + 3 <= run.size() && trigrams.size() < kMaxTrigrams; ++at) {
            std::string trigram = quoted(run, at);
            if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) {
                trigrams.push_back(std::move(trigram));
            }
        }
    }
    if (trigrams.empty()) {
        return std::nullopt;
    }
    std::string query = trigrams.front();
    for (std::size_t k = 1; k < trigrams.size(); ++k) {
        query += " AND " + trigrams[k];
    }
    return query;
}

} // namespace kalivor::search::index
