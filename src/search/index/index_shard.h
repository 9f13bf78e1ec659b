#pragma once

#include "search/index/file_stamp.h"
#include "search/table/part_plan.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One shard of a side index: a file of its own holding the trigrams of the
// names and addresses of one rowid range of the directory, in an FTS5 table
// of the engine without content, the rows that are candidates whatever the
// criteria, for each trigram the rows holding it, and what the index was
// built from.
//
// Measured on the 1M directory (85 MB): one table a column with
// detail=none took 64 MB, 0.75 of the file, too close to the bound; one
// table of both columns with detail=none about 49 MB; detail=column and
// detail=full also store where each trigram is, which the search never
// asks, and take more still. Both criteria's trigrams are then asked of
// the row as a whole: a few more candidates, all checked anyway.
namespace kalivor::search::index {

// The tables of a shard.
inline constexpr const char* kTrigramTable = "trigrams";
inline constexpr const char* kAlwaysTable = "always";
inline constexpr const char* kTrigramCountsTable = "trigram_counts";

// What a shard records of its build; every shard of an index the same but
// for `shard` and `range`.
struct ShardHeader {
    std::string build; // one random name for all shards of a build
    int shard = 0;
    int shards = 0;
    std::string path; // the directory file's absolute name
    FileStamp stamp;
    RowidRange range{};
};

// Sets a new, empty shard file up for one bulk load: its page size, no
// journal and no sync (the file is private until its folder is published,
// which makes it durable first). Before createShard. Throws SqlError.
void prepareBulkLoad(sqlite::Database& db);
// Creates the tables of a new shard and records `header`. Throws SqlError.
void createShard(sqlite::Database& db, const ShardHeader& header);
// Sets the trigram table of a new shard up for one load of all its rows,
// searched only once complete. After createShard. Throws SqlError.
void tuneTrigramsForBulkLoad(sqlite::Database& db);
// Writes the trigram counts of a shard whose rows are all in. Throws SqlError.
void countTrigrams(sqlite::Database& db);
// The rows of the shard holding `foldedTrigram` (as the tokenizer folds
// it), from the counts written at its build; 0 when none. Throws SqlError.
std::int64_t trigramRows(sqlite::Database& shard, std::string_view foldedTrigram);
// The same through `select`, a statement of trigramRowsQuery() that a
// caller asking often keeps prepared.
const std::string& trigramRowsQuery();
std::int64_t trigramRows(sqlite::Statement& select, std::string_view foldedTrigram);
// The header of a shard file; nullopt when it cannot be read.
std::optional<ShardHeader> readShardHeader(sqlite::Database& db) noexcept;

// The rows a shard holds in each of its tables.
struct ShardRows {
    std::int64_t indexed = 0; // in the trigram table, by its own count
    std::int64_t always = 0;
    bool operator==(const ShardRows&) const = default;
};
// Counts them. Throws SqlError.
ShardRows countShardRows(sqlite::Database& db);

} // namespace kalivor::search::index
