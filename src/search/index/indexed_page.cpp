#include "search/index/indexed_page.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/directory/page_segments.h"
#include "search/directory/part_plan.h"
#include "search/directory/part_scan.h"
#include "search/directory/query_text.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/trigram_query.h"
#include "sqlite/engine_error.h"

#include <limits>
#include <vector>

namespace kalivor::search::index {
namespace {

using diagnostics::Level;
using diagnostics::Topic;

struct Shard {
    sqlite::Database db;
    ShardHeader header;
};

// The trigrams of the name's and the address's criteria, all required.
std::optional<std::string> trigramsAsked(const PagePatterns& patterns) {
    const std::optional<std::string> name = trigramQuery(patterns.nm);
    const std::optional<std::string> address = trigramQuery(patterns.ad);
    if (name && address) {
        return *name + " AND " + *address;
    }
    return name ? name : address;
}

int stopAsked(void* snapshot) {
    return static_cast<const DirectorySnapshot*>(snapshot)->stopRequested() ? 1 : 0;
}

// The shards of the index in `folder`: shard 0 built from the file of
// `stamp`, every other one of the same build (the same header but for its
// number and range), their ranges following each other.
std::optional<std::vector<Shard>> openShards(const fs::path& folder, const FileStamp& stamp,
                                             const DirectorySnapshot& snapshot,
                                             IndexAnswer& answer) {
    std::vector<Shard> shards;
    answer = IndexAnswer::Unreadable;
    for (int k = 0; k == 0 || k < shards.front().header.shards; ++k) {
        const fs::path file = shardFile(folder, k);
        if (!fs::exists(file)) {
            return std::nullopt; // also: not opened, so never created
        }
        sqlite::Database db(file.string(), SQLITE_OPEN_READONLY);
        sqlite3_progress_handler(db.handle(), kInstructionsBetweenChecks, &stopAsked,
                                 const_cast<DirectorySnapshot*>(&snapshot));
        std::optional<ShardHeader> header = readShardHeader(db);
        if (!header || header->shard != k) {
            return std::nullopt;
        }
        if (k == 0) {
            if (header->stamp != stamp) {
                answer = IndexAnswer::Stale;
                return std::nullopt;
            }
        } else {
            const ShardHeader& first = shards.front().header;
            if (header->build != first.build ||
                header->range.first != shards.back().header.range.last + 1) {
                return std::nullopt;
            }
        }
        shards.push_back({std::move(db), std::move(*header)});
    }
    return shards;
}

// The rowids one query gives, rising.
class RowidStream {
public:
    RowidStream(sqlite::Database& db, const std::string& sql,
                const std::optional<std::string>& match)
        : m_statement(db.prepare(sql)) {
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
    sqlite::Statement m_statement;
    std::optional<std::int64_t> m_current;
};

// A shard's candidates, rising: the rows that hold every trigram asked, and
// those always checked.
class ShardCandidates {
public:
    ShardCandidates(sqlite::Database& db, const std::string& trigrams)
        : m_matched(db,
                    std::string("select rowid from ") + kTrigramTable + " where " + kTrigramTable +
                        " match :match",
                    trigrams),
          m_always(db, std::string("select id from ") + kAlwaysTable + " order by id",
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
pageRowids(DirectorySnapshot& snapshot, std::vector<Shard>& shards,
           const PageParameters& parameters, const std::string& trigrams, IndexAnswer& answer) {
    const Window window = windowOf(parameters.lm);
    sqlite::Statement check = snapshot.connection().prepare(matchingRowText());
    bindCriteria(check, parameters.patterns);
    std::vector<std::int64_t> rowids;
    std::int64_t position = 0;
    std::int64_t checked = 0;
    for (Shard& shard : shards) {
        for (ShardCandidates candidates(shard.db, trigrams); candidates.current();
             candidates.next()) {
            const std::int64_t rowid = *candidates.current();
            if (rowid < shard.header.range.first || rowid > shard.header.range.last) {
                answer = IndexAnswer::Failed;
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
                             const PageParameters& parameters,
                             const results::AddRowHandler& onAddRow) {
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
    std::optional<std::vector<Shard>> shards =
        openShards(folder, version->stamp(), snapshot, answer);
    if (!shards) {
        return {std::nullopt, answer};
    }
    // The split's own test: where it holds, the plain scan's order is the
    // rowid order that the index gives its candidates in.
    if (planRanges(snapshot.connection(), parameters, 2, 1).refused != Fallback::None) {
        return {std::nullopt, IndexAnswer::NotEligible};
    }
    std::optional<std::vector<std::int64_t>> rowids =
        pageRowids(snapshot, *shards, parameters, *trigrams, answer);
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
        return "its shards are missing or do not belong together";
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
                         const PageParameters& parameters, const results::AddRowHandler& onAddRow,
                         const IndexSettings& settings) {
    if (!settings.enabled()) {
        return {std::nullopt, IndexAnswer::Off};
    }
    const std::optional<fs::path> folder = indexFolderOfName(settings.cacheDirectory, name);
    if (!folder || !fs::exists(*folder)) {
        return {std::nullopt, IndexAnswer::NoIndex};
    }
    IndexOutcome outcome;
    try {
        outcome = answerFromIndex(snapshot, *folder, parameters, onAddRow);
    } catch (const std::exception&) {
        if (snapshot.stopRequested()) {
            DirectorySnapshot::throwInterrupted();
        }
        outcome = {std::nullopt, IndexAnswer::Failed};
    }
    if (snapshot.stopRequested()) {
        DirectorySnapshot::throwInterrupted();
    }
    if (outcome.answer != IndexAnswer::Page && outcome.answer != IndexAnswer::CriteriaNotAsked) {
        tell(outcome.answer);
    }
    return outcome;
}

std::optional<results::LoadedPage> pageFromIndex(DirectorySnapshot& snapshot,
                                                 const std::string& name,
                                                 const PageParameters& parameters,
                                                 const results::AddRowHandler& onAddRow) {
    return indexedPage(snapshot, name, parameters, onAddRow, indexSettingsFromEnvironment()).page;
}

} // namespace kalivor::search::index
