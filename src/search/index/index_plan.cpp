#include "search/index/index_plan.h"

#include "search/index/phone_order.h"
#include "search/index/trigram_query.h"

#include <algorithm>

namespace kalivor::search::index {
namespace {

void addTrigrams(std::vector<TrigramTerm>& terms, const std::string& pattern) {
    const std::optional<std::vector<std::string>> trigrams = trigramsOf(pattern);
    if (!trigrams) {
        return;
    }
    for (const std::string& trigram : *trigrams) {
        const bool known = std::any_of(terms.begin(), terms.end(),
                                       [&](const TrigramTerm& term) { return term.text == trigram; });
        if (!known) {
            terms.push_back({trigram, foldedTrigram(trigram), -1});
        }
    }
}

// The trigrams counted, rarest first; those not counted last, as written.
std::vector<const TrigramTerm*> byRarity(const std::vector<TrigramTerm>& trigrams) {
    std::vector<const TrigramTerm*> sorted;
    for (const TrigramTerm& term : trigrams) {
        sorted.push_back(&term);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const TrigramTerm* a, const TrigramTerm* b) {
        if ((a->rows < 0) != (b->rows < 0)) {
            return b->rows < 0;
        }
        return a->rows < b->rows;
    });
    return sorted;
}

} // namespace

IndexTerms termsOf(const PagePatterns& patterns) {
    IndexTerms terms;
    terms.phonePrefix = phonePrefix(patterns.nb);
    addTrigrams(terms.trigrams, patterns.nm);
    addTrigrams(terms.trigrams, patterns.ad);
    return terms;
}

std::optional<CandidatePlan> planCandidates(const IndexTerms& terms, std::int64_t phoneRows,
                                            std::int64_t alwaysRows, std::int64_t rows,
                                            unsigned parts) {
    const double scanMicroseconds =
        static_cast<double>(rows) * kScanRowMicroseconds / std::max(1u, parts);
    const auto checksFor = [](double microseconds) {
        return static_cast<std::int64_t>(microseconds / kCheckMicroseconds);
    };
    const std::int64_t sureToWin = checksFor(scanMicroseconds);

    CandidatePlan byTrigrams;
    const std::vector<const TrigramTerm*> sorted = byRarity(terms.trigrams);
    for (const TrigramTerm* term : sorted) {
        if (byTrigrams.asked.size() == kMaxTrigramsAsked) {
            break;
        }
        byTrigrams.asked.push_back(term->text);
    }
    const bool trigramsCounted = !sorted.empty() && sorted.front()->rows >= 0;
    byTrigrams.bound = trigramsCounted ? sorted.front()->rows + alwaysRows : rows;

    std::optional<CandidatePlan> best;
    if (!sorted.empty()) {
        best = byTrigrams;
    }
    if (terms.phonePrefix && (!best || phoneRows + alwaysRows < best->bound)) {
        best = CandidatePlan{CandidateSource::Phones, {}, phoneRows + alwaysRows};
    }
    if (!best) {
        return std::nullopt;
    }
    if (best->bound <= sureToWin) {
        return best;
    }
    // The phones' candidates are read whole before the first is checked:
    // only the trigrams' stream may be tried and given up.
    if (sorted.empty()) {
        return std::nullopt;
    }
    byTrigrams.maxChecked = checksFor(scanMicroseconds / 4);
    return byTrigrams;
}

} // namespace kalivor::search::index
