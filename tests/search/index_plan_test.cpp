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
        terms.trigrams.push_back({text, rows < 0 ? std::nullopt : std::optional(text), rows});
    }
    return terms;
}

// A directory of 10M rows read by the scan on 15 parts: the scan's whole
// read costs 10M * 0.165 / 15 µs = 110 ms, so the index is sure to win up
// to 110 ms / 1.5 µs = 73,333 candidates.
constexpr std::int64_t kRows = 10'000'000;
constexpr unsigned kParts = 15;
constexpr std::int64_t kSureToWin = 73'333;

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
    const std::optional<CandidatePlan> plan = planCandidates(terms, 0, 12, kRows, kParts);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->source, CandidateSource::Trigrams);
    EXPECT_EQ(plan->asked, (std::vector<std::string>{"299", "ИВА", "ВАН", "АНО", " 29", "НОВ"}));
    EXPECT_EQ(plan->bound, 40'012) << "the rarest's rows and those always checked";
    EXPECT_EQ(plan->maxChecked, std::numeric_limits<std::int64_t>::max()) << "sure to win";
}

TEST(IndexPlan, EachWayIsChosenByItsBoundAgainstTheScansWholeRead) {
    struct Case {
        const char* what;
        IndexTerms terms;
        std::int64_t phoneRows;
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
        {"a name found nowhere", trigrams({{"ЪЪЪ", 0}}), 0, CandidateSource::Trigrams, 0},
        {"at the bound", trigrams({{"ABC", kSureToWin}}), 0, CandidateSource::Trigrams, 0},
        {"a common name: tried for a quarter of the scan",
         trigrams({{"ЕВА", kSureToWin + 1}}), 0, CandidateSource::Trigrams, kSureToWin / 4},
        {"the rarer phone prefix", phoneAndName, 900, CandidateSource::Phones, 0},
        {"the phone more common than the name", phoneAndName, 700'000, CandidateSource::Trigrams,
         kSureToWin / 4},
        {"a phone found nowhere", rarePhoneOnly, 0, CandidateSource::Phones, 0},
        {"a common phone prefix alone: read whole, never tried", phoneOnly, 5'000'000,
         std::nullopt, 0},
        {"trigrams of unknown folding bound nothing", trigrams({{"µAB", -1}}), 0,
         CandidateSource::Trigrams, kSureToWin / 4},
    };
    for (const Case& c : cases) {
        const std::optional<CandidatePlan> plan = planCandidates(c.terms, c.phoneRows, 0, kRows,
                                                                 kParts);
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
    const IndexTerms terms = trigrams({{"µAB", -1},
                                       {"AB1", 9},
                                       {"B12", 8},
                                       {"123", 7},
                                       {"234", 6},
                                       {"345", 5},
                                       {"456", 4},
                                       {"567", 3}});
    const std::optional<CandidatePlan> plan = planCandidates(terms, 0, 0, kRows, kParts);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->asked, (std::vector<std::string>{"567", "456", "345", "234", "123", "B12"}));
    EXPECT_EQ(plan->bound, 3);
}

TEST(IndexPlan, MorePartsMakeTheScanQuickerAndTheIndexDeclineSooner) {
    const IndexTerms terms = trigrams({{"ABC", 20'000}});
    EXPECT_EQ(planCandidates(terms, 0, 0, kRows, 15)->maxChecked,
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(planCandidates(terms, 0, 0, kRows, 64)->maxChecked, 4296) // 10M * 0.165 / 64 / 1.5 / 4
        << "tried for a quarter of the scan";
}

TEST(IndexPlan, TheTermsAreThePhonesLeadingRunAndTheTrigramsOfNameAndAddress) {
    const IndexTerms terms = termsOf({"8-9AB%", "%ИВАНОВ%", "%КВ. 29%"});
    EXPECT_EQ(terms.phonePrefix, "8-9ab");
    std::vector<std::string> texts;
    for (const TrigramTerm& term : terms.trigrams) {
        texts.push_back(term.text);
        EXPECT_EQ(term.rows, -1) << "not counted yet";
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ИВА", "ВАН", "АНО", "НОВ", "КВ.", "В. ", ". 2",
                                               " 29"}));
    EXPECT_TRUE(termsOf({"%", "%", "%"}).empty());
    EXPECT_TRUE(termsOf({"8-%", "%ЪЫ%", "%A_B%"}).empty()) << "no run of three";
}

} // namespace
} // namespace kalivor::search::index
