#pragma once

#include "search/directory/part_plan.h"
#include "search/index/file_stamp.h"
#include "sqlite/database.h"

#include <cstdint>
#include <optional>
#include <string>

// One shard of a side index: a file of its own holding the trigrams of the
// names and of the addresses of one rowid range of the directory, in the
// engine's FTS5 tables without content, the rows that are candidates
// whatever the criteria, and what the index was built from.
//
// Measured on the 1M directory with the sqlite3 shell, one table a column:
// detail=none took 62 MB (0.73 of the file) and answers a name found
// nowhere in about 5 ms; detail=column and detail=full store positions the
// search never asks for and do not fit in 0.75 of the file.
namespace kalivor::search::index {

// The tables of a shard.
inline constexpr const char* kNameTable = "nm";
inline constexpr const char* kAddressTable = "ad";
inline constexpr const char* kAlwaysTable = "always";

// What a shard records of its build; every shard of an index the same but
// for `shard` and `range`.
struct ShardHeader {
    std::string build; // one random name for all shards of a build
    int shard = 0;
    int shards = 0;
    std::string path; // the directory file's absolute name
    FileStamp stamp;
    RowidRange range{};
    bool operator==(const ShardHeader&) const = default;
};

// Creates the tables of a new shard and records `header`. Throws SqlError.
void createShard(sqlite::Database& db, const ShardHeader& header);
// The header of a shard file; nullopt when it cannot be read.
std::optional<ShardHeader> readShardHeader(sqlite::Database& db) noexcept;

} // namespace kalivor::search::index
