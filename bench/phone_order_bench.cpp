// The phone order of a built side index, printed figures only:
//   kalivor-phone-order-bench FILE CACHE [PREFIX...]
// FILE is the directory, CACHE the folder its index was built in (by
// kalivor-index-bench build, say). Prints the bytes the table `phones` takes
// in all shards, a row of the file and a phone, then for each prefix
// (by default one found nowhere and some common ones) the rows found in
// all shards and the median time of their count over all shards, and of
// their rowids, warm, on one read transaction of the file; then whether
// those rows are LIKE's (exits 1 when not).
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/phone_order.h"
#include "sqlite/database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kalivor;
using namespace kalivor::search::index;
using Clock = std::chrono::steady_clock;

struct Shard {
    sqlite::Database db;
    ShardHeader header;
};

std::int64_t single(sqlite::Database& db, const std::string& sql) {
    sqlite::Statement statement = db.prepare(sql);
    statement.step();
    return statement.columnInt64(0);
}

double medianMs(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The median over `rounds` of all shards' time for `find`, in ms.
template <class Find> double timed(std::vector<Shard>& shards, int rounds, Find find) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto began = Clock::now();
        for (Shard& shard : shards) {
            find(shard);
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    return medianMs(times);
}

// The rowids of all shards against the engine's own LIKE over the whole
// table: the same for a prefix of at most kPhoneKeyBytes bytes, a superset
// for a longer one. Says which; false on a difference.
bool sameAsLike(std::vector<Shard>& shards, sqlite::Database& directory,
                const std::string& prefix) {
    std::vector<std::int64_t> found;
    for (Shard& shard : shards) {
        const std::vector<std::int64_t> rowids =
            findPhones(shard.db, shard.header.range, directory, prefix).rowids();
        found.insert(found.end(), rowids.begin(), rowids.end());
    }
    std::sort(found.begin(), found.end());
    sqlite::Statement like =
        directory.prepare("select rowid from fone where numb like ? || '%' order by rowid");
    like.bindText(1, prefix);
    std::vector<std::int64_t> matched;
    while (like.step()) {
        matched.push_back(like.columnInt64(0));
    }
    const bool same = found == matched;
    const bool superset = std::includes(found.begin(), found.end(), matched.begin(), matched.end());
    const bool holds = prefix.size() <= kPhoneKeyBytes ? same : superset;
    std::printf("  %s LIKE's %zu rows%s\n",
                same       ? "the same as"
                : superset ? "a superset of"
                           : "NOT the same as",
                matched.size(), holds ? "" : ": a difference");
    return holds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE CACHE [PREFIX...]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    std::vector<std::string> prefixes(argv + 3, argv + argc);
    if (prefixes.empty()) {
        prefixes = {"100", "999", "8-9", "8-93", "83-28", "(4852) 33-55-60", "8-934-924-49-31"};
    }
    const std::optional<fs::path> folder = indexFolderOfName(argv[2], file);
    if (!folder) {
        std::fprintf(stderr, "no index folder for %s\n", file.c_str());
        return 1;
    }
    std::vector<Shard> shards;
    std::int64_t phoneBytes = 0;
    std::int64_t phones = 0;
    for (int k = 0; fs::exists(shardFile(*folder, k)); ++k) {
        sqlite::Database db(shardFile(*folder, k).string(), SQLITE_OPEN_READONLY);
        const std::optional<ShardHeader> header = readShardHeader(db);
        if (!header) {
            std::fprintf(stderr, "shard %d has no header\n", k);
            return 1;
        }
        phoneBytes += single(db, "select sum(pgsize) from dbstat where name = 'phones'");
        shards.push_back({std::move(db), *header});
    }
    sqlite::Database directory(file, SQLITE_OPEN_READONLY);
    sqlite::Transaction transaction = sqlite::Transaction::read(directory);
    for (Shard& shard : shards) {
        phones += findPhones(shard.db, shard.header.range, directory, "").count;
    }
    const std::int64_t rows = single(directory, "select count(*) from fone");
    std::printf("phones: %zu shards, %.1f MB, %.2f bytes a row of the file (%lld rows), "
                "%.2f a phone (%lld)\n",
                shards.size(), static_cast<double>(phoneBytes) / 1e6,
                static_cast<double>(phoneBytes) / static_cast<double>(rows),
                static_cast<long long>(rows),
                static_cast<double>(phoneBytes) / static_cast<double>(phones),
                static_cast<long long>(phones));
    for (const std::string& prefix : prefixes) {
        std::int64_t counted = 0; // kept, so that no call is left out
        const double count = timed(shards, 201, [&](Shard& shard) {
            counted += findPhones(shard.db, shard.header.range, directory, prefix).count;
        });
        std::int64_t found = 0;
        for (Shard& shard : shards) {
            found += findPhones(shard.db, shard.header.range, directory, prefix).count;
        }
        std::size_t listed = 0;
        const double withRowids = timed(shards, 21, [&](Shard& shard) {
            listed += findPhones(shard.db, shard.header.range, directory, prefix).rowids().size();
        });
        std::printf("prefix %-18s %9lld rows: count %.3f ms (%.3f ms a shard), rowids %.3f ms\n",
                    ("'" + prefix + "'").c_str(), static_cast<long long>(found), count,
                    count / static_cast<double>(shards.size()), withRowids);
        if (counted != 201 * found || listed != 21 * static_cast<std::size_t>(found)) {
            std::fprintf(stderr, "the counts differ between rounds\n");
            return 1;
        }
        if (!sameAsLike(shards, directory, prefix)) {
            return 1;
        }
    }
    return 0;
}
