#include "search/index/index_build.h"

#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/index/index_manifest.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/phone_order.h"
#include "search/index/trigram_query.h"
#include "search/table/part_plan.h"
#include "search/thread/small_stack_thread.h"
#include "search/version/file_version.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace kalivor::search::index {
namespace {

const std::atomic<bool> kNeverStopped{false};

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

// What the threads of one build share.
struct Build {
    Build(std::string path, const BuildOptions& options, const std::atomic<bool>& stop)
        : path(std::move(path)), options(options), stop(stop) {}

    std::string path;
    const BuildOptions& options;
    const std::atomic<bool>& stop;
    // Proven before the shards begin; every read of the file proves it again.
    std::optional<FileVersion> version;
    std::vector<RowidRange> ranges;
    ShardHeader header;                      // all but `shard` and `range`
    const TemporaryFolder* folder = nullptr; // once the shards begin
    // Set by the watch once a writer holds the file: what the build reads
    // from then on may be a version about to be gone.
    std::atomic<bool> writerSeen{false};
    std::atomic<std::size_t> nextShard{0};
    std::atomic<int> reads{0};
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
    bool ended() const { return failed.load() || stop.load() || writerSeen.load(); }
    // The stop check of the build's connections.
    bool operator()() const noexcept { return ended(); }
    // The stop check of the file's quick_check, which runs beside the
    // shards: a shard failing on a damaged file must not cut short the
    // check that tells so.
    struct StopOrWriter {
        const Build& build;
        bool operator()() const noexcept { return build.stop.load() || build.writerSeen.load(); }
    } stopOrWriter{*this};
    // Why a read was cut short or failed: the stop, a writer, or the engine.
    BuildOutcome endedAs() const {
        return stop.load()         ? BuildOutcome::Stopped
               : writerSeen.load() ? BuildOutcome::Changed
                                   : BuildOutcome::Failed;
    }
};

// A connection that only reads the directory file, and the file its name
// named just before the open, which every read transaction proves.
struct Source {
    sqlite::Database db;
    FileIdentity openedAs;
};

// Nullopt when the name names nothing. The statements end soon once the
// build has; a writer that holds the file is waited for (kBuildBusyTimeout).
std::optional<Source> openSource(Build& build) {
    const std::optional<FileStamp> named = stampOfName(build.path);
    if (!named) {
        return std::nullopt;
    }
    sqlite::Database db(build.path, SQLITE_OPEN_READONLY);
    db.setStopCheck(build);
    db.setBusyTimeout(kBuildBusyTimeout);
    db.exec("PRAGMA cache_size = 64");
    return Source{std::move(db), named->identity()};
}

// Whether `source`'s read transaction reads the version the build began with.
bool readsBuildVersion(const Build& build, const Source& source) {
    return FileVersion::proveUnderLock(build.path, source.db, source.openedAs) == build.version;
}

// Looks for a writer on the directory file when the build begins and then
// every kWriterWatchInterval, through a connection of its own that never
// reads. Once one is there, the build ends: its reads end at the engine's
// next check, and the statement of the connection being interrupted (the
// quick_check, which the engine runs as one step) at once. So a writer
// waits for the build no longer than a look and an interrupt.
class WriterWatch {
public:
    explicit WriterWatch(Build& build) : m_build(build), m_probe(build.path, SQLITE_OPEN_READONLY) {
        look(); // a writer already there: no read at all
        m_thread = SmallStackThread([this](std::stop_token stop) { watch(stop); });
    }

    // `db`'s statement is interrupted once the build is stopped or a writer
    // is seen, while it lives.
    class Interrupting {
    public:
        Interrupting(WriterWatch& watch, sqlite::Database& db) : m_watch(watch) {
            m_watch.interrupt(&db);
        }
        Interrupting(const Interrupting&) = delete;
        Interrupting& operator=(const Interrupting&) = delete;
        ~Interrupting() { m_watch.interrupt(nullptr); }

    private:
        WriterWatch& m_watch;
    };

private:
    void interrupt(sqlite::Database* db) {
        const std::lock_guard lock(m_mutex);
        m_interrupted = db;
    }

    void look() {
        if (!m_build.writerSeen && m_probe.writerPresent()) {
            m_build.writerSeen = true;
        }
    }

    void watch(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, stop, kWriterWatchInterval, [] { return false; }) &&
               !stop.stop_requested()) {
            look();
            if (m_interrupted && m_build.stopOrWriter()) {
                m_interrupted->interrupt();
            }
        }
    }

    Build& m_build;
    sqlite::Database m_probe; // the first look, then the watch's thread alone
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    sqlite::Database* m_interrupted = nullptr; // under the mutex
    SmallStackThread m_thread;                 // last: stopped and joined first
};

// One row as the shard takes it, copied out of the read transaction so
// that the shard is written with no lock on the directory file.
struct SourceRow {
    std::int64_t rowid = 0;
    // A NULL in any column never matches: LIKE gives NULL for it.
    bool hasNull = false;
    // The texts the tokenizer reads as LIKE does; none for other values.
    std::optional<std::string> phone;
    std::optional<std::string> name;
    std::optional<std::string> address;
};

std::optional<std::string> indexedText(const sqlite::Statement& source, int column) {
    if (source.columnType(column) == SQLITE_TEXT) {
        const std::string_view text = source.columnText(column);
        if (readsAsLike(text)) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

// How a read of a shard's rows ended.
enum class ReadEnd {
    NotProven, // the file is not the build's version
    More,      // rows are left in the range
    RangeDone,
};

// Reads into `batch` the next rows of the range from `from` on, at most
// kRowsPerRead and for at most the options' readTimeBudget, in one read transaction
// that first proves the build's version.
ReadEnd readRows(Build& build, Source& source, sqlite::Statement& rows, int shard,
                 std::int64_t from, std::int64_t last, std::vector<SourceRow>& batch) {
    constexpr std::size_t kRowsBetweenClockLooks = 64;
    batch.clear();
    bool rangeDone = false;
    const auto began = std::chrono::steady_clock::now();
    {
        sqlite::Transaction transaction = sqlite::Transaction::read(source.db);
        if (!readsBuildVersion(build, source)) {
            return ReadEnd::NotProven;
        }
        rows.reset();
        rows.bindInt64(":first", from);
        rows.bindInt64(":last", last);
        while (static_cast<std::int64_t>(batch.size()) < kRowsPerRead) {
            if (!batch.empty() && batch.size() % kRowsBetweenClockLooks == 0 &&
                std::chrono::steady_clock::now() - began > build.options.readTimeBudget) {
                break;
            }
            if (!rows.step()) {
                rangeDone = true;
                break;
            }
            SourceRow row;
            row.rowid = rows.columnInt64(0);
            row.hasNull = rows.columnType(1) == SQLITE_NULL || rows.columnType(2) == SQLITE_NULL ||
                          rows.columnType(3) == SQLITE_NULL;
            row.phone = indexedText(rows, 1);
            row.name = indexedText(rows, 2);
            row.address = indexedText(rows, 3);
            batch.push_back(std::move(row));
        }
        rows.reset(); // else the engine keeps the read lock past the commit
        transaction.commit();
    }
    const ReadDone done{++build.reads, shard, std::chrono::steady_clock::now() - began};
    if (build.options.betweenReads) {
        build.options.betweenReads(done);
    }
    return rangeDone || batch.back().rowid >= last ? ReadEnd::RangeDone : ReadEnd::More;
}

void bindIndexed(sqlite::Statement& insert, int parameter, const std::optional<std::string>& text) {
    if (text) {
        insert.bindText(parameter, *text);
    } else {
        insert.bindNull(parameter);
    }
}

// Writes shard `k`: every row of its range, read in rowid order.
BuildOutcome writeShard(Build& build, std::size_t k) {
    std::optional<Source> source = openSource(build);
    if (!source) {
        return BuildOutcome::Changed;
    }
    ShardHeader header = build.header;
    header.shard = static_cast<int>(k);
    header.range = build.ranges[k];
    sqlite::Database out(build.folder->makeFile(shardName(static_cast<int>(k))).string(),
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    out.setStopCheck(build);
    prepareBulkLoad(out);
    // A shard is written in transactions of rowsPerCommit rows; one that
    // does not end is left behind with the unpublished folder.
    std::optional<sqlite::Transaction> writing(std::in_place, out);
    createShard(out, header);
    tuneTrigramsForBulkLoad(out);
    sqlite::Statement rows = source->db.prepare(
        "select rowid, numb, nam, adr from fone where rowid >= :first and rowid <= :last");
    sqlite::Statement trigrams = out.prepare(std::string("insert into ") + kTrigramTable +
                                             "(rowid, nam, adr) values(?, ?, ?)");
    sqlite::Statement always =
        out.prepare(std::string("insert into ") + kAlwaysTable + "(id) values(?)");
    PhoneOrderWriter phones(header.range);
    std::optional<std::int64_t> previous;
    std::int64_t written = 0;
    std::vector<SourceRow> batch;
    for (std::int64_t from = header.range.first;;) {
        const ReadEnd read =
            readRows(build, *source, rows, header.shard, from, header.range.last, batch);
        if (read == ReadEnd::NotProven) {
            return BuildOutcome::Changed;
        }
        if (build.ended()) {
            return build.endedAs();
        }
        for (const SourceRow& row : batch) {
            if (previous && row.rowid <= *previous) {
                return BuildOutcome::Damaged;
            }
            previous = row.rowid;
            if (!row.hasNull) {
                trigrams.reset();
                trigrams.bindInt64(1, row.rowid);
                bindIndexed(trigrams, 2, row.name);
                bindIndexed(trigrams, 3, row.address);
                trigrams.step();
                ++build.rows[k].indexed;
                if (row.phone) {
                    phones.add(row.rowid, *row.phone);
                }
                if (!row.phone || !row.name || !row.address) {
                    always.reset();
                    always.bindInt64(1, row.rowid);
                    always.step();
                    ++build.rows[k].always;
                }
            }
            if (++written % build.options.rowsPerCommit == 0) {
                writing->commit();
                writing.emplace(out);
                if (build.options.afterCommit) {
                    build.options.afterCommit();
                }
                if (build.ended()) {
                    return build.endedAs();
                }
            }
        }
        if (read == ReadEnd::RangeDone) {
            break;
        }
        from = batch.back().rowid + 1;
    }
    if (!phones.write(out, [&build] { return build.ended(); })) {
        return build.endedAs();
    }
    countTrigrams(out);
    writing->commit();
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
            outcome = build.endedAs();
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
        const fs::path file = shardFile(build.folder->path(), static_cast<int>(k));
        const std::optional<std::string> digest = digestOfFile(file);
        if (!digest) {
            throw Error("cannot read " + file.string());
        }
        manifest.shards.push_back(
            {build.ranges[k], build.rows[k].indexed, build.rows[k].always, *digest});
    }
    writeManifest(build.folder->path(), manifest);
}

// Runs the shards' threads and, meanwhile on this one, `alongside`; waits
// for them.
void runShards(Build& build, unsigned threads, const std::function<void()>& alongside) {
    std::vector<SmallStackThread> writers;
    try {
        for (unsigned k = 0; k < threads; ++k) {
            writers.emplace_back(std::function<void()>([&build] { writeShards(build); }));
        }
    } catch (...) {
        if (writers.empty()) {
            build.fail(BuildOutcome::Failed);
        } // else fewer threads write the same shards
    }
    alongside();
}

// The engine's quick_check of the file, in a read transaction of its own
// that proves the build's version. It runs beside the shards, which end
// soon once it has failed: at 100M it took 56 s of a build of 205 s when
// it ran before them.
BuildOutcome checkFile(Build& build, Source& source, WriterWatch& watch) noexcept {
    try {
        source.db.setStopCheck(build.stopOrWriter);
        sqlite::Transaction transaction = sqlite::Transaction::read(source.db);
        if (!readsBuildVersion(build, source)) {
            return BuildOutcome::Changed;
        }
        const WriterWatch::Interrupting interrupting(watch, source.db);
        if (singleText(source.db, "PRAGMA quick_check") != "ok") {
            return build.stopOrWriter() ? build.endedAs() : BuildOutcome::Damaged;
        }
        transaction.commit();
        return BuildOutcome::Built;
    } catch (const std::exception&) {
        return build.endedAs(); // a check cut short by the stop or a writer, or failed
    }
}

// Proves the version and decides whether a build is wanted, all in the
// read transaction of `source`; Built when the shards may be written.
BuildOutcome prepare(Build& build, Source& source, const CacheFolder& cache,
                     const IndexSettings& settings) {
    sqlite::Transaction transaction = sqlite::Transaction::read(source.db);
    build.version = FileVersion::proveUnderLock(build.path, source.db, source.openedAs);
    if (!build.version) {
        return BuildOutcome::Failed;
    }
    const FileStamp& stamp = build.version->stamp();
    if (isCurrent(indexFolder(cache.path(), stamp), stamp)) {
        return BuildOutcome::Current;
    }
    if (!isFreeForIndex(cache, indexFolder(cache.path(), stamp))) {
        return BuildOutcome::Failed;
    }
    if (freeSpace(cache.path()) < kFreeSpaceFactor * stamp.size) {
        return BuildOutcome::NoSpace;
    }
    // The split's own test of the table and its plan, and its ranges.
    const PageParameters everything{{"%", "%", "%"}, 0};
    const unsigned threads = std::max(2u, buildThreadCount(settings));
    RangePlan planned = planRanges(source.db, everything, threads, 1);
    if (const unsigned perThread = shardsPerThread(planned.ranges, threads); perThread > 1) {
        planned = planRanges(source.db, everything, threads, perThread);
    }
    if (build.ended()) {
        return build.endedAs();
    }
    if (planned.refused != Fallback::None) {
        return BuildOutcome::NotEligible;
    }
    build.ranges = std::move(planned.ranges);
    transaction.commit();
    return BuildOutcome::Built;
}

BuildOutcome buildWatched(Build& build, const CacheFolder& cache, const IndexSettings& settings) {
    WriterWatch watch(build);
    if (build.ended()) {
        return build.endedAs();
    }
    std::optional<Source> source = openSource(build);
    if (!source) {
        return BuildOutcome::Failed;
    }
    if (const BuildOutcome prepared = prepare(build, *source, cache, settings);
        prepared != BuildOutcome::Built) {
        return prepared;
    }
    const FileStamp& stamp = build.version->stamp();
    const fs::path folder = indexFolder(cache.path(), stamp);
    TemporaryFolder temporary(cache, folder);
    build.folder = &temporary;
    build.rows.assign(build.ranges.size(), {});
    build.header = {randomName(), 0, static_cast<int>(build.ranges.size()), build.path, stamp, {}};
    BuildOutcome checked = BuildOutcome::Failed;
    runShards(build, buildThreadCount(settings), [&] {
        checked = checkFile(build, *source, watch);
        if (checked != BuildOutcome::Built) {
            build.fail(checked);
        }
    });
    if (build.stop.load()) {
        return BuildOutcome::Stopped;
    }
    if (checked != BuildOutcome::Built) {
        return checked; // a shard may have failed first on what the check found
    }
    if (build.outcome != BuildOutcome::Built) {
        return build.outcome;
    }
    // Each read proved the version at its start; this proves that none
    // changed it after the last one, so the index is of a version still there.
    {
        sqlite::Transaction transaction = sqlite::Transaction::read(source->db);
        if (!readsBuildVersion(build, *source)) {
            return BuildOutcome::Changed;
        }
        transaction.commit();
    }
    writeBuildManifest(build);
    if (static_cast<double>(folderSize(temporary.path())) >
        kMaxIndexShare * static_cast<double>(stamp.size)) {
        return BuildOutcome::TooLarge;
    }
    temporary.publish(folder);
    return BuildOutcome::Built;
}

BuildOutcome buildLocked(const std::string& path, const CacheFolder& cache,
                         const IndexSettings& settings, const BuildOptions& options,
                         const std::atomic<bool>& stop) {
    tidyCache(cache);
    Build build(path, options, stop);
    BuildOutcome outcome = BuildOutcome::Failed;
    try {
        outcome = buildWatched(build, cache, settings);
    } catch (const std::exception&) {
        if (!stop.load() && !build.writerSeen.load()) {
            throw;
        }
        return build.endedAs(); // a read cut short by the stop or a writer
    }
    if (outcome == BuildOutcome::Built) {
        tidyCache(cache);
    }
    return outcome;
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
    case BuildOutcome::Changed:
        return "the file changed, or a writer began, while it was read";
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
