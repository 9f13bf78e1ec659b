#include "search/index/index_shard.h"

#include "errors/errors.h"
#include "search/index/phone_order.h"
#include "sqlite/statement.h"

namespace kalivor::search::index {
namespace {

constexpr const char* kHeaderColumns =
    "build, shard, shards, path, device, inode, size, mtime, ctime, counter, first, last";

// No sizes kept for each row (columnsize=0): the search never ranks, and
// they took a fifth of the index (10M directory: 0.628 of the file with
// them, 0.493 without).
std::string ftsTable(const char* name) {
    return std::string("create virtual table ") + name +
           " using fts5(nam, adr, content='', detail=none, columnsize=0, tokenize='trigram');\n";
}

std::string countsTable() {
    return std::string("create table ") + kTrigramCountsTable +
           "(trigram text primary key, rows integer not null) without rowid;\n";
}

void setTrigramOption(sqlite::Database& db, const char* option, int value) {
    db.exec(std::string("insert into ") + kTrigramTable + "(" + kTrigramTable + ", rank) values('" +
            option + "', " + std::to_string(value) + ")");
}

// The first number of a record of FTS5's, in the engine's varint form;
// 0 for an empty record.
std::int64_t leadingVarint(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 9; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i == 8) {
            return static_cast<std::int64_t>((value << 8) | byte);
        }
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) {
            return static_cast<std::int64_t>(value);
        }
    }
    throw SqlError("the trigram table's averages record is cut short");
}

// The rows the trigram table holds: the first number of its averages
// record (id 1 of its data, empty while no row was ever written), which
// every insert and delete of a row moves.
std::int64_t trigramTableRows(sqlite::Database& db) {
    sqlite::Statement select =
        db.prepare(std::string("select block from ") + kTrigramTable + "_data where id = 1");
    return select.step() ? leadingVarint(select.columnBlob(0)) : 0;
}

} // namespace

void prepareBulkLoad(sqlite::Database& db) {
    // The engine's 4 KiB pages: 8, 16 and 64 KiB built the 10M directory
    // no faster beyond the shared machine's noise (9.5-15.5 s each), and
    // make the files of a small directory's shards larger than its index
    // may be.
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -2048");
}

void createShard(sqlite::Database& db, const ShardHeader& header) {
    db.exec(std::string("create table header(") + kHeaderColumns + ");\n" +
            ftsTable(kTrigramTable) + "create table " + kAlwaysTable +
            "(id integer primary key);\n" + countsTable());
    createPhoneTable(db);
    sqlite::Statement insert =
        db.prepare(std::string("insert into header values(?,?,?,?,?,?,?,?,?,?,?,?)"));
    insert.bindText(1, header.build);
    insert.bindInt(2, header.shard);
    insert.bindInt(3, header.shards);
    insert.bindText(4, header.path);
    insert.bindInt64(5, static_cast<std::int64_t>(header.stamp.device));
    insert.bindInt64(6, static_cast<std::int64_t>(header.stamp.inode));
    insert.bindInt64(7, header.stamp.size);
    insert.bindInt64(8, header.stamp.mtimeNs);
    insert.bindInt64(9, header.stamp.ctimeNs);
    insert.bindInt64(10, header.stamp.changeCounter);
    insert.bindInt64(11, header.range.first);
    insert.bindInt64(12, header.range.last);
    insert.step();
}

std::optional<ShardHeader> readShardHeader(sqlite::Database& db) noexcept {
    try {
        sqlite::Statement select =
            db.prepare(std::string("select ") + kHeaderColumns + " from header");
        if (!select.step()) {
            return std::nullopt;
        }
        ShardHeader header;
        header.build = std::string(select.columnText(0));
        header.shard = static_cast<int>(select.columnInt64(1));
        header.shards = static_cast<int>(select.columnInt64(2));
        header.path = std::string(select.columnText(3));
        header.stamp.device = static_cast<std::uint64_t>(select.columnInt64(4));
        header.stamp.inode = static_cast<std::uint64_t>(select.columnInt64(5));
        header.stamp.size = select.columnInt64(6);
        header.stamp.mtimeNs = select.columnInt64(7);
        header.stamp.ctimeNs = select.columnInt64(8);
        header.stamp.changeCounter = static_cast<std::uint32_t>(select.columnInt64(9));
        header.range = {select.columnInt64(10), select.columnInt64(11)};
        if (select.step()) {
            return std::nullopt; // one header a shard
        }
        return header;
    } catch (...) {
        return std::nullopt;
    }
}

void tuneTrigramsForBulkLoad(sqlite::Database& db) {
    // The 10M directory on 8 threads, two builds each on a shared machine:
    // - automerge 0: no merge of the segments as they come; the commits'
    //   share of the threads' time fell from 37 s to 16 s and the build
    //   from 16-22 s to 11-12.5 s.
    // - hashsize 16 MiB (1 MiB by default), with kRowsPerCommit: a segment
    //   for every 200,000 rows, 7 a shard at 10M, which the default
    //   crisismerge (16) merges once a level holds that many. A crisismerge
    //   of 4 left the merged segments' pages free in the file: 0.628 of
    //   the file against 0.487.
    // - no optimize at the end: it made one segment of the 7 but cost
    //   about 2 s (14-18 s of the threads' time) and grew the index from
    //   0.487 to 0.649 of the file with the pages it freed.
    // - pgsz (1000 by default): 4000 with 4 KiB pages, 16000 with 16 KiB
    //   and 64000 with 64 KiB built no faster beyond the noise.
    setTrigramOption(db, "automerge", 0);
    setTrigramOption(db, "hashsize", 16 << 20);
}

void countTrigrams(sqlite::Database& db) {
    // The vocabulary table lives in the connection's temporary schema, so
    // the shard's own schema stays as createShard made it.
    db.exec(std::string("create virtual table temp.trigram_vocabulary using fts5vocab(main, ") +
            kTrigramTable + ", row);\ninsert into " + kTrigramCountsTable +
            "(trigram, rows) select term, doc from temp.trigram_vocabulary;\n"
            "drop table temp.trigram_vocabulary;\n");
}

const std::string& trigramRowsQuery() {
    static const std::string text =
        std::string("select rows from ") + kTrigramCountsTable + " where trigram = ?";
    return text;
}

std::int64_t trigramRows(sqlite::Statement& select, std::string_view foldedTrigram) {
    select.reset();
    select.bindText(1, foldedTrigram);
    const std::int64_t rows = select.step() ? select.columnInt64(0) : 0;
    select.reset();
    return rows;
}

std::int64_t trigramRows(sqlite::Database& shard, std::string_view foldedTrigram) {
    sqlite::Statement select = shard.prepare(trigramRowsQuery());
    return trigramRows(select, foldedTrigram);
}

ShardRows countShardRows(sqlite::Database& db) {
    sqlite::Statement always = db.prepare(std::string("select count(*) from ") + kAlwaysTable);
    always.step();
    return {trigramTableRows(db), always.columnInt64(0)};
}

} // namespace kalivor::search::index
