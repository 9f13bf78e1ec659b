/*
 * Checks the choice between asking an index for candidate rows and scanning the whole directory.
 * termsOf cuts the search patterns into a phone prefix and trigrams whose rows are still -1;
 * planCandidates weighs terms, once counted, and returns a plan, or nullopt to leave the search to
 * the scan. The expected numbers follow from three prices: 0.165 µs to scan a row, shared among
 * the parts, 1.5 µs to check a candidate and 0.035 µs to read a row of a trigram's list. If a
 * price changes, the constants and expected plans here must be worked out again.
 */
#include "search/index/index_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalivor::search::index {
namespace {

// Trigrams with their rows counted; -1 for one whose folding is not known.
IndexTerms trigrams(std::vector<std::pair<std::string, std::int64_t>> counted) {
    IndexTerms terms;
    for (auto& [text, rows] : counted) {
        // A negative count does two things: it leaves the folded form empty and is itself stored
        // as the row count. A counted trigram is taken to be folded already, so its text serves as
        // both.
        terms.trigrams.push_back({text, rows < 0 ? std::nullopt : std::optional(text), rows});
    }
    return terms;
}

// A directory of 10M rows read by the scan on 15 parts: the scan's whole
// read costs 10M * 0.165 / 15 µs = 110 ms, so the index is sure to win up
// to 110 ms / 1.5 µs = 73,333 candidates.
constexpr std::int64_t kRows = 10'000'000;
constexpr unsigned kParts = 15;
// Rounded down, so this is the last count that wins: 73,333 checks cost 109,999.5 µs, and one more
// costs 110,001 µs, past the scan's 110,000. It holds for kRows and kParts together, while kTried
// depends on neither.
constexpr std::int64_t kSureToWin = 73'333;
// Past it, the trigrams are tried for what the scan pays before its first
// row: 10 ms, 6,666 checks.
constexpr std::int64_t kTried = 6'666;

TEST(IndexPlan, TheRarestTrigramsAreAskedAndBoundTheCandidates) {
    const IndexTerms terms = trigrams({{"ИВА", 300'000},
                                       {"ВАН", 400'000},
                                       {"АНО", 500'000},
                                       {"НОВ", 900'000},
                                       {"КВ.", 6'000'000},
                                       {"В. ", 6'000'000},
                                       {". 2", 2'000'000},
                                       {" 29", 700'000},
                                       {"299", 40'000}});
    // After the terms come the phone prefix's rows, the rows always checked and the page, counted
    // from 0. With no prefix set, 0 phone rows must not be taken for a phone found nowhere.
    const std::optional<CandidatePlan> plan = planCandidates(terms, 0, 12, 0, kRows, kParts);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->source, CandidateSource::Trigrams);
    // ИВА's list (300,000 rows, 10.5 ms) saves most of 40,000 checks
    // (58 ms); then some 1,200 candidates are left, fewer checks (1.8 ms)
    // than reading ВАН's list would cost (14 ms).
    EXPECT_EQ(plan->asked, (std::vector<std::string>{"299", "ИВА"}));
    EXPECT_EQ(plan->bound, 40'012) << "the rarest's rows and those always checked";
    EXPECT_EQ(plan->maxChecked, std::numeric_limits<std::int64_t>::max()) << "sure to win";
}

// The rarer of phone and name gives the bound. Up to kSureToWin the index is used on any page and
// without a limit; past it, trigrams get a limited try on page 0 only, and a phone prefix gets
// none.
TEST(IndexPlan, EachWayIsChosenByItsBoundAgainstTheScansWholeRead) {
    struct Case {
        const char* what;
        IndexTerms terms;
        std::int64_t phoneRows;
        std::int32_t page;
        std::optional<CandidateSource> source; // nullopt: the scan
        std::int64_t maxChecked;               // 0: unbounded
    };
    IndexTerms phoneAndName = trigrams({{"ЕВА", 600'000}});
    phoneAndName.phonePrefix = "8-912-3";
    IndexTerms phoneOnly;
    phoneOnly.phonePrefix = "8-9";
    IndexTerms rarePhoneOnly;
    rarePhoneOnly.phonePrefix = "100";
    const std::vector<Case> cases{
        {"a name found nowhere", trigrams({{"ЪЪЪ", 0}}), 0, 0, CandidateSource::Trigrams, 0},
        {"at the bound", trigrams({{"ABC", kSureToWin}}), 0, 0, CandidateSource::Trigrams, 0},
        {"at the bound, a deep page", trigrams({{"ABC", kSureToWin}}), 0, 5,
         CandidateSource::Trigrams, 0},
        {"a common name: tried for the scan's start", trigrams({{"ЕВА", kSureToWin + 1}}), 0, 0,
         CandidateSource::Trigrams, kTried},
        {"a common name's deep page: the scan's", trigrams({{"ЕВА", kSureToWin + 1}}), 0, 1,
         std::nullopt, 0},
        {"the rarer phone prefix", phoneAndName, 900, 0, CandidateSource::Phones, 0},
        {"the phone more common than the name", phoneAndName, 700'000, 0, CandidateSource::Trigrams,
         kTried},
        {"a phone found nowhere", rarePhoneOnly, 0, 0, CandidateSource::Phones, 0},
        {"a common phone prefix alone: read whole, never tried", phoneOnly, 5'000'000, 0,
         std::nullopt, 0},
        {"trigrams of unknown folding bound nothing", trigrams({{"µAB", -1}}), 0, 0,
         CandidateSource::Trigrams, kTried},
    };
    for (const Case& c : cases) {
        const std::optional<CandidatePlan> plan =
            planCandidates(c.terms, c.phoneRows, 0, c.page, kRows, kParts);
        // ASSERT ends the whole test at the first mismatch. Past it and the check for no plan,
        // both optionals are known to hold a value, so both can be dereferenced.
        ASSERT_EQ(plan.has_value(), c.source.has_value()) << c.what;
        if (!plan) {
            continue;
        }
        EXPECT_EQ(plan->source, *c.source) << c.what;
        EXPECT_EQ(plan->maxChecked,
                  c.maxChecked ? c.maxChecked : std::numeric_limits<std::int64_t>::max())
            << c.what;
    }
}

TEST(IndexPlan, ACountedTrigramIsAskedBeforeOneOfUnknownFoldingAndAtMostSixInAll) {
    // Each holds half of 1,000 rows: every next list (17.5 µs) saves more
    // checks than it costs until six are asked.
    const IndexTerms terms = trigrams({{"µAB", -1},
                                       {"AB1", 500},
                                       {"B12", 500},
                                       {"123", 500},
                                       {"234", 500},
                                       {"345", 500},
                                       {"456", 500},
                                       {"567", 500}});
    // 500 candidates cost 750 µs against 11 µs for scanning 1,000 rows, so there is a plan only
    // because this is page 0. The sixth list cuts about 31 candidates to 16, saving some 23 µs for
    // its 17.5.
    const std::optional<CandidatePlan> plan = planCandidates(terms, 0, 0, 0, 1000, kParts);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->asked, (std::vector<std::string>{"AB1", "B12", "123", "234", "345", "456"}));
    EXPECT_EQ(plan->bound, 500);
}

TEST(IndexPlan, ATrigramIsAskedBesideTheRarestOnlyWhileItSavesMoreChecksThanItsListCosts) {
    struct Case {
        const char* what;
        std::int64_t rarest, next;
        bool asked;
    };
    const std::vector<Case> cases{
        {"a rare second: 1,000 rows read to save 4,000 checks", 4'000, 1'000, true},
        {"a common second: 2M rows read (70 ms) to save 2,400 checks (3.6 ms)", 3'000, 2'000'000,
         false},
        {"nothing left to save: the rarest holds no row", 0, 5, false},
    };
    for (const Case& c : cases) {
        const IndexTerms terms = trigrams({{"AAA", c.rarest}, {"BBB", c.next}});
        const std::optional<CandidatePlan> plan = planCandidates(terms, 0, 0, 0, kRows, kParts);
        ASSERT_TRUE(plan) << c.what;
        EXPECT_EQ(plan->asked.size(), c.asked ? 2u : 1u) << c.what;
    }
    const IndexTerms unknown = trigrams({{"µAB", -1}, {"µCD", -1}});
    EXPECT_EQ(planCandidates(unknown, 0, 0, 0, kRows, kParts)->asked,
              (std::vector<std::string>{"µAB", "µCD"}))
        << "nothing counted: all asked as written";
}

TEST(IndexPlan, MorePartsMakeTheScanQuickerAndTheIndexDeclineSooner) {
    const IndexTerms terms = trigrams({{"ABC", 20'000}});
    // 20,000 checks cost 30 ms, well under the scan's 110 ms on 15 parts but over its 26 ms on 64.
    // Page 0 then still allows the limited try.
    EXPECT_EQ(planCandidates(terms, 0, 0, 0, kRows, 15)->maxChecked,
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(planCandidates(terms, 0, 0, 0, kRows, 64)->maxChecked, kTried)
        << "20,000 candidates cost more than the scan's whole read on 64 parts (26 ms)";
}

TEST(IndexPlan, TheTermsAreThePhonesLeadingRunAndTheTrigramsOfNameAndAddress) {
    // The patterns are phone, name and address, in that order. The phone is lowered in case and
    // gives no trigrams; a run of n characters gives n - 2, so ИВАНОВ gives four.
    const IndexTerms terms = termsOf({"8-9AB%", "%ИВАНОВ%", "%КВ. 29%"});
    EXPECT_EQ(terms.phonePrefix, "8-9ab");
    std::vector<std::string> texts;
    for (const TrigramTerm& term : terms.trigrams) {
        texts.push_back(term.text);
        EXPECT_EQ(term.rows, -1) << "not counted yet";
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"ИВА", "ВАН", "АНО", "НОВ", "КВ.", "В. ", ". 2", " 29"}));
    EXPECT_TRUE(termsOf({"%", "%", "%"}).empty());
    // Length is counted in characters, not bytes: ЪЫ is four bytes in UTF-8 but still too short.
    // The underscore is a wildcard and splits A_B into two runs of one, and a phone prefix of two
    // characters is dropped as well.
    EXPECT_TRUE(termsOf({"8-%", "%ЪЫ%", "%A_B%"}).empty()) << "no run of three";
}

} // namespace
} // namespace kalivor::search::index
