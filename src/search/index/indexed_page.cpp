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

// Why the shards of an index are not believed.
struct Doubt {
    IndexAnswer answer;
    std::string reason; // for a damaged index: why, for the journal
};

// Every shard file the manifest lists is in the folder, and no other.
bool holdsTheShardsListed(const fs::path& folder, std::size_t listed) {
    std::size_t found = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("shard-", 0) != 0) {
            continue;
        }
        bool isListed = false;
        for (std::size_t k = 0; k < listed && !isListed; ++k) {
            isListed = entry.path() == shardFile(folder, static_cast<int>(k));
        }
        const bool isShard = isListed && entry.is_regular_file();
        if (!isShard) {
            return false;
        }
        found += isShard;
    }
    return found == listed;
}

// The ranges follow each other without a gap from at most the table's
// first rowid to at least its last, as the snapshot reads the table.
bool rangesCoverTable(sqlite::Database& db, const std::vector<ManifestShard>& shards) {
    for (std::size_t k = 0; k < shards.size(); ++k) {
        if (shards[k].range.first > shards[k].range.last ||
            (k > 0 && shards[k].range.first != shards[k - 1].range.last + 1)) {
            return false;
        }
    }
    // Two subqueries: the engine finds one min() or max() alone in the
    // table's tree, both together only by a scan.
    sqlite::Statement ends =
        db.prepare("select (select min(rowid) from fone), (select max(rowid) from fone)");
    if (!ends.step() || ends.columnType(0) == SQLITE_NULL) {
        return true; // no rows to leave out
    }
    return shards.front().range.first <= ends.columnInt64(0) &&
           shards.back().range.last >= ends.columnInt64(1);
}

// The shard's header records what the manifest says of shard `k`.
bool headerAgrees(const ShardHeader& header, const Manifest& manifest, std::size_t k) {
    const RowidRange& range = manifest.shards[k].range;
    return header.shard == static_cast<int>(k) &&
           header.shards == static_cast<int>(manifest.shards.size()) &&
           header.build == manifest.build && header.path == manifest.path &&
           header.stamp == manifest.stamp && header.range.first == range.first &&
           header.range.last == range.last;
}

std::string shardName(std::size_t k) {
    return "shard " + std::to_string(k);
}

// Opens shard `k` of `manifest` and proves it is the shard listed: its
// header and its schema; `toVerify` gets its file as it is now.
std::optional<Shard> openShard(const fs::path& folder, const Manifest& manifest, std::size_t k,
                               const DirectorySnapshot& snapshot, ShardToVerify& toVerify,
                               Doubt& doubt) {
    const std::optional<fs::path> readable = readableShard(folder, static_cast<int>(k));
    if (!readable) {
        doubt = {IndexAnswer::Unreadable, {}}; // not the program's to read, nor to remove
        return std::nullopt;
    }
    const fs::path& file = *readable;
    doubt = {IndexAnswer::Damaged, shardName(k) + " cannot be read"};
    sqlite::Database db(file.string(), SQLITE_OPEN_READONLY);
    db.setStopFlag(snapshot.stopFlag());
    const std::optional<FileStamp> stamp = stampOfName(file.string());
    if (!stamp || db.openFileMoved()) {
        return std::nullopt;
    }
    std::optional<ShardHeader> header = readShardHeader(db);
    if (!header || !headerAgrees(*header, manifest, k)) {
        doubt.reason = shardName(k) + "'s header differs from the manifest";
        return std::nullopt;
    }
    if (shardSchema(db) != expectedShardSchema()) {
        doubt.reason = shardName(k) + "'s schema is not the one this program makes";
        return std::nullopt;
    }
    toVerify.file = file;
    toVerify.stamp = *stamp;
    toVerify.expected = manifest.shards[k];
    return Shard{std::move(db), std::move(*header)};
}

// The shards of the index in `folder` once proven whole and of the file of
// `stamp`: the manifest is there and is this program's, every shard it
// lists and no other, their ranges cover the table, each shard's header
// and schema agree, and this window has verified each file's digest.
std::optional<std::vector<Shard>> provenShards(const fs::path& folder, const std::string& text,
                                               const FileStamp& stamp, DirectorySnapshot& snapshot,
                                               ShardVerifier* verifier, Doubt& doubt) {
    doubt = {IndexAnswer::Damaged, "its manifest does not parse"};
    const std::optional<Manifest> manifest = parseManifest(text);
    if (!manifest) {
        return std::nullopt;
    }
    if (manifest->format != kIndexFormat || manifest->engineVersion != engineVersion() ||
        manifest->engineSource != engineSource() || manifest->schema != expectedShardSchema()) {
        doubt.reason = "made by another version of the program or of the engine";
        return std::nullopt;
    }
    if (manifest->stamp != stamp) {
        doubt = {IndexAnswer::Stale, {}};
        return std::nullopt;
    }
    doubt.reason = "its folder holds other shards than the manifest lists";
    if (!holdsTheShardsListed(folder, manifest->shards.size())) {
        return std::nullopt;
    }
    doubt.reason = "its ranges leave rows of the table out";
    if (!rangesCoverTable(snapshot.connection(), manifest->shards)) {
        return std::nullopt;
    }
    std::vector<Shard> shards;
    std::vector<ShardToVerify> files(manifest->shards.size(), {{}, {}, {}, folder, text});
    for (std::size_t k = 0; k < manifest->shards.size(); ++k) {
        std::optional<Shard> shard = openShard(folder, *manifest, k, snapshot, files[k], doubt);
        if (!shard) {
            return std::nullopt;
        }
        shards.push_back(std::move(*shard));
    }
    bool pending = false;
    for (const ShardToVerify& file : files) {
        const Verification state = verifier ? verifier->check(file) : Verification::Pending;
        if (state == Verification::Failed) {
            doubt = {IndexAnswer::Damaged, {}}; // discarded by the check
            return std::nullopt;
        }
        pending = pending || state == Verification::Pending;
    }
    if (pending) {
        doubt = {IndexAnswer::NotVerified, {}};
        return std::nullopt;
    }
    return shards;
}

// The proven shards of the index in `folder`, or why not; a damaged one
// is discarded.
std::optional<std::vector<Shard>> openShards(const fs::path& folder, const FileStamp& stamp,
                                             DirectorySnapshot& snapshot, ShardVerifier* verifier,
                                             IndexAnswer& answer) {
    const std::optional<std::string> text = readManifestText(folder);
    Doubt doubt{IndexAnswer::Damaged, "it has no manifest"};
    std::optional<std::vector<Shard>> shards;
    if (text) {
        try {
            shards = provenShards(folder, *text, stamp, snapshot, verifier, doubt);
        } catch (const std::exception&) {
            if (snapshot.stopRequested()) {
                throw;
            }
            shards.reset(); // the doubt says which step failed
        }
    }
    answer = doubt.answer;
    if (!shards && !doubt.reason.empty()) {
        discardIndex(folder, text, doubt.reason);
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
                             const results::AddRowHandler& onAddRow, ShardVerifier* verifier) {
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
        openShards(folder, version->stamp(), snapshot, verifier, answer);
    if (!shards) {
        return {std::nullopt, answer};
    }
    // Where it holds, the plain scan's order is the rowid order that the
    // index gives its candidates in.
    if (!order.isRowidOrder()) {
        return {std::nullopt, IndexAnswer::NotEligible};
    }
    std::optional<std::vector<std::int64_t>> rowids =
        pageRowids(snapshot, *shards, parameters, *trigrams, answer);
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
                         ShardVerifier* verifier) {
    if (!settings.enabled()) {
        return {std::nullopt, IndexAnswer::Off};
    }
    const std::optional<fs::path> folder = indexFolderOfName(settings.cacheDirectory, name);
    if (!folder || !fs::exists(*folder)) {
        return {std::nullopt, IndexAnswer::NoIndex};
    }
    IndexOutcome outcome;
    try {
        outcome = answerFromIndex(snapshot, *folder, parameters, order, onAddRow, verifier);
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
                         const IndexSettings& settings, ShardVerifier* verifier) {
    ScanOrder order(snapshot.connection(), parameters);
    return indexedPage(snapshot, name, parameters, order, onAddRow, settings, verifier);
}

std::optional<results::LoadedPage> pageFromIndex(DirectorySnapshot& snapshot,
                                                 const std::string& name,
                                                 const PageParameters& parameters, ScanOrder& order,
                                                 const results::AddRowHandler& onAddRow,
                                                 ShardVerifier* verifier) {
    return indexedPage(snapshot, name, parameters, order, onAddRow, indexSettingsFromEnvironment(),
                       verifier)
        .page;
}

} // namespace kalivor::search::index
