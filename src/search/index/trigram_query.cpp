#include "search/index/trigram_query.h"

#include "text/strict_utf8.h"

#include <algorithm>
#include <vector>

namespace kalivor::search::index {
namespace {

// The byte length of the character at the start of `text` when it is strict
// UTF-8 and not NUL; 0 otherwise.
std::size_t characterLength(std::string_view text) {
    return !text.empty() && text.front() == '\0' ? 0 : text::strictCharacterLength(text);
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
