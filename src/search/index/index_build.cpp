#include "search/index/index_build.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/directory/part_plan.h"
#include "search/index/file_stamp.h"
#include "search/index/index_manifest.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/trigram_query.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kalivor::search::index {
namespace {

const std::atomic<bool> kNeverStopped{false};

int stopAsked(void* stop) {
    return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}

// A connection that only reads the directory file, in a read transaction
// whose shared lock it holds from the first read of the schema on.
sqlite::Database openSource(const std::string& path, const std::atomic<bool>& stop) {
    sqlite::Database db(path, SQLITE_OPEN_READONLY);
    sqlite3_progress_handler(db.handle(), 1000, &stopAsked, const_cast<std::atomic<bool>*>(&stop));
    db.exec("PRAGMA cache_size = 64; BEGIN; SELECT count(*) FROM sqlite_schema");
    return db;
}

std::string singleText(sqlite::Database& db, const char* sql) {
    sqlite::Statement statement = db.prepare(sql);
    if (!statement.step()) {
        return {};
    }
    const std::optional<std::string_view> value = statement.columnTextOrNull(0);
    return value ? std::string(*value) : std::string();
}

bool isCurrent(const fs::path& folder, const FileStamp& stamp) {
    const std::optional<fs::path> shard = readableShard(folder, 0);
    if (!shard) {
        return false;
    }
    sqlite::Database db(shard->string(), SQLITE_OPEN_READONLY);
    const std::optional<ShardHeader> header = readShardHeader(db);
    return header && header->stamp == stamp;
}

std::string randomName() {
    std::random_device random;
    return std::to_string(random()) + "-" + std::to_string(random());
}

// What the shards of one build share.
struct Build {
    Build(std::string path, std::vector<RowidRange> ranges, const TemporaryFolder& folder,
          const BuildOptions& options, const std::atomic<bool>& stop)
        : path(std::move(path)), ranges(std::move(ranges)), folder(folder), options(options),
          stop(stop), rows(this->ranges.size()) {}

    std::string path;
    std::vector<RowidRange> ranges;
    ShardHeader header; // all but `shard` and `range`
    const TemporaryFolder& folder;
    const BuildOptions& options;
    const std::atomic<bool>& stop;
    std::atomic<std::size_t> nextShard{0};
    std::mutex mutex;
    BuildOutcome outcome = BuildOutcome::Built; // the first failure, under the mutex
    std::atomic<bool> failed{false};
    std::vector<ShardRows> rows; // each written by its shard's thread alone

    void fail(BuildOutcome why) {
        const std::lock_guard lock(mutex);
        if (outcome == BuildOutcome::Built) {
            outcome = why;
        }
        failed = true;
    }
    bool ended() const { return failed.load() || stop.load(); }
};

// Binds one column's text for the FTS5 table; false, with NULL bound, when
// the value is not text the tokenizer reads as LIKE does.
bool bindIndexed(sqlite::Statement& insert, int parameter, const sqlite::Statement& source,
                 int column) {
    if (source.columnType(column) == SQLITE_TEXT) {
        const std::string_view text = source.columnText(column);
        if (readsAsLike(text)) {
            insert.bindText(parameter, text);
            return true;
        }
    }
    insert.bindNull(parameter);
    return false;
}

// Writes shard `k`: every row of its range, read in rowid order.
BuildOutcome writeShard(Build& build, std::size_t k) {
    // Should a writer have committed since the check, the index records a
    // version that is gone: no search will ever find it current.
    sqlite::Database source = openSource(build.path, build.stop);
    ShardHeader header = build.header;
    header.shard = static_cast<int>(k);
    header.range = build.ranges[k];
    sqlite::Database out(build.folder.makeFile(shardName(static_cast<int>(k))).string(),
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_progress_handler(out.handle(), 1000, &stopAsked,
                             const_cast<std::atomic<bool>*>(&build.stop));
    out.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -2048;"
             "BEGIN");
    createShard(out, header);
    sqlite::Statement rows = source.prepare(
        "select rowid, numb, nam, adr from fone where rowid >= :first and rowid <= :last");
    rows.bindInt64(":first", header.range.first);
    rows.bindInt64(":last", header.range.last);
    sqlite::Statement trigrams = out.prepare(std::string("insert into ") + kTrigramTable +
                                             "(rowid, nam, adr) values(?, ?, ?)");
    sqlite::Statement always =
        out.prepare(std::string("insert into ") + kAlwaysTable + "(id) values(?)");
    std::optional<std::int64_t> previous;
    for (std::int64_t count = 1; rows.step(); ++count) {
        const std::int64_t rowid = rows.columnInt64(0);
        if (previous && rowid <= *previous) {
            return BuildOutcome::Damaged;
        }
        previous = rowid;
        // A NULL in any column never matches: LIKE gives NULL for it.
        if (rows.columnType(1) != SQLITE_NULL && rows.columnType(2) != SQLITE_NULL &&
            rows.columnType(3) != SQLITE_NULL) {
            trigrams.reset();
            trigrams.bindInt64(1, rowid);
            const bool name = bindIndexed(trigrams, 2, rows, 2);
            const bool address = bindIndexed(trigrams, 3, rows, 3);
            trigrams.step();
            ++build.rows[k].indexed;
            if (!name || !address) {
                always.reset();
                always.bindInt64(1, rowid);
                always.step();
                ++build.rows[k].always;
            }
        }
        if (count % kRowsPerCommit == 0) {
            out.exec("COMMIT; BEGIN");
            if (build.options.afterCommit) {
                build.options.afterCommit();
            }
            if (build.ended()) {
                return BuildOutcome::Stopped;
            }
        }
    }
    out.exec("COMMIT");
    return BuildOutcome::Built;
}

void writeShards(Build& build) noexcept {
    runAtIdlePriority();
    while (!build.ended()) {
        const std::size_t k = build.nextShard.fetch_add(1);
        if (k >= build.ranges.size()) {
            return;
        }
        BuildOutcome outcome = BuildOutcome::Failed;
        try {
            outcome = writeShard(build, k);
        } catch (const std::exception&) {
            outcome = build.stop.load() ? BuildOutcome::Stopped : BuildOutcome::Failed;
        }
        if (outcome != BuildOutcome::Built) {
            build.fail(outcome);
        }
    }
}

// What the closed shards of `build` hold, written last in its folder.
void writeBuildManifest(const Build& build) {
    Manifest manifest;
    manifest.engineVersion = engineVersion();
    manifest.engineSource = engineSource();
    manifest.build = build.header.build;
    manifest.path = build.header.path;
    manifest.stamp = build.header.stamp;
    manifest.schema = expectedShardSchema();
    for (std::size_t k = 0; k < build.ranges.size(); ++k) {
        const fs::path file = shardFile(build.folder.path(), static_cast<int>(k));
        const std::optional<std::string> digest = digestOfFile(file);
        if (!digest) {
            throw Error("cannot read " + file.string());
        }
        manifest.shards.push_back(
            {build.ranges[k], build.rows[k].indexed, build.rows[k].always, *digest});
    }
    writeManifest(build.folder.path(), manifest);
}

// Runs the shards' threads and waits for them.
void runShards(Build& build, unsigned threads) {
    std::vector<std::jthread> writers;
    try {
        for (unsigned k = 0; k < threads; ++k) {
            writers.emplace_back([&build] { writeShards(build); });
        }
    } catch (...) {
        if (writers.empty()) {
            build.fail(BuildOutcome::Failed);
        } // else fewer threads write the same shards
    }
}

BuildOutcome buildLocked(const std::string& path, const CacheFolder& cache,
                         const IndexSettings& settings, const BuildOptions& options,
                         const std::atomic<bool>& stop) {
    tidyCache(cache);
    std::optional<FileStamp> stamp;
    std::vector<RowidRange> ranges;
    {
        sqlite::Database source = openSource(path, stop);
        stamp = stampUnderLock(path, source);
        if (!stamp) {
            return BuildOutcome::Failed;
        }
        if (isCurrent(indexFolder(cache.path(), *stamp), *stamp)) {
            return BuildOutcome::Current;
        }
        if (!isFreeForIndex(cache, indexFolder(cache.path(), *stamp))) {
            return BuildOutcome::Failed;
        }
        if (freeSpace(cache.path()) < kFreeSpaceFactor * stamp->size) {
            return BuildOutcome::NoSpace;
        }
        const unsigned threads = buildThreadCount(settings);
        // The split's own test of the table and its plan, and its ranges.
        const PageParameters everything{{"%", "%", "%"}, 0};
        RangePlan planned = planRanges(source, everything, std::max(2u, threads), 1);
        if (planned.refused != Fallback::None) {
            return BuildOutcome::NotEligible;
        }
        ranges = std::move(planned.ranges);
        if (singleText(source, "PRAGMA quick_check") != "ok") {
            return stop.load() ? BuildOutcome::Stopped : BuildOutcome::Damaged;
        }
    }
    const fs::path folder = indexFolder(cache.path(), *stamp);
    TemporaryFolder temporary(cache, folder);
    Build build(path, ranges, temporary, options, stop);
    build.header = {randomName(), 0, static_cast<int>(ranges.size()), path, *stamp, {}};
    runShards(build, buildThreadCount(settings));
    if (stop.load()) {
        return BuildOutcome::Stopped;
    }
    if (build.outcome != BuildOutcome::Built) {
        return build.outcome;
    }
    writeBuildManifest(build);
    if (static_cast<double>(folderSize(temporary.path())) >
        kMaxIndexShare * static_cast<double>(stamp->size)) {
        return BuildOutcome::TooLarge;
    }
    temporary.publish(folder);
    tidyCache(cache);
    return BuildOutcome::Built;
}

} // namespace

const char* buildOutcomeText(BuildOutcome outcome) noexcept {
    switch (outcome) {
    case BuildOutcome::Built:
        return "built";
    case BuildOutcome::Current:
        return "already current";
    case BuildOutcome::Off:
        return "turned off";
    case BuildOutcome::Busy:
        return "another build holds the cache";
    case BuildOutcome::NotEligible:
        return "the plain scan does not read the table in rowid order";
    case BuildOutcome::Damaged:
        return "the file failed its check or its rows came out of order";
    case BuildOutcome::NoSpace:
        return "less than twice the file's size free in the cache";
    case BuildOutcome::TooLarge:
        return "larger than three quarters of the file";
    case BuildOutcome::Stopped:
        return "stopped";
    case BuildOutcome::Failed:
        return "failed";
    }
    return "";
}

void runAtIdlePriority() noexcept {
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

BuildOutcome buildIndex(const std::string& name, const IndexSettings& settings,
                        const BuildOptions& options) noexcept {
    const std::atomic<bool>& stop = options.stop ? *options.stop : kNeverStopped;
    if (!settings.enabled()) {
        return BuildOutcome::Off;
    }
    try {
        const std::optional<CacheFolder> cache =
            CacheFolder::open(settings.cacheDirectory, CacheFolder::Missing::Make);
        if (!cache) {
            return BuildOutcome::Failed; // and the warning said why
        }
        const std::optional<BuildLock> lock = BuildLock::tryTake(*cache);
        if (!lock) {
            return BuildOutcome::Busy;
        }
        return buildLocked(fs::absolute(name).string(), *cache, settings, options, stop);
    } catch (const std::exception& error) {
        if (stop.load()) {
            return BuildOutcome::Stopped;
        }
        diagnostics::log(diagnostics::Topic::Index, diagnostics::Level::Warning,
                         std::string("side index not built: ") + error.what());
        return BuildOutcome::Failed;
    }
}

} // namespace kalivor::search::index
