#pragma once

#include "search/table/patterns.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// Which of the index's ways gives a search its candidates, and whether the
// index is to answer at all: the cost rule, from the counts the index keeps.
namespace kalivor::search::index {

// One trigram of the name's or the address's criterion.
struct TrigramTerm {
    std::string text;                  // as written in the pattern
    std::optional<std::string> folded; // as the index keeps it, when known
    std::int64_t rows = -1;            // how many rows hold it; -1: not known
};

// What the criteria ask of the index.
struct IndexTerms {
    std::optional<std::string> phonePrefix; // the phone's leading run, folded
    std::vector<TrigramTerm> trigrams;      // of the name and the address
    bool empty() const { return !phonePrefix && trigrams.empty(); }
};

// The terms of `patterns`: nothing for a criterion the index cannot read
// as LIKE does.
IndexTerms termsOf(const PagePatterns& patterns);

// At most this many trigrams are asked together.
inline constexpr std::size_t kMaxTrigramsAsked = 6;

// The cost of the two ways, measured on the 10M directory (15 cores, a
// loaded machine): a candidate checked on the snapshot by its rowid, its
// criteria tested and its row read back for the page, costs about 1.5 µs;
// the scan reads a row in about 0.165 µs on each of its parts (a name found
// nowhere: 110 ms on 15 parts). So the index wins while its candidates are
// fewer than about a ninth of the rows a part reads.
inline constexpr double kCheckMicroseconds = 1.5;
inline constexpr double kScanRowMicroseconds = 0.165;
// Each trigram asked beside the rarest costs its whole list of rows: 35 ns
// a row (a shard of the 10M directory: "299" and "ИВА" 0.38 ms, "АНО" of
// 40,000 rows added 1.4 ms).
inline constexpr double kListEntryMicroseconds = 0.035;
// What the scan pays before it reads a row, and a page of matches near the
// table's start costs it: its parts started, its plan tested (the 10M and
// 100M directories, 15 cores: the first page of ЕВА, a name in 10 rows, in
// 12.7 and 17.5 ms, of the phone prefix 8-9 in 11 to 13 ms).
inline constexpr double kScanStartMicroseconds = 10'000;

enum class CandidateSource {
    Trigrams, // the rows holding every trigram asked, and those always checked
    Phones,   // the rows whose phone begins with the prefix, and the same
};

struct CandidatePlan {
    CandidateSource source = CandidateSource::Trigrams;
    std::vector<std::string> asked; // the trigrams asked, rarest first
    std::int64_t bound = 0;         // at most this many candidates
    std::int64_t listRows = 0;      // the rows of the lists asked, summed
    std::int64_t maxChecked = std::numeric_limits<std::int64_t>::max(); // then the scan
};

// The way to the candidates for `terms` (their rows counted), `phoneRows`
// rows with the phone prefix (unused without one) and `alwaysRows` always
// checked, for page `page` of a directory of `rows` rows that the scan
// reads on `parts` parts; nullopt when the scan is the quicker way.
//
// The rule: the candidates of a way are at most its rarest term's rows and
// those always checked. Where checking all of them costs no more than the
// scan's whole read, the index answers, and never loses. Where it would
// cost more, the index loses on every stretch of the table that both read,
// and can win only by what the scan pays before it reads a row: the first
// page of a common name may need only its first thousand candidates. The
// trigrams are then tried for at most that cost, the scan answering past
// it (so no search costs more than kScanStartMicroseconds over the scan's
// own). Deeper pages of a common name are the scan's (the 10M directory, 15
// cores, loaded: ЕВА, 1 row in 10, page 0 8.4 ms from the index against
// 12.7 ms, page 5 28.8 ms against 21.7 ms).
std::optional<CandidatePlan> planCandidates(const IndexTerms& terms, std::int64_t phoneRows,
                                            std::int64_t alwaysRows, std::int32_t page,
                                            std::int64_t rows, unsigned parts);
// The way with the fewer candidates, whatever it costs.
CandidatePlan planRegardlessOfCost(const IndexTerms& terms, std::int64_t phoneRows,
                                   std::int64_t alwaysRows);

} // namespace kalivor::search::index
