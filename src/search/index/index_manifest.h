#pragma once

#include "search/index/file_stamp.h"
#include "search/table/part_plan.h"
#include "sqlite/database.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What an index says of itself, written last in its folder: for each shard
// its rowid range, the rows it holds and a digest of its file; the format
// and the engine that wrote it, the exact schema of a shard, and the
// directory file's version the shards record. A search believes the shards
// only once they agree with it in every field.
namespace kalivor::search::index {

namespace fs = std::filesystem;

inline constexpr const char* kManifestName = "manifest";
inline constexpr const char* kManifestTemporaryName = "manifest.tmp";
// Raised whenever what a shard holds or how it is read changes.
inline constexpr int kIndexFormat = 2;

struct ManifestShard {
    RowidRange range{};
    std::int64_t rows = 0;   // in the trigram table
    std::int64_t always = 0; // in the table of rows always checked
    std::string digest;      // XXH3-128 of the file, 32 lower-case hex digits
};

struct Manifest {
    int format = kIndexFormat;
    std::string engineVersion; // sqlite::engineVersion()
    std::string engineSource;  // sqlite::engineSourceId()
    std::string build;         // the shards' header fields
    std::string path;
    FileStamp stamp;
    std::string schema; // a shard's sqlite_schema, as shardSchema gives it
    std::vector<ManifestShard> shards;
};

// The text of `manifest`, which parseManifest reads back field for field.
std::string formatManifest(const Manifest& manifest);
// Nullopt for any text formatManifest could not have written: a field
// missing, surplus, out of order or out of form, or bytes after the end.
std::optional<Manifest> parseManifest(std::string_view text);

// The manifest's text in `folder`; nullopt when it cannot be read.
std::optional<std::string> readManifestText(const fs::path& folder) noexcept;
// Writes the manifest into `folder` under a temporary name, makes it
// durable and renames it. Throws Error.
void writeManifest(const fs::path& folder, const Manifest& manifest);

// The engine's version and source, as this process runs it.
std::string engineVersion();
std::string engineSource();

// What sqlite_schema holds, one line an object in name order. Throws SqlError.
std::string shardSchema(sqlite::Database& db);
// The schema of a shard as this program creates it.
const std::string& expectedShardSchema();

// The digest of the file open as `fd`, read from its start; nullopt when a
// read fails or `stop` is set (looked at between reads).
std::optional<std::string> digestOfOpenFile(int fd, const std::atomic<bool>& stop) noexcept;
// The same for the file `file` names.
std::optional<std::string> digestOfFile(const fs::path& file) noexcept;

} // namespace kalivor::search::index
