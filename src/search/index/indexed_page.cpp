#include "search/index/indexed_page.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/index/index_manifest.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/shard_verifier.h"
#include "search/index/trigram_query.h"
#include "search/table/query_text.h"
#include "search/table/segment_records.h"
#include "sqlite/engine_error.h"

#include <limits>
#include <vector>

namespace kalivor::search::index {
namespace {

using diagnostics::Level;
using diagnostics::Topic;

// The trigrams of the name's and the address's criteria, all required.
std::optional<std::string> trigramsAsked(const PagePatterns& patterns) {
    const std::optional<std::string> name = trigramQuery(patterns.nm);
    const std::optional<std::string> address = trigramQuery(patterns.ad);
    if (name && address) {
        return *name + " AND " + *address;
    }
    return name ? name : address;
}

// The rowids one query gives, rising.
class RowidStream {
public:
    RowidStream(OpenShard& shard, const std::string& sql, const std::optional<std::string>& match)
        : m_statement(shard.statement(sql)) {
        if (match) {
            m_statement.bindText(":match", *match);
        }
        next();
    }

    const std::optional<std::int64_t>& current() const { return m_current; }

    void next() {
        m_current = m_statement.step() ? std::optional(m_statement.columnInt64(0)) : std::nullopt;
    }

private:
    sqlite::Statement& m_statement;
    std::optional<std::int64_t> m_current;
};

// A shard's candidates, rising: the rows that hold every trigram asked, and
// those always checked.
class ShardCandidates {
public:
    ShardCandidates(OpenShard& shard, const std::string& trigrams)
        : m_matched(shard,
                    std::string("select rowid from ") + kTrigramTable + " where " + kTrigramTable +
                        " match :match",
                    trigrams),
          m_always(shard, std::string("select id from ") + kAlwaysTable + " order by id",
                   std::nullopt) {}

    std::optional<std::int64_t> current() const {
        const std::optional<std::int64_t>& matched = m_matched.current();
        const std::optional<std::int64_t>& always = m_always.current();
        if (matched && always) {
            return std::min(*matched, *always);
        }
        return matched ? matched : always;
    }

    void next() {
        const std::optional<std::int64_t> now = current();
        for (RowidStream* stream : {&m_matched, &m_always}) {
            if (stream->current() == now) {
                stream->next();
            }
        }
    }

private:
    RowidStream m_matched;
    RowidStream m_always;
};

// The rowids of the page's matches, each candidate checked with the
// criteria on the snapshot's connection; nullopt past kMaxCandidates or
// for a candidate outside its shard.
std::optional<std::vector<std::int64_t>>
pageRowids(DirectorySnapshot& snapshot, std::vector<OpenShard>& shards,
           const PageParameters& parameters, const std::string& trigrams, IndexAnswer& answer) {
    const Window window = windowOf(parameters.lm);
    sqlite::Statement check = snapshot.connection().prepare(matchingRowText());
    bindCriteria(check, parameters.patterns);
    std::vector<std::int64_t> rowids;
    std::int64_t position = 0;
    std::int64_t checked = 0;
    for (OpenShard& shard : shards) {
        for (ShardCandidates candidates(shard, trigrams); candidates.current(); candidates.next()) {
            const std::int64_t rowid = *candidates.current();
            if (rowid < shard.header.range.first || rowid > shard.header.range.last) {
                answer = IndexAnswer::Damaged;
                return std::nullopt;
            }
            if (++checked > kMaxCandidates) {
                answer = IndexAnswer::TooManyCandidates;
                return std::nullopt;
            }
            check.reset();
            check.bindInt64(":rowid", rowid);
            if (!check.step()) {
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

// The page from the index found in `folder`, or why not.
IndexOutcome answerFromIndex(DirectorySnapshot& snapshot, const fs::path& folder,
                             const PageParameters& parameters, ScanOrder& order,
                             const results::AddRowHandler& onAddRow, ShardVerifier* verifier,
                             ShardPool* pool) {
    const std::optional<std::string> trigrams = trigramsAsked(parameters.patterns);
    if (!trigrams) {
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
    answer = IndexAnswer::Page;
    std::optional<std::vector<std::int64_t>> rowids =
        pageRowids(snapshot, index->shards, parameters, *trigrams, answer);
    if (answer != IndexAnswer::Damaged) {
        keepForNextSearch(pool, std::move(*index));
    }
    if (!rowids && answer == IndexAnswer::Damaged) {
        discardIndex(folder, readManifestText(folder), "a candidate lies outside its shard");
    }
    if (!rowids) {
        return {std::nullopt, answer};
    }
    markUsed(folder);
    Segment segment;
    segment.take = static_cast<std::int64_t>(rowids->size());
    segment.rowids = std::move(*rowids);
    std::vector<Segment> segments;
    if (segment.take > 0) {
        segments.push_back(std::move(segment));
    }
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
        return "no criterion with three characters between wildcards";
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
        outcome = answerFromIndex(snapshot, *folder, parameters, order, onAddRow, verifier, pool);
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
