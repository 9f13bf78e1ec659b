#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kalivor::search::index {

// At most this many trigrams are asked of one column: more narrow the
// candidates little and each costs a list to read.
inline constexpr std::size_t kMaxTrigrams = 8;

// The FTS5 query that every value matching the LIKE `pattern` matches: each
// run of at least three characters between the wildcards % and _ gives its
// trigrams, all required. The trigram tokenizer folds the case of every
// letter and the engine's LIKE only of ASCII ones, so the query finds a
// superset of LIKE's matches. Nullopt when the pattern has no such run, or
// is not text the tokenizer reads as LIKE does (not UTF-8, a NUL).
std::optional<std::string> trigramQuery(std::string_view pattern);

// Whether the tokenizer reads `text` character by character as the
// engine's LIKE does: UTF-8 in its shortest form, no NUL, no surrogate.
bool readsAsLike(std::string_view text);

} // namespace kalivor::search::index
