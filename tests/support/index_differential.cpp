#include "support/index_differential.h"

#include "results/row_loader.h"
#include "search/index/index_manifest.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/like/fast_like.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "sqlite/database.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace kalivor::fixtures {
namespace {

// Few letters, so that trigrams repeat: common, rare and absent ones.
constexpr std::array<std::string_view, 24> kLetters{"А", "Б", "В", "Г", "Д", "Е", "в", "г",
                                                    "A", "b", "1", "2", "Ж", "З", "И", "К",
                                                    "Л", "д", "е", "c", "D", "3", "4", "М"};

// How far the letters spread: on a small directory the first letters far
// more often than the last, so some trigrams are in most entries and some
// in few; on a large one (0) every letter as often, so that criteria of
// three letters still find a few hundred entries there.
double spreadFor(std::int64_t entries) {
    return entries > 200'000 ? 0.0 : 0.3;
}
constexpr std::array<std::string_view, 6> kSeldom{" ", ".", "%", "_", "Ё", "z"};

std::string randomText(std::mt19937& random, int minLength, int maxLength, double spread) {
    std::uniform_int_distribution<int> length(minLength, maxLength);
    std::geometric_distribution<std::size_t> skewed(spread > 0 ? spread : 0.5);
    std::uniform_int_distribution<std::size_t> even(0, kLetters.size() - 1);
    const auto letter = [&](std::mt19937& r) { return spread > 0 ? skewed(r) : even(r); };
    std::uniform_int_distribution<std::size_t> seldom(0, kSeldom.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    for (int n = length(random); n > 0; --n) {
        text += percent(random) < 8 ? kSeldom[seldom(random)]
                                    : kLetters[std::min(letter(random), kLetters.size() - 1)];
    }
    return text;
}

// One column's value: mostly valid text, now and then another kind.
void bindValue(sqlite::Statement& insert, int column, std::mt19937& random, double spread) {
    // Other kinds in 1 value of 40 on a small directory; on a large one (its
    // odd values are candidates of every search) in 1 of 1000.
    const int kind = std::uniform_int_distribution<int>(0, spread > 0 ? 199 : 4999)(random);
    if (kind == 0) {
        insert.bindNull(column);
    } else if (kind == 1) {
        insert.bindInt64(column, std::uniform_int_distribution<std::int64_t>(0, 99999)(random));
    } else if (kind == 2) {
        insert.bindDouble(column, std::uniform_int_distribution<int>(0, 999)(random) / 8.0);
    } else if (kind == 3) {
        insert.bindBlob(column, randomText(random, 3, 8, spread));
    } else if (kind == 4) {
        std::string text = randomText(random, 2, 6, spread);
        const bool lone = std::uniform_int_distribution<int>(0, 1)(random) == 0;
        text.insert(text.size() / 2, lone ? "\xFF" : "\xC0\x80");
        insert.bindText(column, text + "\xD0");
    } else {
        insert.bindText(column, randomText(random, 4, 16, spread));
    }
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string text;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            text += static_cast<char16_t>(lead);
            at += 1;
        } else {
            const auto next = static_cast<unsigned char>(utf8[at + 1]);
            text += static_cast<char16_t>((lead & 0x1F) << 6 | (next & 0x3F));
            at += 2;
        }
    }
    return text;
}

// The single statement as the program runs it, on one connection kept
// open (its page cache warm) for all the searches.
results::LoadedPage singleStatementPage(sqlite::Database& db,
                                        const search::PageParameters& parameters) {
    search::PageQuery zq(db, parameters);
    return results::loadRows(zq, &search::convertRowForDisplay);
}

std::string described(const search::PageParameters& parameters) {
    return "nb '" + parameters.patterns.nb + "' nm '" + parameters.patterns.nm + "' ad '" +
           parameters.patterns.ad + "' lm " + std::to_string(parameters.lm);
}

} // namespace

void writeVariedDirectory(const std::filesystem::path& file, int entries, std::uint32_t seed) {
    std::mt19937 random(seed);
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    // A fourth column the search never asks, as a real directory's rows are
    // longer than their criteria's columns.
    db.exec("PRAGMA page_size = 1024; create table fone(numb, nam, adr, note); begin");
    sqlite::Statement insert = db.prepare("insert into fone values (?, ?, ?, ?)");
    for (int n = 0; n < entries; ++n) {
        if (std::uniform_int_distribution<int>(0, 99)(random) == 0) {
            insert.bindNull(1);
        } else {
            insert.bindText(1, std::to_string(100000 + n % 900000));
        }
        bindValue(insert, 2, random, spreadFor(entries));
        bindValue(insert, 3, random, spreadFor(entries));
        insert.bindText(4, "NOTE " + std::to_string(n) + std::string(32, '.'));
        insert.step();
        insert.reset();
    }
    db.exec("commit");
}

search::PageParameters randomParameters(std::mt19937& random, std::int64_t entries) {
    const double spread = spreadFor(entries);
    std::uniform_int_distribution<int> percent(0, 99);
    search::Criteria criteria;
    if (percent(random) < 15) {
        criteria[0] = toUtf16(std::to_string(std::uniform_int_distribution<int>(1, 99)(random)));
    }
    // Criteria of 1 to 6 characters, in name or address or both.
    const int columns = percent(random);
    if (columns < 70) {
        criteria[1] = toUtf16(randomText(random, 1, 6, spread));
    }
    if (columns >= 45) {
        criteria[2] = toUtf16(randomText(random, 1, 6, spread));
    }
    constexpr std::array<std::int32_t, 10> kPages{0, 0, 0, 0, 1, 2, 3, 7, 20, 60};
    const std::int32_t lm = kPages[std::uniform_int_distribution<std::size_t>(0, 9)(random)];
    return {search::patternsFor(criteria), lm};
}

DifferentialTally runDifferential(const std::filesystem::path& file,
                                  const search::index::IndexSettings& settings, int count,
                                  std::uint32_t seed) {
    std::mt19937 random(seed);
    DifferentialTally tally;
    const std::string name = file.string();
    sqlite::Database reference(name, SQLITE_OPEN_READONLY);
    reference.exec("PRAGMA cache_size = -65536");
    sqlite::Statement size = reference.prepare("select count(*) from fone");
    size.step();
    const std::int64_t entries = size.columnInt64(0);
    search::useFastLikeWherePlanAllows(reference);
    search::index::ShardVerifier verifier;
    for (int n = 0; n < count; ++n) {
        const search::PageParameters parameters = randomParameters(random, entries);
        search::index::IndexOutcome outcome =
            verifiedIndexedPage(file, settings, parameters, verifier);
        if (!outcome.page) {
            using search::index::IndexAnswer;
            ++(outcome.answer == IndexAnswer::CriteriaNotAsked    ? tally.notAsked
               : outcome.answer == IndexAnswer::TooManyCandidates ? tally.tooMany
                                                                  : tally.scanned);
            continue;
        }
        ++tally.compared;
        const results::LoadedPage expected = singleStatementPage(reference, parameters);
        const bool same =
            !expected.failure && !outcome.page->failure && expected.rows == outcome.page->rows;
        if (!same) {
            if (tally.differences++ == 0) {
                tally.firstDifference = described(parameters) + ": " +
                                        std::to_string(expected.rows.size()) + " rows against " +
                                        std::to_string(outcome.page->rows.size());
            }
        } else if (!expected.rows.empty()) {
            ++tally.nonEmpty;
            tally.fullPages += expected.rows.size() == search::kPageSize;
        }
    }
    return tally;
}

search::index::IndexOutcome verifiedIndexedPage(const std::filesystem::path& file,
                                                const search::index::IndexSettings& settings,
                                                const search::PageParameters& parameters,
                                                search::index::ShardVerifier& verifier,
                                                search::index::ShardPool* pool) {
    const auto ask = [&] {
        search::DirectorySnapshot snapshot(file.string(), {});
        return search::index::indexedPage(snapshot, file.string(), parameters,
                                          &search::convertRowForDisplay, settings, &verifier, pool);
    };
    search::index::IndexOutcome outcome = ask();
    if (outcome.answer == search::index::IndexAnswer::NotVerified) {
        verifier.waitUntilIdle();
        outcome = ask();
    }
    return outcome;
}

void resealIndex(const std::filesystem::path& folder) {
    using namespace search::index;
    Manifest manifest = *parseManifest(*readManifestText(folder));
    for (std::size_t k = 0; k < manifest.shards.size(); ++k) {
        const std::filesystem::path file = shardFile(folder, static_cast<int>(k));
        if (!std::filesystem::exists(file)) {
            continue;
        }
        manifest.shards[k].digest = digestOfFile(file).value_or("");
        sqlite::Database db(file.string(), SQLITE_OPEN_READONLY);
        const ShardRows rows = countShardRows(db);
        manifest.shards[k].rows = rows.indexed;
        manifest.shards[k].always = rows.always;
    }
    std::filesystem::remove(folder / kManifestName);
    writeManifest(folder, manifest);
}

} // namespace kalivor::fixtures
