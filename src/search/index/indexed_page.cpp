#include "search/index/indexed_page.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/index/index_manifest.h"
#include "search/index/index_plan.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/phone_order.h"
#include "search/index/shard_verifier.h"
#include "search/index/trigram_query.h"
#include "search/table/query_text.h"
#include "search/table/segment_records.h"
#include "search/thread/small_stack_thread.h"
#include "sqlite/engine_error.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <vector>

namespace kalivor::search::index {
namespace {

using diagnostics::Level;
using diagnostics::Topic;

// The rowids one statement gives, rising.
class RowidStream {
public:
    RowidStream(sqlite::Statement& statement) : m_statement(statement) { next(); }

    const std::optional<std::int64_t>& current() const { return m_current; }

    void next() {
        m_current = m_statement.step() ? std::optional(m_statement.columnInt64(0)) : std::nullopt;
    }

private:
    sqlite::Statement& m_statement;
    std::optional<std::int64_t> m_current;
};

// Rowids read whole, rising.
class RowidList {
public:
    explicit RowidList(std::vector<std::int64_t> rowids) : m_rowids(std::move(rowids)) {}

    std::optional<std::int64_t> current() const {
        return m_at < m_rowids.size() ? std::optional(m_rowids[m_at]) : std::nullopt;
    }
    void next() { ++m_at; }

private:
    std::vector<std::int64_t> m_rowids;
    std::size_t m_at = 0;
};

sqlite::Statement& matchingStatement(OpenShard& shard, const std::vector<std::string>& asked) {
    std::string match;
    for (const std::string& trigram : asked) {
        match += (match.empty() ? "" : " AND ") + quotedTrigram(trigram);
    }
    sqlite::Statement& statement =
        shard.statement(std::string("select rowid from ") + kTrigramTable + " where " +
                        kTrigramTable + " match :match");
    statement.bindText(":match", match);
    return statement;
}

sqlite::Statement& alwaysStatement(OpenShard& shard) {
    return shard.statement(std::string("select id from ") + kAlwaysTable + " order by id");
}

// A shard's candidates, rising: the rows the lists of the trigrams
// `asked` give, or those `read` whole beforehand, merged with those always
// checked.
class ShardCandidates {
public:
    ShardCandidates(OpenShard& shard, const std::vector<std::string>& asked,
                    std::optional<std::vector<std::int64_t>> read)
        : m_always(alwaysStatement(shard)) {
        if (read) {
            m_read.emplace(std::move(*read));
        } else {
            m_matched.emplace(matchingStatement(shard, asked));
        }
    }

    std::optional<std::int64_t> current() const {
        const std::optional<std::int64_t> matched = m_matched ? m_matched->current()
                                                    : m_read  ? m_read->current()
                                                              : std::nullopt;
        const std::optional<std::int64_t>& always = m_always.current();
        if (matched && always) {
            return std::min(*matched, *always);
        }
        return matched ? matched : always;
    }

    void next() {
        const std::optional<std::int64_t> now = current();
        if (m_matched && m_matched->current() == now) {
            m_matched->next();
        }
        if (m_read && m_read->current() == now) {
            m_read->next();
        }
        if (m_always.current() == now) {
            m_always.next();
        }
    }

private:
    std::optional<RowidStream> m_matched;
    std::optional<RowidList> m_read;
    RowidStream m_always;
};

// How many of the index's rows hold each trigram of `terms`, summed over
// its shards, and where the phone prefix's rows are in each shard.
struct Counted {
    std::vector<std::optional<PhoneRange>> phones; // a shard each, with a prefix
    std::int64_t phoneRows = 0;
    // For each shard, the trigrams counted that none of its rows holds.
    std::vector<std::vector<std::string>> absent;

    // Whether no row of shard `k` holds every trigram `asked`: the counts
    // are the shard's own, verified with it, and the folding they are
    // looked up by agrees with the tokenizer's for every character a
    // criterion can hold, so the shard's lists need not be read.
    bool noneHoldsAll(std::size_t k, const std::vector<std::string>& asked) const {
        return std::any_of(asked.begin(), asked.end(), [&](const std::string& trigram) {
            return std::find(absent[k].begin(), absent[k].end(), trigram) != absent[k].end();
        });
    }
};

Counted countTerms(ProvenIndex& index, IndexTerms& terms, sqlite::Database& directory) {
    std::vector<OpenShard>& shards = index.shards;
    Counted counted;
    counted.absent.resize(shards.size());
    for (TrigramTerm& term : terms.trigrams) {
        if (!term.folded) {
            continue;
        }
        term.rows = 0;
        for (std::size_t k = 0; k < shards.size(); ++k) {
            const std::int64_t rows =
                trigramRows(shards[k].statement(trigramRowsQuery()), *term.folded);
            if (rows == 0) {
                counted.absent[k].push_back(term.text);
            }
            term.rows += rows;
        }
    }
    if (terms.phonePrefix) {
        for (std::size_t k = 0; k < shards.size(); ++k) {
            counted.phones.push_back(findPhones(shards[k].db, index.manifest.shards[k].range,
                                                directory, *terms.phonePrefix));
            counted.phoneRows += counted.phones.back()->count;
        }
    }
    return counted;
}

// The rows each shard's lists give, a thread a shard, where they cost more
// to read than `from` microseconds and all are read anyway: a thread starts
// in some 50 µs, and the shards of the 100M directory read "299" and "ИВА"
// (600,000 rows) in 21 ms one after the other. Nullopt for the lists read
// in turn as the candidates are checked: when they cost less, when the
// check may give up (then most are never read), or when no thread starts.
std::optional<std::vector<std::vector<std::int64_t>>> matchedAtOnce(std::vector<OpenShard>& shards,
                                                                    const CandidatePlan& plan,
                                                                    const Counted& counted,
                                                                    double from) {
    const bool worthIt = plan.source == CandidateSource::Trigrams &&
                         plan.maxChecked == std::numeric_limits<std::int64_t>::max() &&
                         shards.size() > 1 &&
                         static_cast<double>(plan.listRows) * kListEntryMicroseconds >= from;
    if (!worthIt) {
        return std::nullopt;
    }
    std::vector<std::vector<std::int64_t>> matched(shards.size());
    std::vector<std::exception_ptr> failures(shards.size());
    try {
        std::vector<SmallStackThread> readers;
        for (std::size_t k = 0; k < shards.size(); ++k) {
            if (counted.noneHoldsAll(k, plan.asked)) {
                continue;
            }
            readers.emplace_back(std::function<void()>([&, k] {
                try {
                    for (RowidStream rows(matchingStatement(shards[k], plan.asked)); rows.current();
                         rows.next()) {
                        matched[k].push_back(*rows.current());
                    }
                } catch (...) {
                    failures[k] = std::current_exception();
                }
            }));
        }
    } catch (const std::system_error&) {
        return std::nullopt; // the threads started are joined; their reads are read again
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    return matched;
}

// Shard `k`'s candidates of the plan's way where they are read whole
// before the first is checked: the phones', the lists read `atOnce`, or
// none where no row holds every trigram asked; nullopt for its lists read
// as the candidates are checked.
std::optional<std::vector<std::int64_t>>
readWhole(std::size_t k, const CandidatePlan& plan, const Counted& counted,
          std::optional<std::vector<std::vector<std::int64_t>>>& atOnce) {
    if (plan.source == CandidateSource::Phones) {
        return counted.phones[k] ? counted.phones[k]->rowids() : std::vector<std::int64_t>{};
    }
    if (atOnce) {
        return std::move((*atOnce)[k]);
    }
    if (counted.noneHoldsAll(k, plan.asked)) {
        return std::vector<std::int64_t>{}; // only the rows always checked
    }
    return std::nullopt;
}

// The rowids of the page's matches, each candidate checked with the
// criteria on the snapshot's connection; nullopt past the plan's most
// checks, or for a candidate outside its shard (`doubt` then says so).
std::optional<std::vector<std::int64_t>>
pageRowids(DirectorySnapshot& snapshot, std::vector<OpenShard>& shards,
           const PageParameters& parameters, const CandidatePlan& plan, const Counted& counted,
           double listsReadAtOnceFrom, IndexAnswer& answer, std::string& doubt) {
    const Window window = windowOf(parameters.lm);
    // Prepared at the first candidate: most searches found nowhere have none.
    std::optional<sqlite::Statement> check;
    std::vector<std::int64_t> rowids;
    std::int64_t position = 0;
    std::int64_t checked = 0;
    std::optional<std::vector<std::vector<std::int64_t>>> matched =
        matchedAtOnce(shards, plan, counted, listsReadAtOnceFrom);
    for (std::size_t k = 0; k < shards.size(); ++k) {
        OpenShard& shard = shards[k];
        for (ShardCandidates candidates(shard, plan.asked, readWhole(k, plan, counted, matched));
             candidates.current(); candidates.next()) {
            const std::int64_t rowid = *candidates.current();
            if (rowid < shard.header.range.first || rowid > shard.header.range.last) {
                answer = IndexAnswer::Damaged;
                doubt = "a candidate lies outside its shard";
                return std::nullopt;
            }
            if (++checked > plan.maxChecked) {
                answer = IndexAnswer::TooManyCandidates;
                return std::nullopt;
            }
            if (!check) {
                check.emplace(snapshot.connection().prepare(matchingRowText()));
                bindCriteria(*check, parameters.patterns);
            }
            check->reset();
            check->bindInt64(":rowid", rowid);
            if (!check->step()) {
                continue;
            }
            if (position >= window.begin) {
                rowids.push_back(rowid);
            }
            if (++position >= window.end) {
                return rowids;
            }
        }
    }
    return rowids;
}

void tell(IndexAnswer answer) {
    diagnostics::log(Topic::Index, Level::Debug,
                     std::string("side index not used: ") + answerText(answer));
}

// The candidates' way for `terms`, counted in `index`, or nullopt when the
// scan is the quicker way.
std::optional<CandidatePlan> planFor(ProvenIndex& index, IndexTerms& terms, const Counted& counted,
                                     std::int32_t page, bool weighCost) {
    std::int64_t rows = 0;
    std::int64_t always = 0;
    for (const ManifestShard& shard : index.manifest.shards) {
        rows += shard.rows;
        always += shard.always;
    }
    if (!weighCost) {
        return planRegardlessOfCost(terms, counted.phoneRows, always);
    }
    return planCandidates(terms, counted.phoneRows, always, page, rows, countingThreadCount());
}

// The page's rowids from the proven `index`, or why not.
std::optional<std::vector<std::int64_t>> rowidsFromIndex(DirectorySnapshot& snapshot,
                                                         ProvenIndex& index, IndexTerms& terms,
                                                         const PageParameters& parameters,
                                                         const IndexSettings& settings,
                                                         IndexAnswer& answer) {
    try {
        const Counted counted = countTerms(index, terms, snapshot.connection());
        const std::optional<CandidatePlan> plan =
            planFor(index, terms, counted, parameters.lm, settings.weighCost);
        if (!plan) {
            answer = IndexAnswer::TooManyCandidates;
            return std::nullopt;
        }
        answer = IndexAnswer::Page;
        std::string doubt;
        std::optional<std::vector<std::int64_t>> rowids =
            pageRowids(snapshot, index.shards, parameters, *plan, counted,
                       settings.listsReadAtOnceFrom, answer, doubt);
        if (answer == IndexAnswer::Damaged) {
            discardIndex(index.folder, index.manifestText, doubt);
        }
        return rowids;
    } catch (const PhoneOrderMismatch& mismatch) {
        answer = IndexAnswer::Damaged;
        discardIndex(index.folder, index.manifestText, mismatch.what());
        return std::nullopt;
    }
}

// The page from the index found in `folder`, or why not.
IndexOutcome answerFromIndex(DirectorySnapshot& snapshot, const fs::path& folder,
                             const PageParameters& parameters, ScanOrder& order,
                             const results::AddRowHandler& onAddRow, ShardVerifier* verifier,
                             ShardPool* pool, const IndexSettings& settings) {
    IndexTerms terms = termsOf(parameters.patterns);
    if (terms.empty()) {
        return {std::nullopt, IndexAnswer::CriteriaNotAsked};
    }
    // The index's own stamp names the device and inode: one equal to the
    // snapshot's version is of this file, whatever folder it was found in.
    const std::optional<FileVersion> version = snapshot.version();
    if (!version) {
        return {std::nullopt, IndexAnswer::NotIdentified};
    }
    IndexAnswer answer = IndexAnswer::Failed;
    std::optional<ProvenIndex> index =
        proveIndex(folder, version->stamp(), snapshot, verifier, pool, answer);
    if (!index) {
        return {std::nullopt, answer};
    }
    // Where it holds, the plain scan's order is the rowid order that the
    // index gives its candidates in.
    if (!order.isRowidOrder()) {
        keepForNextSearch(pool, std::move(*index));
        return {std::nullopt, IndexAnswer::NotEligible};
    }
    std::optional<std::vector<std::int64_t>> rowids =
        rowidsFromIndex(snapshot, *index, terms, parameters, settings, answer);
    if (answer != IndexAnswer::Damaged) {
        keepForNextSearch(pool, std::move(*index));
    }
    if (!rowids) {
        return {std::nullopt, answer};
    }
    markUsed(folder);
    if (rowids->empty()) {
        return {results::LoadedPage{}, IndexAnswer::Page}; // nothing to read back
    }
    Segment segment;
    segment.take = static_cast<std::int64_t>(rowids->size());
    segment.rowids = std::move(*rowids);
    std::vector<Segment> segments;
    segments.push_back(std::move(segment));
    SegmentRecords records(snapshot.connection(), parameters.patterns, std::move(segments));
    results::LoadedPage page = results::loadRows(records, onAddRow);
    if (page.failure) {
        return {std::nullopt, IndexAnswer::Failed};
    }
    return {std::move(page), IndexAnswer::Page};
}

} // namespace

const char* answerText(IndexAnswer answer) noexcept {
    switch (answer) {
    case IndexAnswer::Page:
        return "the index gave the page";
    case IndexAnswer::Off:
        return "turned off";
    case IndexAnswer::NoIndex:
        return "none for this file";
    case IndexAnswer::CriteriaNotAsked:
        return "no criterion with three characters the index holds";
    case IndexAnswer::NotIdentified:
        return "the file searched is not proven to be the one named";
    case IndexAnswer::Stale:
        return "built from another version of the file";
    case IndexAnswer::Unreadable:
        return "its shards are missing or not the user's own";
    case IndexAnswer::Damaged:
        return "damaged, foreign or incomplete";
    case IndexAnswer::NotVerified:
        return "its shards are not verified yet";
    case IndexAnswer::NotEligible:
        return "the plain scan does not read the table in rowid order";
    case IndexAnswer::TooManyCandidates:
        return "too many candidates, the scan is quicker";
    case IndexAnswer::Failed:
        return "the engine failed while reading it";
    }
    return "";
}

IndexOutcome indexedPage(DirectorySnapshot& snapshot, const std::string& name,
                         const PageParameters& parameters, ScanOrder& order,
                         const results::AddRowHandler& onAddRow, const IndexSettings& settings,
                         ShardVerifier* verifier, ShardPool* pool) {
    if (!settings.enabled()) {
        return {std::nullopt, IndexAnswer::Off};
    }
    const std::optional<fs::path> folder = indexFolderOfName(settings.cacheDirectory, name);
    if (!folder || !fs::exists(*folder)) {
        return {std::nullopt, IndexAnswer::NoIndex};
    }
    IndexOutcome outcome;
    try {
        outcome = answerFromIndex(snapshot, *folder, parameters, order, onAddRow, verifier, pool,
                                  settings);
    } catch (const std::exception&) {
        if (snapshot.stopRequested()) {
            DirectorySnapshot::throwInterrupted();
        }
        outcome = {std::nullopt, IndexAnswer::Failed};
    }
    if (snapshot.stopRequested()) {
        DirectorySnapshot::throwInterrupted();
    }
    // A damaged index has had its own line, naming why.
    if (outcome.answer != IndexAnswer::Page && outcome.answer != IndexAnswer::CriteriaNotAsked &&
        outcome.answer != IndexAnswer::Damaged) {
        tell(outcome.answer);
    }
    return outcome;
}

IndexOutcome indexedPage(DirectorySnapshot& snapshot, const std::string& name,
                         const PageParameters& parameters, const results::AddRowHandler& onAddRow,
                         const IndexSettings& settings, ShardVerifier* verifier, ShardPool* pool) {
    ScanOrder order(snapshot.connection(), parameters);
    return indexedPage(snapshot, name, parameters, order, onAddRow, settings, verifier, pool);
}

std::optional<results::LoadedPage> pageFromIndex(DirectorySnapshot& snapshot,
                                                 const std::string& name,
                                                 const PageParameters& parameters, ScanOrder& order,
                                                 const results::AddRowHandler& onAddRow,
                                                 ShardVerifier* verifier, ShardPool* pool) {
    return indexedPage(snapshot, name, parameters, order, onAddRow, indexSettingsFromEnvironment(),
                       verifier, pool)
        .page;
}

} // namespace kalivor::search::index
