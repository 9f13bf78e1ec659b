#include "search/index/trigram_query.h"

#include "text/strict_utf8.h"

#include <algorithm>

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

// The code point of one strict UTF-8 character.
char32_t codePoint(std::string_view character) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(character[k]); };
    switch (character.size()) {
    case 1:
        return byte(0);
    case 2:
        return (char32_t{byte(0) & 0x1Fu} << 6) | (byte(1) & 0x3Fu);
    case 3:
        return (char32_t{byte(0) & 0x0Fu} << 12) | (char32_t{byte(1) & 0x3Fu} << 6) |
               (byte(2) & 0x3Fu);
    default:
        return (char32_t{byte(0) & 0x07u} << 18) | (char32_t{byte(1) & 0x3Fu} << 12) |
               (char32_t{byte(2) & 0x3Fu} << 6) | (byte(3) & 0x3Fu);
    }
}

void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The lower case of `c` as the tokenizer folds it, for the characters of
// the display code page; nullopt for any other. Its letters beyond ASCII
// are all in the Cyrillic block; its other characters (U+00A0..U+00BB and
// the punctuation, currency and letterlike signs from U+2013 on) have no
// case.
std::optional<char32_t> folded(char32_t c) {
    if (c < 0x80) {
        return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    }
    if (c >= 0x0400 && c <= 0x040F) {
        return c + 0x50;
    }
    if (c >= 0x0410 && c <= 0x042F) {
        return c + 0x20;
    }
    if ((c >= 0x0430 && c <= 0x045F) || c == 0x0491) {
        return c;
    }
    if (c == 0x0490) {
        return 0x0491;
    }
    const bool caseless =
        (c >= 0x00A0 && c <= 0x00BB && c != 0x00AA && c != 0x00B5 && c != 0x00BA) ||
        (c >= 0x2013 && c <= 0x203A) || c == 0x20AC || c == 0x2116 || c == 0x2122;
    return caseless ? std::optional(c) : std::nullopt;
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

std::optional<std::vector<std::string>> trigramsOf(std::string_view pattern) {
    const auto runs = runsOf(pattern);
    if (!runs) {
        return std::nullopt;
    }
    std::vector<std::string> trigrams;
    for (const std::vector<std::string_view>& run : *runs) {
        for (std::size_t at = 0; at + 3 <= run.size(); ++at) {
            std::string trigram =
                std::string(run[at]) + std::string(run[at + 1]) + std::string(run[at + 2]);
            if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) {
                trigrams.push_back(std::move(trigram));
            }
        }
    }
    return trigrams;
}

std::string quotedTrigram(std::string_view trigram) {
    std::string text = "\"";
    for (const char byte : trigram) {
        text += byte;
        if (byte == '"') {
            text += '"';
        }
    }
    return text + "\"";
}

std::optional<std::string> foldedTrigram(std::string_view trigram) {
    std::string text;
    while (!trigram.empty()) {
        const std::size_t length = characterLength(trigram);
        if (length == 0) {
            return std::nullopt;
        }
        const std::optional<char32_t> lower = folded(codePoint(trigram.substr(0, length)));
        if (!lower) {
            return std::nullopt;
        }
        appendUtf8(text, *lower);
        trigram.remove_prefix(length);
    }
    return text;
}

} // namespace kalivor::search::index
