#include "search/index/index_shard.h"

#include "search/index/phone_order.h"
#include "sqlite/statement.h"

namespace kalivor::search::index {
namespace {

constexpr const char* kHeaderColumns =
    "build, shard, shards, path, device, inode, size, mtime, ctime, counter, first, last";

std::string ftsTable(const char* name) {
    return std::string("create virtual table ") + name +
           " using fts5(nam, adr, content='', detail=none, tokenize='trigram');\n";
}

} // namespace

void createShard(sqlite::Database& db, const ShardHeader& header) {
    db.exec(std::string("create table header(") + kHeaderColumns + ");\n" +
            ftsTable(kTrigramTable) + "create table " + kAlwaysTable +
            "(id integer primary key);\n");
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

ShardRows countShardRows(sqlite::Database& db) {
    // A table without content keeps one row of sizes for each row it holds.
    const auto count = [&db](const std::string& table) {
        sqlite::Statement select = db.prepare("select count(*) from " + table);
        select.step();
        return select.columnInt64(0);
    };
    return {count(std::string(kTrigramTable) + "_docsize"), count(kAlwaysTable)};
}

} // namespace kalivor::search::index
