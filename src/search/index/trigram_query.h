#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalivor::search::index {

// The trigrams that every value matching the LIKE `pattern` holds: those of
// each run of at least three characters between the wildcards % and _,
// each once, in the order written. The trigram tokenizer folds the case of
// every letter and the engine's LIKE only of ASCII ones, so a row holding
// them all is a superset of LIKE's matches. Empty when the pattern has no
// such run; nullopt when it is not text the tokenizer reads as LIKE does
// (not UTF-8, a NUL).
std::optional<std::vector<std::string>> trigramsOf(std::string_view pattern);

// `trigram` as an FTS5 query string of its own: quoted, its quotes doubled.
std::string quotedTrigram(std::string_view trigram);

// `trigram` as the tokenizer keeps it in the index, its letters folded to
// lower case; nullopt when it holds a character whose folding this program
// does not know for certain (outside ASCII, the Cyrillic block and the
// other characters of the display code page). Used only to look up how
// many rows hold a trigram: never to decide what a row holds.
std::optional<std::string> foldedTrigram(std::string_view trigram);

// Whether the tokenizer reads `text` character by character as the
// engine's LIKE does: UTF-8 in its shortest form, no NUL, no surrogate.
bool readsAsLike(std::string_view text);

} // namespace kalivor::search::index
