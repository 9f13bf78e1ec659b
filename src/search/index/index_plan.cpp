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
        const bool known = std::any_of(terms.begin(), terms.end(), [&](const TrigramTerm& term) {
            return term.text == trigram;
        });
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

// The trigrams' way: the rarest asked, and each next rarest while reading
// its list costs less than the checks it is likely to save (the rows
// holding it taken as independent of the others'); bound by the rarest
// counted, or by `rows` when none is.
CandidatePlan byTrigrams(const IndexTerms& terms, std::int64_t alwaysRows, std::int64_t rows) {
    CandidatePlan plan;
    const std::vector<const TrigramTerm*> sorted = byRarity(terms.trigrams);
    const bool counted = !sorted.empty() && sorted.front()->rows >= 0;
    if (!counted) {
        // Nothing known of any: the first few as written.
        for (const TrigramTerm* term : sorted) {
            if (plan.asked.size() < kMaxTrigramsAsked) {
                plan.asked.push_back(term->text);
            }
        }
        plan.bound = rows;
        return plan;
    }
    double expected = static_cast<double>(sorted.front()->rows);
    plan.asked.push_back(sorted.front()->text);
    plan.bound = sorted.front()->rows + alwaysRows;
    plan.listRows = sorted.front()->rows;
    const double all = static_cast<double>(std::max<std::int64_t>(rows, 1));
    for (std::size_t k = 1; k < sorted.size() && plan.asked.size() < kMaxTrigramsAsked; ++k) {
        const TrigramTerm& term = *sorted[k];
        if (term.rows < 0) {
            break;
        }
        const double share = std::min(1.0, static_cast<double>(term.rows) / all);
        const double cost = static_cast<double>(term.rows) * kListEntryMicroseconds;
        const double saving = expected * (1.0 - share) * kCheckMicroseconds;
        if (cost >= saving) {
            break;
        }
        plan.asked.push_back(term.text);
        plan.listRows += term.rows;
        expected *= share;
    }
    return plan;
}

// The way of the fewer candidates; nullopt for no terms.
std::optional<CandidatePlan> fewerCandidates(const IndexTerms& terms, std::int64_t phoneRows,
                                             std::int64_t alwaysRows, std::int64_t unbounded) {
    std::optional<CandidatePlan> best;
    if (!terms.trigrams.empty()) {
        best = byTrigrams(terms, alwaysRows, unbounded);
    }
    if (terms.phonePrefix && (!best || phoneRows + alwaysRows < best->bound)) {
        best = CandidatePlan{CandidateSource::Phones, {}, phoneRows + alwaysRows};
    }
    return best;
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
                                            std::int64_t alwaysRows, std::int32_t page,
                                            std::int64_t rows, unsigned parts) {
    const double scanMicroseconds =
        static_cast<double>(rows) * kScanRowMicroseconds / std::max(1u, parts);
    const auto checksFor = [](double microseconds) {
        return static_cast<std::int64_t>(microseconds / kCheckMicroseconds);
    };
    std::optional<CandidatePlan> best = fewerCandidates(terms, phoneRows, alwaysRows, rows);
    if (!best || best->bound <= checksFor(scanMicroseconds)) {
        return best;
    }
    // The phones' candidates are read whole before the first is checked:
    // only the trigrams' stream may be tried and given up.
    if (terms.trigrams.empty() || page > 0) {
        return std::nullopt;
    }
    CandidatePlan tried = byTrigrams(terms, alwaysRows, rows);
    tried.maxChecked = checksFor(kScanStartMicroseconds);
    return tried;
}

CandidatePlan planRegardlessOfCost(const IndexTerms& terms, std::int64_t phoneRows,
                                   std::int64_t alwaysRows) {
    return fewerCandidates(terms, phoneRows, alwaysRows, std::numeric_limits<std::int64_t>::max())
        .value_or(CandidatePlan{});
}

} // namespace kalivor::search::index
