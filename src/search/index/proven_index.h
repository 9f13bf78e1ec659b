#pragma once

#include "search/index/file_stamp.h"
#include "search/index/index_manifest.h"
#include "search/index/index_shard.h"
#include "search/index/shard_verifier.h"
#include "search/table/directory_snapshot.h"
#include "sqlite/database.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The shards of one index, proven for one search: its manifest is this
// program's and of the snapshot's version, the folder holds every shard it
// lists and no other, their ranges cover the table, each shard's header and
// schema agree, and the window has verified each file. A window keeps the
// connections open between its searches (ShardPool); every search proves
// them again, opening only what changed.
namespace kalivor::search::index {

// Why an index is not believed for this search.
enum class IndexAnswer {
    Page,              // the index gave the page
    Off,               // the feature is off
    NoIndex,           // none for this file
    CriteriaNotAsked,  // no criterion has a run of three characters
    NotIdentified,     // the snapshot's file or its stamp is not known
    Stale,             // built from another version of the file
    Unreadable,        // a shard missing, or not the user's own: left as it is
    Damaged,           // damaged, foreign or incomplete: removed
    NotVerified,       // this window has not verified its shards' digests yet
    NotEligible,       // the plain scan's order is not rowid order here
    TooManyCandidates, // checking the candidates would cost more than the scan
    Failed,            // the engine failed while reading it
};

// One shard file, open for reading.
struct OpenShard {
    sqlite::Database db;
    ShardHeader header;
    fs::path file;
    FileStamp stamp; // the file's own when it was opened and proven
    // The statement of `sql` on `db`, prepared once for the connection's
    // life (a prepare costs more than a search that finds nothing), reset.
    // Throws SqlError.
    sqlite::Statement& statement(const std::string& sql);
    // Every statement back before its first row, so that none holds the
    // file's lock between searches.
    void resetStatements() noexcept;

    // A deque: a statement handed out stays where it is as others are added.
    std::deque<std::pair<std::string, sqlite::Statement>> prepared; // after db: finalized first
};

struct ProvenIndex {
    fs::path folder;
    std::string manifestText;
    Manifest manifest;
    std::vector<OpenShard> shards;
};

// The index a window used last, kept open for its next search. Opening a
// shard costs the engine's open and a read of its schema and header, about
// half a millisecond a shard, more than all the rest of a search that finds
// nothing. Thread contract: any thread; a search takes the index out and
// gives it back, so two searches never share a connection.
class ShardPool {
public:
    // The index kept for `folder` when its manifest still reads
    // `manifestText`, taken out of the pool.
    std::optional<ProvenIndex> take(const fs::path& folder, const std::string& manifestText);
    // Keeps `index` for the next search, in place of any other.
    void give(ProvenIndex index) noexcept;

private:
    std::mutex m_mutex;
    std::optional<ProvenIndex> m_kept;
};

// Why the shards of an index are not believed.
struct Doubt {
    IndexAnswer answer = IndexAnswer::Damaged;
    std::string reason; // for a damaged index: why, for the journal
};

// The proven shards of the index in `folder` for the file of `stamp`, read
// on `snapshot`, their statements stopped by the snapshot's stop flag; or
// nullopt and why not in `answer`, a damaged index discarded. `pool` (may be null) gives the
// connections kept from the window's last search.
std::optional<ProvenIndex> proveIndex(const fs::path& folder, const FileStamp& stamp,
                                      DirectorySnapshot& snapshot, ShardVerifier* verifier,
                                      ShardPool* pool, IndexAnswer& answer);

// Gives `index` back to `pool` for the next search, its connections' stop
// flag cleared (the snapshot's ends with this search).
void keepForNextSearch(ShardPool* pool, ProvenIndex index) noexcept;

} // namespace kalivor::search::index
