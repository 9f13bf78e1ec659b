#include "support/index_differential.h"

#include "support/split_mix.h"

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

// One column's value: mostly valid text, now and then another kind; its
// text begins with `stem` when one is given.
void bindValue(sqlite::Statement& insert, int column, std::mt19937& random, double spread,
               std::string_view stem) {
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
        insert.bindBlob(column, std::string(stem) + randomText(random, 3, 8, spread));
    } else if (kind == 4) {
        std::string text = randomText(random, 2, 6, spread);
        const bool lone = std::uniform_int_distribution<int>(0, 1)(random) == 0;
        text.insert(text.size() / 2, lone ? "\xFF" : "\xC0\x80");
        insert.bindText(column, std::string(stem) + text + "\xD0");
    } else {
        insert.bindText(column, std::string(stem) + randomText(random, 4, 16, spread));
    }
}

// A value's own random numbers, from its entry's number alone: the criteria
// take prefixes of the phones the directory holds without reading it.
class EntryRandom {
public:
    EntryRandom(std::int64_t entry, std::uint64_t salt)
        : m_numbers(static_cast<std::uint64_t>(entry) * 0x9E3779B97F4A7C15ULL ^ salt) {}
    std::uint64_t next() { return m_numbers.next(); }
    int below(int bound) {
        return static_cast<int>(m_numbers.below(static_cast<std::uint64_t>(bound)));
    }
    // True for about `share` of the calls.
    bool chance(double share) { return static_cast<double>(next() % 1'000'000) < share * 1e6; }

private:
    SplitMix64 m_numbers;
};

constexpr std::uint64_t kPhoneSalt = 0x70686F6E65ULL;
constexpr std::uint64_t kNameStemSalt = 0x6E616D65ULL;
constexpr std::uint64_t kAddressStemSalt = 0x61647265ULL;

// The share of entries with a common stem (the name's ИВАНОВ, the address's
// УЛ. ЛЕСНАЯ, the phone's 8-9): some 8,000 entries, at most a third, so that
// their criteria fill pages 0 to 5 and then run out, at any size.
double stemShare(std::int64_t entries) {
    return std::min(1.0 / 3, 8000.0 / static_cast<double>(std::max<std::int64_t>(entries, 1)));
}
constexpr std::string_view kNameStem = "ИВАНОВ ";
constexpr std::string_view kAddressStem = "УЛ. ЛЕСНАЯ ";
constexpr std::string_view kPhoneStem = "8-9";
// Long phones: longer than 16 bytes, all the same first 16, and then the
// same for a while longer.
constexpr std::array<std::string_view, 3> kLongPhoneStems{"+7-800-555-35-35-", "+7-800-555-35-350",
                                                          "+7-800-555-35-35 доб. "};

std::string digits(EntryRandom& random, int count) {
    std::string text;
    for (int n = 0; n < count; ++n) {
        text += static_cast<char>('0' + random.below(10));
    }
    return text;
}

// What an entry's phone holds: its kind and its text (for an integer or a
// real, the text the engine gives it).
struct Phone {
    enum class Kind { Null, Text, Integer, Real, Blob } kind = Kind::Text;
    std::string text;
};

// Mostly NN-NN-NN; the stem's 8-9NN-NNN-NN-NN; Latin letters of either
// case, whose LIKE folds them; % and _ in the value itself; long phones;
// Cyrillic letters of either case, which LIKE does not fold; now and then
// another kind, or text that is not UTF-8.
Phone phoneOf(std::int64_t entry, std::int64_t entries) {
    EntryRandom random(entry, kPhoneSalt);
    if (random.below(100) == 0) {
        return {Phone::Kind::Null, ""};
    }
    if (random.chance(stemShare(entries))) {
        return {Phone::Kind::Text, std::string(kPhoneStem) + digits(random, 2) + "-" +
                                       digits(random, 3) + "-" + digits(random, 2) + "-" +
                                       digits(random, 2)};
    }
    // The odd kinds in 1 phone of 40 on a small directory, 1 of 1000 on a
    // large one, as for the other columns.
    const int odd = random.below(spreadFor(entries) > 0 ? 40 : 1000);
    if (odd == 0) {
        switch (random.below(4)) {
        case 0:
            return {Phone::Kind::Integer, std::to_string(100 + random.below(99900))};
        case 1:
            return {Phone::Kind::Real, std::to_string(random.below(9999)) + ".125"};
        case 2:
            return {Phone::Kind::Blob, digits(random, 2) + "-" + digits(random, 2)};
        default:
            return {Phone::Kind::Text,
                    digits(random, 2) + "-" + digits(random, 1) + "\xFF" + digits(random, 1)};
        }
    }
    constexpr std::array<std::string_view, 8> kLatin{"a", "B", "c", "X", "A", "b", "C", "x"};
    const int shape = random.below(100);
    if (shape < 70) {
        return {Phone::Kind::Text,
                digits(random, 2) + "-" + digits(random, 2) + "-" + digits(random, 2)};
    }
    if (shape < 80) {
        std::string text(kLatin[static_cast<std::size_t>(random.below(8))]);
        text += kLatin[static_cast<std::size_t>(random.below(8))];
        return {Phone::Kind::Text, text + "-" + digits(random, 2) + "-" + digits(random, 2)};
    }
    if (shape < 85) {
        const char* inside = random.below(2) == 0 ? "%" : "_";
        return {Phone::Kind::Text,
                digits(random, 2) + inside + digits(random, 2) + "-" + digits(random, 2)};
    }
    if (shape < 95) {
        const std::string_view stem = kLongPhoneStems[static_cast<std::size_t>(random.below(3))];
        return {Phone::Kind::Text, std::string(stem) + digits(random, 1 + random.below(3))};
    }
    return {Phone::Kind::Text,
            (random.below(2) == 0 ? "доб. " : "ДОБ. ") + digits(random, 1 + random.below(4))};
}

void bindPhone(sqlite::Statement& insert, int column, const Phone& phone) {
    switch (phone.kind) {
    case Phone::Kind::Null:
        insert.bindNull(column);
        break;
    case Phone::Kind::Integer:
        insert.bindInt64(column, std::stoll(phone.text));
        break;
    case Phone::Kind::Real:
        insert.bindDouble(column, std::stod(phone.text));
        break;
    case Phone::Kind::Blob:
        insert.bindBlob(column, phone.text);
        break;
    case Phone::Kind::Text:
        insert.bindText(column, phone.text);
        break;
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
    const double share = stemShare(entries);
    for (int n = 0; n < entries; ++n) {
        bindPhone(insert, 1, phoneOf(n, entries));
        const bool nameStem = EntryRandom(n, kNameStemSalt ^ seed).chance(share);
        const bool addressStem = EntryRandom(n, kAddressStemSalt ^ seed).chance(share);
        bindValue(insert, 2, random, spreadFor(entries), nameStem ? kNameStem : "");
        bindValue(insert, 3, random, spreadFor(entries), addressStem ? kAddressStem : "");
        insert.bindText(4, "NOTE " + std::to_string(n) + std::string(32, '.'));
        insert.step();
        insert.reset();
    }
    db.exec("commit");
}

namespace {

// A phone criterion: mostly a prefix of 1 to 8 characters of a phone the
// directory holds (a long one's of up to all of it), now and then with a _
// or a % inside; else digits that may be found nowhere.
std::string randomPhoneCriterion(std::mt19937& random, std::int64_t entries) {
    std::uniform_int_distribution<int> percent(0, 99);
    if (percent(random) < 10) {
        return std::to_string(std::uniform_int_distribution<int>(1, 999)(random));
    }
    const Phone phone =
        phoneOf(std::uniform_int_distribution<std::int64_t>(0, entries - 1)(random), entries);
    // Whole characters of the valid part only: what can be typed.
    std::u16string text = toUtf16(phone.text.substr(0, phone.text.find('\xFF')));
    const int longest = text.size() > 16 ? static_cast<int>(text.size()) : 8;
    text.resize(std::min<std::size_t>(
        text.size(),
        static_cast<std::size_t>(std::uniform_int_distribution<int>(1, longest)(random))));
    if (text.size() > 1 && percent(random) < 20) {
        const auto at = std::uniform_int_distribution<std::size_t>(1, text.size() - 1)(random);
        if (percent(random) < 50) {
            text[at] = u'_';
        } else {
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), u'%');
        }
    }
    return text::toUtf8(text);
}

// Part of a stem, three characters or more of it.
std::string pieceOf(std::mt19937& random, std::string_view stem) {
    const std::u16string text = toUtf16(stem);
    const auto length = std::uniform_int_distribution<std::size_t>(3, text.size())(random);
    const auto from = std::uniform_int_distribution<std::size_t>(0, text.size() - length)(random);
    return text::toUtf8(std::u16string_view(text).substr(from, length));
}

} // namespace

RandomSearch randomSearch(std::mt19937& random, std::int64_t entries) {
    const double spread = spreadFor(entries);
    std::uniform_int_distribution<int> percent(0, 99);
    search::Criteria criteria;
    // One search in six asks a stem's part: thousands of matches, pages 0
    // to 5 full, then past the last match; with another criterion or none.
    if (percent(random) < 16) {
        const int column = std::uniform_int_distribution<int>(0, 2)(random);
        criteria[static_cast<std::size_t>(column)] =
            toUtf16(column == 0   ? std::string(kPhoneStem).substr(0, 1 + percent(random) % 3)
                    : column == 1 ? pieceOf(random, kNameStem)
                                  : pieceOf(random, kAddressStem));
        if (percent(random) < 30) {
            const int other = (column + 1 + percent(random) % 2) % 3;
            criteria[static_cast<std::size_t>(other)] =
                toUtf16(other == 0 ? randomPhoneCriterion(random, entries)
                                   : randomText(random, 1, 4, spread));
        }
        constexpr std::array<std::int32_t, 8> kDeep{0, 1, 2, 3, 4, 5, 9, 60};
        return {{search::patternsFor(criteria),
                 kDeep[std::uniform_int_distribution<std::size_t>(0, kDeep.size() - 1)(random)]},
                true};
    }
    if (percent(random) < 35) {
        criteria[0] = toUtf16(randomPhoneCriterion(random, entries));
    }
    // Criteria of 1 to 6 characters, in name or address or both; a phone
    // criterion may stand alone.
    const int columns = percent(random);
    if (columns < 70 && !(criteria[0].size() > 0 && columns < 20)) {
        criteria[1] = toUtf16(randomText(random, 1, 6, spread));
    }
    if (columns >= 45) {
        criteria[2] = toUtf16(randomText(random, 1, 6, spread));
    }
    constexpr std::array<std::int32_t, 10> kPages{0, 0, 0, 0, 1, 2, 3, 7, 20, 60};
    const std::int32_t lm = kPages[std::uniform_int_distribution<std::size_t>(0, 9)(random)];
    return {{search::patternsFor(criteria), lm}, false};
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
    search::index::ShardPool pool; // the shards kept open, as a window keeps them
    for (int n = 0; n < count; ++n) {
        const RandomSearch search = randomSearch(random, entries);
        const search::PageParameters& parameters = search.parameters;
        const search::PagePatterns& patterns = parameters.patterns;
        const int criteria = (patterns.nb != "%") + (patterns.nm != "%%") + (patterns.ad != "%%");
        const auto countKinds = [&](DifferentialTally::Kinds& kinds) {
            kinds.phone += patterns.nb != "%";
            kinds.several += criteria >= 2;
            kinds.allThree += criteria == 3;
            kinds.deep += parameters.lm > 0;
        };
        countKinds(tally.asked);
        search::index::IndexOutcome outcome =
            verifiedIndexedPage(file, settings, parameters, verifier, &pool);
        if (!outcome.page) {
            using search::index::IndexAnswer;
            ++(outcome.answer == IndexAnswer::CriteriaNotAsked    ? tally.notAsked
               : outcome.answer == IndexAnswer::TooManyCandidates ? tally.tooMany
                                                                  : tally.scanned);
            continue;
        }
        ++tally.compared;
        countKinds(tally.comparedKinds);
        const results::LoadedPage expected = singleStatementPage(reference, parameters);
        const bool same =
            !expected.failure && !outcome.page->failure && expected.rows == outcome.page->rows;
        if (!same) {
            if (tally.differences++ == 0) {
                tally.firstDifference = described(parameters) + ": " +
                                        std::to_string(expected.rows.size()) + " rows against " +
                                        std::to_string(outcome.page->rows.size());
            }
            continue;
        }
        const bool full = expected.rows.size() == search::kPageSize;
        if (!expected.rows.empty()) {
            ++tally.nonEmpty;
            tally.fullPages += full;
        }
        if (parameters.lm > 0) {
            tally.comparedKinds.deepFull += full;
            tally.comparedKinds.pastTheLast += search.manyMatches && expected.rows.empty();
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
