#include "search/index/proven_index.h"

#include "search/index/index_store.h"
#include "sqlite/statement.h"

namespace kalivor::search::index {
namespace {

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
// header and its schema.
std::optional<OpenShard> openShard(const fs::path& folder, const Manifest& manifest, std::size_t k,
                                   Doubt& doubt) {
    const std::optional<fs::path> readable = readableShard(folder, static_cast<int>(k));
    if (!readable) {
        doubt = {IndexAnswer::Unreadable, {}}; // not the program's to read, nor to remove
        return std::nullopt;
    }
    const fs::path& file = *readable;
    doubt = {IndexAnswer::Damaged, shardName(k) + " cannot be read"};
    sqlite::Database db(file.string(), SQLITE_OPEN_READONLY);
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
    return OpenShard{std::move(db), std::move(*header), file, *stamp, {}};
}

// Whether shard `k`, kept open from an earlier search, is still the file
// proven then: the one its name leads to, unchanged since, readable as the
// user's own.
bool stillTheShardProven(const fs::path& folder, std::size_t k, const OpenShard& shard) {
    const std::optional<fs::path> readable = readableShard(folder, static_cast<int>(k));
    if (!readable || *readable != shard.file) {
        return false;
    }
    // The open proved the connection's file to be the one of this stamp,
    // so an equal stamp is that very file, unchanged.
    const std::optional<FileStamp> stamp = stampOfName(shard.file.string());
    return stamp && *stamp == shard.stamp;
}

// The shards of `kept` that are still the files proven, the others opened
// and proven anew.
std::optional<std::vector<OpenShard>> openShards(const fs::path& folder, const Manifest& manifest,
                                                 std::optional<ProvenIndex>& kept, Doubt& doubt) {
    std::vector<OpenShard> shards;
    for (std::size_t k = 0; k < manifest.shards.size(); ++k) {
        if (kept && k < kept->shards.size() && stillTheShardProven(folder, k, kept->shards[k])) {
            shards.push_back(std::move(kept->shards[k]));
            continue;
        }
        std::optional<OpenShard> shard = openShard(folder, manifest, k, doubt);
        if (!shard) {
            return std::nullopt;
        }
        shards.push_back(std::move(*shard));
    }
    return shards;
}

// The manifest of `text` when it is this program's, of the file of `stamp`.
std::optional<Manifest> manifestOf(const std::string& text, const FileStamp& stamp,
                                   std::optional<ProvenIndex>& kept, Doubt& doubt) {
    std::optional<Manifest> manifest;
    if (kept) {
        manifest = std::move(kept->manifest); // the same text, parsed and judged before
    } else {
        doubt = {IndexAnswer::Damaged, "its manifest does not parse"};
        manifest = parseManifest(text);
        if (!manifest) {
            return std::nullopt;
        }
        if (manifest->format != kIndexFormat || manifest->engineVersion != engineVersion() ||
            manifest->engineSource != engineSource() || manifest->schema != expectedShardSchema()) {
            doubt.reason = "made by another version of the program or of the engine";
            return std::nullopt;
        }
    }
    if (manifest->stamp != stamp) {
        doubt = {IndexAnswer::Stale, {}};
        return std::nullopt;
    }
    return manifest;
}

// Whether the window has verified every shard's file as it is now; Failed
// when one did not hold what the manifest says.
Verification verified(const ProvenIndex& index, ShardVerifier* verifier) {
    bool pending = false;
    for (std::size_t k = 0; k < index.shards.size(); ++k) {
        const OpenShard& shard = index.shards[k];
        const ShardToVerify file{shard.file, shard.stamp, index.manifest.shards[k], index.folder,
                                 index.manifestText};
        const Verification state = verifier ? verifier->check(file) : Verification::Pending;
        if (state == Verification::Failed) {
            return Verification::Failed;
        }
        pending = pending || state == Verification::Pending;
    }
    return pending ? Verification::Pending : Verification::Verified;
}

std::optional<ProvenIndex> provenShards(const fs::path& folder, const std::string& text,
                                        const FileStamp& stamp, DirectorySnapshot& snapshot,
                                        ShardVerifier* verifier, std::optional<ProvenIndex> kept,
                                        Doubt& doubt) {
    std::optional<Manifest> manifest = manifestOf(text, stamp, kept, doubt);
    if (!manifest) {
        return std::nullopt;
    }
    doubt = {IndexAnswer::Damaged, "its folder holds other shards than the manifest lists"};
    if (!holdsTheShardsListed(folder, manifest->shards.size())) {
        return std::nullopt;
    }
    doubt.reason = "its ranges leave rows of the table out";
    if (!rangesCoverTable(snapshot.connection(), manifest->shards)) {
        return std::nullopt;
    }
    std::optional<std::vector<OpenShard>> shards = openShards(folder, *manifest, kept, doubt);
    if (!shards) {
        return std::nullopt;
    }
    ProvenIndex index{folder, text, std::move(*manifest), std::move(*shards)};
    switch (verified(index, verifier)) {
    case Verification::Failed:
        doubt = {IndexAnswer::Damaged, {}}; // discarded by the check
        return std::nullopt;
    case Verification::Pending:
        doubt = {IndexAnswer::NotVerified, {}};
        return std::nullopt;
    case Verification::Verified:
        break;
    }
    for (OpenShard& shard : index.shards) {
        shard.db.setStopFlag(snapshot.stopFlag());
    }
    return index;
}

} // namespace

sqlite::Statement& OpenShard::statement(const std::string& sql) {
    for (auto& [text, statement] : prepared) {
        if (text == sql) {
            statement.reset();
            return statement;
        }
    }
    return prepared.emplace_back(sql, db.prepare(sql)).second;
}

void OpenShard::resetStatements() noexcept {
    for (auto& entry : prepared) {
        entry.second.reset();
    }
}

std::optional<ProvenIndex> ShardPool::take(const fs::path& folder,
                                           const std::string& manifestText) {
    const std::lock_guard lock(m_mutex);
    std::optional<ProvenIndex> kept;
    if (m_kept && m_kept->folder == folder && m_kept->manifestText == manifestText) {
        kept = std::move(m_kept);
    }
    m_kept.reset();
    return kept;
}

void ShardPool::give(ProvenIndex index) noexcept {
    const std::lock_guard lock(m_mutex);
    m_kept = std::move(index);
}

std::optional<ProvenIndex> proveIndex(const fs::path& folder, const FileStamp& stamp,
                                      DirectorySnapshot& snapshot, ShardVerifier* verifier,
                                      ShardPool* pool, IndexAnswer& answer) {
    const std::optional<std::string> text = readManifestText(folder);
    Doubt doubt{IndexAnswer::Damaged, "it has no manifest"};
    std::optional<ProvenIndex> index;
    if (text) {
        try {
            index = provenShards(folder, *text, stamp, snapshot, verifier,
                                 pool ? pool->take(folder, *text) : std::nullopt, doubt);
        } catch (const std::exception&) {
            if (snapshot.stopRequested()) {
                throw;
            }
            index.reset(); // the doubt says which step failed
        }
    }
    if (!index) {
        answer = doubt.answer;
        if (!doubt.reason.empty()) {
            discardIndex(folder, text, doubt.reason);
        }
    }
    return index;
}

void keepForNextSearch(ShardPool* pool, ProvenIndex index) noexcept {
    if (!pool) {
        return;
    }
    for (OpenShard& shard : index.shards) {
        shard.resetStatements();
        shard.db.clearStopCheck();
    }
    pool->give(std::move(index));
}

} // namespace kalivor::search::index
