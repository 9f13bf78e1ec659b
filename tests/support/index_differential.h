#pragma once

#include "search/index/index_settings.h"
#include "search/index/indexed_page.h"
#include "search/index/shard_verifier.h"
#include "search/table/page_query.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

// The side index against the single statement: a generated directory whose
// values are made to share trigrams (and to hold NULLs, numbers, blobs,
// invalid UTF-8, lower case, Latin, digits, % and _), phones of every kind
// and shape, random criteria of 1 to 6 characters with wildcards inside,
// prefixes of the phones held, one, two or three criteria at once, pages
// from 0 to deep ones of thousands of matches and past their last, and the
// two pages compared row for row and cell for cell.
namespace kalivor::fixtures {

// Writes `entries` generated entries to `file` (a new file) with a small
// page size, so that a small directory has the pages of a large one.
void writeVariedDirectory(const std::filesystem::path& file, int entries, std::uint32_t seed);

// Random criteria and a page index, as the input line would give them, for
// a directory of `entries` entries written as above; `manyMatches` when the
// criteria are known to find thousands of its entries.
struct RandomSearch {
    search::PageParameters parameters;
    bool manyMatches = false;
};
RandomSearch randomSearch(std::mt19937& random, std::int64_t entries);

struct DifferentialTally {
    int compared = 0; // pages the index gave, compared with the single statement's
    int notAsked = 0; // criteria the index cannot answer
    int tooMany = 0;  // too many candidates: the scan's page
    int scanned = 0;  // other answers: the scan's page
    int differences = 0;
    int nonEmpty = 0;  // compared pages with at least one row
    int fullPages = 0; // compared pages of 1000 rows
    // Searches of each kind, asked and compared: a phone criterion, two or
    // three criteria, three, a page after the first; of the compared deep
    // pages, the full ones and those past the last of thousands of matches.
    struct Kinds {
        int phone = 0;
        int several = 0;
        int allThree = 0;
        int deep = 0;
        int deepFull = 0;    // compared only
        int pastTheLast = 0; // compared only
    };
    Kinds asked;
    Kinds comparedKinds;
    std::string firstDifference;
};

// Asks `count` random searches of `file` with its index in `settings`,
// verified first by a verifier of its own.
DifferentialTally runDifferential(const std::filesystem::path& file,
                                  const search::index::IndexSettings& settings, int count,
                                  std::uint32_t seed);

// The index's page as a window gives it once it has verified the index:
// asked once, and again after the verification it started has ended;
// through the connections `pool` keeps between searches, when given.
search::index::IndexOutcome verifiedIndexedPage(const std::filesystem::path& file,
                                                const search::index::IndexSettings& settings,
                                                const search::PageParameters& parameters,
                                                search::index::ShardVerifier& verifier,
                                                search::index::ShardPool* pool = nullptr);

// Makes the manifest in `folder` agree with its shards as they are now:
// each file's digest and rows counted again, the rest kept. What a forger
// who knows the format would do.
void resealIndex(const std::filesystem::path& folder);

} // namespace kalivor::fixtures
