/*
 * Checks that a damaged, forged or foreign side index does not change what a search finds. A
 * fixture builds a real index over a small directory, records the scan's pages as the reference,
 * lets one verifier and one shard pool accept the index, and keeps a copy. Tests then alter the
 * manifest or the shards by hand and ask again through the same verifier and pool, comparing rows,
 * the reason logged and whether the folder is gone. The damage must come after that first
 * acceptance, so that it meets connections already open. The sweeps put the copy back and repeat
 * this for random bit flips and for truncations.
 */
#include "hostile_databases.h"

#include "diagnostics/log.h"
#include "search/directory/parallel_page_query.h"
#include "search/index/index_build.h"
#include "search/index/index_manifest.h"
#include "search/index/index_shard.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/index/shard_verifier.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "support/directory_database.h"
#include "support/index_differential.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>

namespace kalivor::search::index {

void PrintTo(IndexAnswer answer, std::ostream* out) {
    *out << answerText(answer);
}

namespace {

using fixtures::TempDirectory;

// The counts and rows pinned in SetUp depend on this number, as do the damages that shorten a
// range to kEntries - 1.
constexpr int kEntries = 6'000;

// Leaves the phone pattern empty; the one phone search is written out in searches().
PageParameters criteria(std::u16string name, std::u16string address = u"") {
    return {patternsFor({u"", std::move(name), std::move(address)}), 0};
}

// Found nowhere, a common name (a full page), a name and an address, a
// name whose one row lies in the last shard, among the rows always checked,
// and a phone prefix of a hundred rows.
const std::vector<PageParameters>& searches() {
    // Tests pick searches by position, and SetUp pins what each one finds, so a new search belongs
    // at the end. The sweeps use positions 1 to 3.
    static const std::vector<PageParameters> all{criteria(u"NOWHERE"),
                                                 criteria(u"ENTRY"),
                                                 criteria(u"ENTRY 12", u"STREET 5"),
                                                 criteria(u"5000"),
                                                 {patternsFor({u"0050", u"", u""}), 0}};
    return all;
}

// With 6,000 entries the names of 1000, 2000 and so on up to 6000 get the stray byte, six in all.
// Their digits can still be searched for, which is how "5000" finds exactly one row.
void writeNumbered(const fs::path& file, int count) {
    fixtures::writeNumberedDirectory(file, count, [](int n) {
        return n % 1000 == 0 ? "N\xFF" + std::to_string(n) // not UTF-8: always checked
                             : "ENTRY " + std::to_string(n);
    });
}

// The reference that index pages are compared with. It opens its own snapshot and never touches
// the index, so damage there cannot reach it.
results::ResultRows scanPage(const fs::path& file, const PageParameters& parameters) {
    DirectorySnapshot snapshot(file.string(), {});
    NoProgress progress;
    return readPage(snapshot, parameters, &convertRowForDisplay, progress).page.rows;
}

// Widens byte by byte, which is right for ASCII only; it is used for phone numbers.
std::u16string u16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Both optionals are dereferenced without a check, so the folder must hold a manifest that parses.
// Damages that spoil or remove the manifest itself have to come after the last use of this.
Manifest manifestIn(const fs::path& folder) {
    return *parseManifest(*readManifestText(folder));
}

// Writes straight over the manifest and leaves the shards alone, so the two can be made to
// disagree on purpose.
void rewriteManifest(const fs::path& folder, const Manifest& manifest) {
    writeText(folder / kManifestName, formatManifest(manifest));
}

// The digests recomputed, the rest kept: what a forger who knows the
// digest and nothing else would write.
void forgeDigests(const fs::path& folder) {
    // Has to run after the last change to a shard, since any later write makes the digests stale
    // again. Ranges, row counts and the schema stay as the manifest had them.
    Manifest manifest = manifestIn(folder);
    for (std::size_t k = 0; k < manifest.shards.size(); ++k) {
        manifest.shards[k].digest = digestOfFile(shardFile(folder, static_cast<int>(k))).value();
    }
    rewriteManifest(folder, manifest);
}

// The connection is a temporary that closes with the statement, so the change is in the file
// before a digest is taken.
void execIn(const fs::path& shard, const std::string& sql) {
    sqlite::Database(shard.string(), sqlite::Database::kReadWrite).exec(sql);
}

// `offset` must lie inside the file and `bit` between 0 and 7. The exclusive or changes one bit
// only: byte 0x41 with bit 1 becomes 0x43. A file stream needs the seek between reading and
// writing.
void flipBit(const fs::path& file, std::int64_t offset, int bit) {
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekg(offset);
    const char byte = static_cast<char>(stream.get() ^ (1 << bit));
    stream.seekp(offset);
    stream.put(byte);
}

// A directory of kEntries rows (every thousandth with a name not UTF-8)
// with its index built and verified by the
// window, the single statement's pages of searches(), and a copy of the
// index as built.
class DamagedIndexTest : public ::testing::Test {
public:
    // The members are public because the lambdas in kDamages, outside the class, reach the folder
    // and the shards through a reference to the fixture.
    void SetUp() override {
        writeNumbered(file, kEntries);
        settings.cacheDirectory = dir.path() / "cache" / "kalivor";
        settings.buildThreads = 3;
        settings.weighCost = false; // too small a directory for the index to win
        ASSERT_EQ(buildIndex(file.string(), settings, {}), BuildOutcome::Built);
        folder = *indexFolderOfName(settings.cacheDirectory, file.string());
        // The damages name shard 1 and shard 2 and treat the last one apart from the first, so
        // fewer than three shards would make them meaningless.
        ASSERT_GE(manifestIn(folder).shards.size(), 3u);
        for (const PageParameters& parameters : searches()) {
            expected.push_back(scanPage(file, parameters));
        }
        // These lines pin what each search finds on the intact directory. Without them a directory
        // that gave empty pages would let every comparison below succeed without proving anything.
        ASSERT_EQ(expected[0].size(), 0u);
        // A full page: 5,994 of the 6,000 names contain ENTRY, the other six being those with the
        // stray byte, but a page stops at 1,000.
        ASSERT_EQ(expected[1].size(), 1000u);
        // Rows come in order from ENTRY 1 at position 0, so position 11 is ENTRY 12, the row whose
        // terms deleteTermsOfOneRow removes. Its loss would therefore show on this page.
        ASSERT_EQ(expected[1][11].cells[1], u"ENTRY 12");
        ASSERT_EQ(expected[2].front().cells[1], u"ENTRY 1214"); // STREET 50
        ASSERT_EQ(expected[3].size(), 1u);
        ASSERT_EQ(expected[3][0].cells[0], u16(fixtures::numberedPhone(5000)));
        ASSERT_EQ(expected[4].size(), 100u);
        for (std::size_t k = 0; k < searches().size(); ++k) {
            // Has the window verify the index and fills the pool before any damage, and shows that
            // every search is answered by the index while it is intact.
            ASSERT_EQ(fetched(searches()[k]).answer, IndexAnswer::Page) << k;
        }
        // Copied after the index has proved good and before a test touches it.
        fs::copy(folder, saved);
    }

    struct Fetched {
        results::ResultRows rows;
        IndexAnswer answer;
    };
    // The page as this window gives it: the index once verified, else the
    // scan; the shards kept open from one search to the next, as a window
    // keeps them, so that every damage meets connections opened before it.
    Fetched fetched(const PageParameters& parameters) {
        // Waits for the verification where one is due, so the answer returned is the settled one
        // and not the first refusal.
        IndexOutcome outcome =
            fixtures::verifiedIndexedPage(file, settings, parameters, window, &kept);
        if (outcome.page) {
            return {std::move(outcome.page->rows), outcome.answer};
        }
        return {scanPage(file, parameters), outcome.answer};
    }

    // Every search gives the single statement's page, never from the
    // index, and the index is gone with one line naming `reason`.
    void expectScannedAndRemoved(const std::string& what, const std::string& reason) {
        // `reason` must match the logged text exactly, after the fixed beginning. Call this right
        // after the damage, because the search that meets it first also removes the index.
        std::vector<std::string> removals;
        {
            const diagnostics::ScopedLogSink sink(
                [&](diagnostics::Topic, diagnostics::Level level, std::string_view line) {
                    // Other lines, such as the one about shards not verified yet, are let through,
                    // as their number depends on timing.
                    if (line.find("removed") != std::string_view::npos) {
                        EXPECT_EQ(level, diagnostics::Level::Debug);
                        removals.emplace_back(line);
                    }
                });
            for (std::size_t k = 0; k < searches().size(); ++k) {
                const Fetched page = fetched(searches()[k]);
                // Only "not a page" is required: the search that meets the damage and those that
                // come after the removal get different answers.
                EXPECT_NE(page.answer, IndexAnswer::Page) << what << ", search " << k;
                EXPECT_EQ(page.rows, expected[k]) << what << ", search " << k;
            }
        }
        EXPECT_FALSE(fs::exists(folder)) << what;
        // Five searches ran, so this also shows that the removal is done and logged once and not
        // per search.
        ASSERT_EQ(removals.size(), 1u) << what;
        EXPECT_EQ(removals[0], "side index removed: " + reason) << what;
    }

    // The folder may already be gone, removed by a search. The copies are new files, so the window
    // has to verify them again and cannot rely on what it found about the old ones.
    void restore() {
        removeIndexFolder(folder);
        fs::copy(saved, folder);
    }

    fs::path shard(int k) const { return shardFile(folder, k); }
    // Counted in the saved copy, so it stays right after a damage has removed a shard or spoilt
    // the manifest.
    int shards() const { return static_cast<int>(manifestIn(saved).shards.size()); }

    TempDirectory dir;
    fs::path file = dir.file("fone.db3");
    fs::path saved = dir.path() / "saved";
    IndexSettings settings;
    fs::path folder;
    // The window and the pool outlive every damage within a test, and are destroyed before `dir`
    // removes the files they may have open.
    ShardVerifier window;
    ShardPool kept;
    std::vector<results::ResultRows> expected;
};

// ---- The manifest's format

TEST(Manifest, ReadsBackWhatItWroteAndNothingElse) {
    Manifest m;
    m.engineVersion = "3.40.1";
    m.engineSource = "2022-12-28 14:03:47 abc";
    m.build = "12-34";
    // A path may contain spaces and line breaks, so it is written with its length in front: 13
    // bytes up to ".db3", the line break and 11 more make the "path 25" edited below.
    m.path = "/a b/fone.db3\nsecond line";
    // The negative number is deliberate: a field of the stamp may be below zero, while a negative
    // row count is refused further down.
    m.stamp = {1, 2, 3, -4, 5, 6};
    m.schema = "table\tx\tx\tcreate table x(a)\n";
    // The first shard becomes the line "shard 0 1 10 9 1" followed by its digest: number, first
    // and last rowid, the two counts. The edits below search for pieces of that text.
    m.shards = {{{1, 10}, 9, 1, std::string(32, 'a')}, {{11, 20}, 10, 0, std::string(32, '0')}};
    const std::string text = formatManifest(m);
    const std::optional<Manifest> back = parseManifest(text);
    ASSERT_TRUE(back);
    // Comparing the rewritten text covers all fields at once, including those without a comparison
    // of their own.
    EXPECT_EQ(formatManifest(*back), text);
    EXPECT_EQ(back->path, m.path);
    EXPECT_EQ(back->stamp, m.stamp);
    EXPECT_EQ(back->schema, m.schema);

    // Changes the first occurrence only. The check that `from` was found keeps a case from testing
    // the unedited text if the format's wording changes.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string edited = text;
        const std::size_t at = edited.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return edited.replace(at, from.size(), to);
    };
    // Each edit is small and leaves the rest well formed, so a refusal is due to the one rule
    // named. A length of 24 leaves the path's last byte over, and 26 takes in a byte that is not
    // the path's; both must be refused, not repaired.
    const std::vector<std::pair<const char*, std::string>> refused{
        {"a byte after the end", text + "\n"},
        {"no end", text.substr(0, text.size() - 4)},
        {"a surplus field", replaced("build ", "extra 1\nbuild ")},
        {"a missing field", replaced("build 12-34\n", "")},
        {"fields out of order",
         replaced("format 2\nengine-version 3.40.1\n", "engine-version 3.40.1\nformat 2\n")},
        {"a surplus shard", replaced("shards 2", "shards 1")},
        {"a missing shard", replaced("shards 2", "shards 3")},
        {"shards out of order", replaced("shard 1 11", "shard 2 11")},
        {"a leading zero", replaced("shard 1 11", "shard 1 011")},
        {"a plus sign", replaced("shard 1 11", "shard 1 +11")},
        {"a double space", replaced("shard 1 11", "shard 1  11")},
        {"a trailing space", replaced("format 2\n", "format 2 \n")},
        {"a short digest", replaced(std::string(32, 'a'), std::string(31, 'a'))},
        {"an upper-case digest", replaced(std::string(32, 'a'), std::string(32, 'A'))},
        {"a negative count", replaced(" 9 1 ", " -9 1 ")},
        {"a stamp field missing", replaced("stamp 1 2 3 -4 5 6", "stamp 1 2 3 -4 5")},
        {"a block longer than said", replaced("path 25", "path 24")},
        {"a block shorter than said", replaced("path 25", "path 26")},
        {"another magic", replaced("kalivor-index-manifest", "kalivor-index-manifesto")},
        {"no shards", replaced("shards 2\nshard 0 1 10 9 1 " + std::string(32, 'a') +
                                   "\nshard 1 11 20 10 0 " + std::string(32, '0') + "\n",
                               "shards 0\n")},
    };
    for (const auto& [what, edited] : refused) {
        EXPECT_FALSE(parseManifest(edited)) << what;
    }
}

TEST(Manifest, TheExpectedSchemaIsTheOneAShardIsCreatedWith) {
    const std::string& schema = expectedShardSchema();
    // Each line of the schema holds type, name, table name and SQL, separated by tabs. For a table
    // the two names are equal, hence `header` twice.
    EXPECT_NE(schema.find("table\theader\theader\tCREATE TABLE header("), std::string::npos);
    EXPECT_NE(schema.find("tokenize='trigram'"), std::string::npos);
    EXPECT_NE(schema.find("table\talways\talways\tCREATE TABLE always("), std::string::npos);
}

TEST_F(DamagedIndexTest, TheBuildWritesTheManifestLastAndItRecordsTheShards) {
    EXPECT_FALSE(fs::exists(folder / kManifestTemporaryName));
    const Manifest m = manifestIn(folder);
    EXPECT_EQ(m.format, kIndexFormat);
    EXPECT_EQ(m.engineVersion, engineVersion());
    EXPECT_EQ(m.engineSource, engineSource());
    EXPECT_EQ(m.schema, expectedShardSchema());
    EXPECT_EQ(m.path, fs::absolute(file).string());
    std::int64_t rows = 0;
    std::int64_t always = 0;
    // Opens every shard and compares its header, schema, counted rows and digest with what the
    // manifest says, since verification later relies on each of these agreeing.
    for (std::size_t k = 0; k < m.shards.size(); ++k) {
        const fs::path path = shard(static_cast<int>(k));
        sqlite::Database db(path.string(), SQLITE_OPEN_READONLY);
        const ShardHeader header = *readShardHeader(db);
        EXPECT_EQ(header.build, m.build);
        EXPECT_EQ(header.stamp, m.stamp);
        EXPECT_EQ(header.range.first, m.shards[k].range.first);
        EXPECT_EQ(header.range.last, m.shards[k].range.last);
        EXPECT_EQ(shardSchema(db), m.schema);
        EXPECT_EQ(countShardRows(db), (ShardRows{m.shards[k].rows, m.shards[k].always}));
        always += m.shards[k].always;
        EXPECT_EQ(digestOfFile(path), m.shards[k].digest);
        rows += m.shards[k].rows;
    }
    // The sums run over all shards: 6,000 rows show that none was lost or indexed twice between
    // ranges, and 6000 / 1000 = 6 rows are always checked.
    EXPECT_EQ(rows, kEntries);
    EXPECT_EQ(always, kEntries / 1000);
    // The ranges must reach from row 1 to at least the last row. The last range may go further, so
    // only its lower bound is checked.
    EXPECT_EQ(m.shards.front().range.first, 1);
    EXPECT_GE(m.shards.back().range.last, kEntries);
}

// ---- Verification

TEST_F(DamagedIndexTest, AWindowBelievesAShardFileOnlyOnceItHasVerifiedThisVersionOfIt) {
    // Another window in the same process verifies for itself.
    ShardVerifier other;
    // Uses no shard pool, so the answer depends on the verifier passed in and not on connections
    // opened earlier.
    const auto ask = [&](ShardVerifier& verifier) {
        DirectorySnapshot snapshot(file.string(), {});
        return indexedPage(snapshot, file.string(), searches()[3], &convertRowForDisplay, settings,
                           &verifier);
    };
    // The fixture's own window has already accepted these files, yet `other` has to start from
    // nothing. The first question gives no page at once and leaves the checking to the background.
    IndexOutcome first = ask(other);
    EXPECT_EQ(first.answer, IndexAnswer::NotVerified);
    EXPECT_FALSE(first.page);
    other.waitUntilIdle();
    IndexOutcome verified = ask(other);
    ASSERT_EQ(verified.answer, IndexAnswer::Page);
    EXPECT_EQ(verified.page->rows, expected[3]);
    // The same bytes, a new version of the file: verified again.
    ::utimensat(AT_FDCWD, shard(1).c_str(), nullptr, 0);
    // The call above set the file's times to now and changed no byte. An acceptance is tied to the
    // file's version, so one touched shard is enough to have the index verified again.
    EXPECT_EQ(ask(other).answer, IndexAnswer::NotVerified);
    other.waitUntilIdle();
    EXPECT_EQ(ask(other).answer, IndexAnswer::Page);
    // Without a window's verifier, no index is believed.
    DirectorySnapshot snapshot(file.string(), {});
    EXPECT_EQ(indexedPage(snapshot, file.string(), searches()[3], &convertRowForDisplay, settings,
                          nullptr)
                  .answer,
              IndexAnswer::NotVerified);
}

// ---- Each damage: the single statement's pages, and the index removed

struct Damage {
    // One way to damage the index and the exact reason expected in the log. `what` also becomes
    // part of the test's name, so two entries must differ in more than punctuation.
    const char* what;
    std::function<void(DamagedIndexTest&)> apply;
    const char* reason;
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.what;
}

// Runs SetUp anew for each entry of kDamages, so no damage builds on another.
class EachDamage : public DamagedIndexTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(EachDamage, GivesTheSingleStatementsPagesAndTheIndexIsRemoved) {
    GetParam().apply(*this);
    expectScannedAndRemoved(GetParam().what, GetParam().reason);
    // A later build makes a new one, which this window verifies and uses.
    ASSERT_EQ(buildIndex(file.string(), settings, {}), BuildOutcome::Built);
    // The window has just judged an index in this very folder to be damaged. That verdict must not
    // stick to the path, or the rebuilt index would never be used.
    for (std::size_t k = 0; k < searches().size(); ++k) {
        const Fetched page = fetched(searches()[k]);
        EXPECT_EQ(page.answer, IndexAnswer::Page) << k;
        EXPECT_EQ(page.rows, expected[k]) << k;
    }
}

// Writes to the shard alone; the manifest keeps the old values and the old digest.
void setHeader(const fs::path& shard, const std::string& assignment) {
    execIn(shard, "update header set " + assignment);
}

// Shard `k`'s range made `range` in the manifest and in its header alike.
void setRange(const fs::path& folder, int k, RowidRange range) {
    // The header is written after the manifest and changes the shard's bytes, so the digests come
    // last. Afterwards header, manifest and digest agree, and only the coverage of the table's
    // rows can give the change away.
    Manifest m = manifestIn(folder);
    m.shards[static_cast<std::size_t>(k)].range = range;
    rewriteManifest(folder, m);
    setHeader(shardFile(folder, k),
              "first = " + std::to_string(range.first) + ", last = " + std::to_string(range.last));
    forgeDigests(folder);
}

// Reads the manifest as it is now, so it must be called before an edit that changes the same
// range.
RowidRange rangeOf(const fs::path& folder, int k) {
    return manifestIn(folder).shards.at(static_cast<std::size_t>(k)).range;
}

// FTS5's own delete of the terms of ENTRY 12, in shard 0.
void deleteTermsOfOneRow(const fs::path& shard) {
    // A table without stored content cannot look up what it indexed, so the values given must be
    // those of row 12, or other terms than its own would be removed. The `always` table is not
    // touched.
    execIn(shard, "insert into trigrams(trigrams, rowid, nam, adr) values"
                  " ('delete', 12, 'ENTRY 12', 'STREET 12')");
}

// Table name, columns and options stay the same apart from case sensitivity, and the new table is
// empty. A check of names alone would not notice.
void otherTokenizer(const fs::path& shard) {
    execIn(shard, "drop table trigrams; create virtual table trigrams using fts5(nam, adr,"
                  " content='', detail=none, tokenize='trigram case_sensitive 1')");
}

// Leaves the shards and their digests as they are; callers that also change a shard have to call
// forgeDigests afterwards.
void editManifest(const fs::path& folder, const std::function<void(Manifest&)>& edit) {
    Manifest m = manifestIn(folder);
    edit(m);
    rewriteManifest(folder, m);
}

using T = DamagedIndexTest;
// The reasons are compared as whole strings, so a change of wording in the program has to be made
// here as well.
const char* const kHeaderOf0 = "shard 0's header differs from the manifest";
const char* const kRanges = "its ranges leave rows of the table out";
const char* const kForeign = "made by another version of the program or of the engine";
const char* const kShardsListed = "its folder holds other shards than the manifest lists";

// Many entries come in pairs. The first is a plain damage that the digest or a comparison of
// header and manifest catches; the next forges that check too, so that a later one has to catch
// it. The expected reason therefore also pins which check answers first.
const std::vector<Damage> kDamages{
    {"shard 0's count lowered", [](T& t) { setHeader(t.shard(0), "shards = shards - 1"); },
     kHeaderOf0},
    {"every shard's count lowered",
     [](T& t) {
         // All headers now agree with each other, so comparing the shards among themselves would
         // find nothing; only the manifest still tells the true number.
         for (int k = 0; k < t.shards(); ++k) {
             setHeader(t.shard(k), "shards = shards - 1");
         }
     },
     kHeaderOf0},
    {"the last shard removed, the counts made to agree",
     [](T& t) {
         // With the headers, the list and the digests all matching the shards that are left, the
         // only trace is that the ranges end before row 6,000.
         const int last = t.shards() - 1;
         fs::remove(t.shard(last));
         for (int k = 0; k < last; ++k) {
             setHeader(t.shard(k), "shards = shards - 1");
         }
         editManifest(t.folder, [](Manifest& m) { m.shards.pop_back(); });
         forgeDigests(t.folder);
     },
     kRanges},
    {"one row's terms deleted", [](T& t) { deleteTermsOfOneRow(t.shard(0)); },
     "shard-0.db: its digest differs from the manifest's"},
    {"one row's terms deleted, the digests forged",
     [](T& t) {
         deleteTermsOfOneRow(t.shard(0));
         // The digest now matches the altered file, so what remains to be noticed is one row fewer
         // than the manifest counts.
         forgeDigests(t.folder);
     },
     "shard-0.db: it holds other rows than the manifest says"},
    {"another tokenizer", [](T& t) { otherTokenizer(t.shard(1)); },
     "shard 1's schema is not the one this program makes"},
    {"another tokenizer, the digests and counts forged",
     [](T& t) {
         // Even with matching digests and counts the schema is compared, and that is what refuses
         // this shard.
         otherTokenizer(t.shard(1));
         fixtures::resealIndex(t.folder);
     },
     "shard 1's schema is not the one this program makes"},
    {"another tokenizer, the manifest's schema made to agree",
     [](T& t) {
         otherTokenizer(t.shard(1));
         sqlite::Database db(t.shard(1).string(), SQLITE_OPEN_READONLY);
         const std::string schema = shardSchema(db);
         // The manifest now states the altered shard's schema, so shard and manifest agree. The
         // schema has to be held against the one this program would create, and the index then
         // counts as another version's.
         editManifest(t.folder, [&](Manifest& m) { m.schema = schema; });
         fixtures::resealIndex(t.folder);
     },
     kForeign},
    {"a range shortened in a header", [](T& t) { setHeader(t.shard(1), "last = last - 1"); },
     "shard 1's header differs from the manifest"},
    {"the last range shortened in its header and the manifest",
     [](T& t) {
         const int last = t.shards() - 1;
         // Ends the last range at 5,999, so row 6,000 belongs to no shard.
         setRange(t.folder, last, {rangeOf(t.folder, last).first, kEntries - 1});
     },
     kRanges},
    {"the first range starting late in its header and the manifest",
     [](T& t) {
         // Starts at 2, so row 1 belongs to no shard.
         setRange(t.folder, 0, {2, rangeOf(t.folder, 0).last});
     },
     kRanges},
    {"a gap between two ranges in the headers and the manifest",
     [](T& t) {
         // Moves the start of shard 1 up by one and leaves the end of shard 0, so exactly one row
         // falls between them.
         setRange(t.folder, 1, {rangeOf(t.folder, 1).first + 1, rangeOf(t.folder, 1).last});
     },
     kRanges},
    {"the always table emptied",
     [](T& t) { execIn(t.shard(t.shards() - 1), "delete from always"); },
     "shard-2.db: its digest differs from the manifest's"},
    {"the always table emptied, the digests forged",
     [](T& t) {
         // The last shard is number 2 because three threads built the index; the file name in the
         // expected reason depends on that.
         execIn(t.shard(t.shards() - 1), "delete from always");
         forgeDigests(t.folder);
     },
     "shard-2.db: it holds other rows than the manifest says"},
    {"a digest edited in the manifest",
     [](T& t) {
         // Still 32 valid characters, so the manifest parses and the refusal comes from comparing
         // digests.
         editManifest(t.folder, [](Manifest& m) { m.shards[1].digest = std::string(32, '5'); });
     },
     "shard-1.db: its digest differs from the manifest's"},
    {"a range edited in the manifest",
     [](T& t) { editManifest(t.folder, [](Manifest& m) { m.shards[1].range.last -= 1; }); },
     kRanges},
    {"the ranges of two shards swapped in the manifest",
     [](T& t) {
         // Together the two ranges still cover the same rows; it is their order that no longer
         // runs on from one shard to the next.
         editManifest(t.folder,
                      [](Manifest& m) { std::swap(m.shards[0].range, m.shards[1].range); });
     },
     kRanges},
    {"no manifest", [](T& t) { fs::remove(t.folder / kManifestName); }, "it has no manifest"},
    {"a manifest with a byte more",
     [](T& t) { writeText(t.folder / kManifestName, readText(t.folder / kManifestName) + " "); },
     "its manifest does not parse"},
    {"another engine's manifest",
     [](T& t) { editManifest(t.folder, [](Manifest& m) { m.engineVersion = "3.0.0"; }); },
     kForeign},
    {"another format's manifest",
     [](T& t) { editManifest(t.folder, [](Manifest& m) { m.format += 1; }); }, kForeign},
    {"a shard more than the manifest lists",
     [](T& t) { fs::copy(t.shard(0), t.shard(t.shards())); }, kShardsListed},
    {"a shard missing", [](T& t) { fs::remove(t.shard(1)); }, kShardsListed},
    {"a journal beside a shard", [](T& t) { writeText(t.folder / "shard-1.db-journal", "x"); },
     kShardsListed},
};

INSTANTIATE_TEST_SUITE_P(Cases, EachDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             // GoogleTest allows only letters, digits and underscores here: "shard
                             // 0's count lowered" becomes "shard_0_s_count_lowered".
                             std::string name;
                             for (const char c : std::string(info.param.what)) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char may have.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// ---- Removal

TEST_F(DamagedIndexTest, WhileABuildHoldsTheCacheTheDamagedIndexIsLeftToItButNotUsed) {
    // The digests are not forged, so the damage is found by verification, before any row is read.
    deleteTermsOfOneRow(shard(0));
    std::vector<std::string> lines;
    {
        const diagnostics::ScopedLogSink sink(
            [&](diagnostics::Topic, diagnostics::Level, std::string_view line) {
                lines.emplace_back(line);
            });
        // Takes the same lock that a build holds while it works. Without it the search may not
        // remove anything, as a build could be about to replace the index.
        const std::optional<CacheFolder> cache =
            CacheFolder::open(settings.cacheDirectory, CacheFolder::Missing::Absent);
        ASSERT_TRUE(cache);
        const std::optional<BuildLock> lock = BuildLock::tryTake(*cache);
        ASSERT_TRUE(lock);
        const Fetched page = fetched(searches()[1]);
        EXPECT_EQ(page.rows, expected[1]);
        EXPECT_NE(page.answer, IndexAnswer::Page);
        EXPECT_TRUE(fs::exists(folder));
        // The verdict is kept between searches even though the folder could not be removed, so the
        // second search does not try the index again.
        EXPECT_EQ(fetched(searches()[1]).answer, IndexAnswer::Damaged) << "never used again";
        EXPECT_TRUE(fs::exists(folder));
    }
    // The verifier's line and the search's come in either order.
    const std::string left = "side index not used, left to the build: shard-0.db: its digest "
                             "differs from the manifest's";
    // At least one and not exactly one, since both the verifier and a search may report the same
    // damage.
    EXPECT_GE(std::count(lines.begin(), lines.end(), left), 1);
    for (const std::string& line : lines) {
        EXPECT_TRUE(line == left || line == "side index not used: its shards are not verified yet")
            << line;
    }
    // The lock was released at the end of the block. The next search still knows the index to be
    // damaged and now carries out the removal that was put off.
    EXPECT_EQ(fetched(searches()[1]).answer, IndexAnswer::Damaged);
    EXPECT_FALSE(fs::exists(folder)) << "once no build holds the cache";
}

// Phones that name rows the file does not hold: only a phone search reads
// them, and the first one that meets them removes the index.
TEST_F(DamagedIndexTest, APhoneOrderThatDoesNotFitTheFileIsRemovedByThePhoneSearchThatMeetsIt) {
    {
        sqlite::Database shard0(shard(0).string(), sqlite::Database::kReadWrite);
        // The sizes are collected first, so that no row is updated while the query over the same
        // table is still running.
        std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
        sqlite::Statement sizes = shard0.prepare("select block, length(rowids) from phones");
        while (sizes.step()) {
            blocks.emplace_back(sizes.columnInt64(0), sizes.columnInt64(1));
        }
        ASSERT_FALSE(blocks.empty());
        for (const auto& [block, length] : blocks) {
            sqlite::Statement update =
                shard0.prepare("update phones set rowids = ? where block = ?");
            // Each block keeps its length, so its size gives nothing away and the fault shows only
            // when the row numbers in it are used.
            update.bindBlob(1, std::string(static_cast<std::size_t>(length), '\xFF'));
            update.bindInt64(2, block);
            update.step();
        }
    }
    // Comes after the inner block has closed the connection. With the digests matching again,
    // verification accepts the shard.
    forgeDigests(folder);
    EXPECT_EQ(fetched(searches()[1]).answer, IndexAnswer::Page) << "a name reads no phone";
    std::vector<std::string> removals;
    {
        const diagnostics::ScopedLogSink sink(
            [&](diagnostics::Topic, diagnostics::Level, std::string_view line) {
                if (line.find("removed") != std::string_view::npos) {
                    removals.emplace_back(line);
                }
            });
        // The one search that has a phone pattern and so reads the altered blocks. It must still
        // return the scan's hundred rows.
        const Fetched phone = fetched(searches()[4]);
        EXPECT_EQ(phone.answer, IndexAnswer::Damaged);
        EXPECT_EQ(phone.rows, expected[4]);
    }
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_EQ(removals.size(), 1u);
    // Compares the beginning only, because the number of the row that did not fit follows.
    EXPECT_EQ(removals[0].rfind("side index removed: row ", 0), 0u) << removals[0];
}

TEST_F(DamagedIndexTest, AnIndexIsRemovedOnlyIfItsManifestIsStillTheOneJudged) {
    // The text passed is the manifest the caller judged. It differs from the one in the folder, as
    // it would if a build had put a new index there in the meantime, so nothing may be removed.
    discardIndex(folder, std::string("another manifest"), "a test");
    EXPECT_TRUE(fs::exists(folder / kManifestName)) << "another build's index since";
    // No text means that the index was judged to have no manifest. It has one now, so the verdict
    // belongs to something else.
    discardIndex(folder, std::nullopt, "a test");
    EXPECT_TRUE(fs::exists(folder / kManifestName));
    discardIndex(folder, readManifestText(folder), "a test");
    EXPECT_FALSE(fs::exists(folder));
}

// A damaged index that holds what the program did not write is left whole,
// never half emptied: it is not used, and the user's file stays beside it.
TEST_F(DamagedIndexTest, RemovalLeavesAFolderHoldingWhatTheProgramDidNotWriteAsItIs) {
    const fs::path outside = dir.file("outside.db");
    writeText(outside, "kept");
    // A link with the name of a shard: the name alone would pass as the program's, so the removal
    // has to look at what the entry is.
    fs::create_symlink(outside, folder / "shard-7.db");
    writeText(folder / "notes.txt", "kept");
    // This one is the program's own, yet it must stay too while the folder holds anything else.
    writeText(folder / kManifestTemporaryName, "");
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    removeIndexFolder(folder);
    EXPECT_EQ(readText(outside), "kept") << "never what a link leads to";
    EXPECT_EQ(readText(folder / "notes.txt"), "kept");
    EXPECT_EQ(listing(), before);
    // Takes away just the two foreign entries. The temporary manifest stays, to show that it goes
    // with the rest.
    fs::remove(folder / "notes.txt");
    fs::remove(folder / "shard-7.db");
    removeIndexFolder(folder);
    EXPECT_FALSE(fs::exists(folder)) << "the program's files alone: all removed by name";
}

// ---- Sweeps: every bit flip and every truncation met by the scan

// Damages a fresh copy of the index with `damage`, then asks three
// searches in this window, each in turn the first, which meets the index
// once verification has ended; counts the pages that differ and the
// indexes removed.
class DamageSweep : public DamagedIndexTest {
public:
    // `differences` and `pages` count single searches, three to a sweep, while `removed` counts at
    // most one per sweep. The tests compare them with totals on that basis.
    int differences = 0;
    int removed = 0;
    int pages = 0;
    std::size_t sweeps = 0;
    // Describes the first page that differed, so a failed run names a damage that can be repeated.
    std::string first;

    void sweep(const std::string& what, const std::function<void()>& damage) {
        restore();
        damage();
        const std::size_t start = sweeps++;
        for (std::size_t n = 0; n < 3; ++n) {
            // Rotates the order so that each search in turn meets the fresh damage: sweep 0 asks
            // 1, 2, 3, sweep 1 asks 2, 3, 1 and sweep 2 asks 3, 1, 2. The search that finds
            // nothing and the phone search are left out.
            const std::size_t k = 1 + (n + start) % 3;
            const Fetched page = fetched(searches()[k]);
            ++pages;
            // The counter goes up only when the rows differ, because of the order of the two
            // conditions, and the text is stored just for the first difference.
            if (page.rows != expected[k] && differences++ == 0) {
                first = what + ", search " + std::to_string(k);
            }
        }
        removed += !fs::exists(folder);
    }
};

TEST_F(DamageSweep, RandomBitFlipsInEveryShardSweep) {
    constexpr int kFlips = 1'000;
    // A fixed seed repeats the same flips in every run with the same library, so a failure can be
    // looked into again.
    std::mt19937 random(31);
    std::vector<std::int64_t> sizes;
    for (int k = 0; k < shards(); ++k) {
        // Measured in the saved copy, whose files stay whole while those in `folder` are damaged
        // and removed.
        sizes.push_back(static_cast<std::int64_t>(fs::file_size(shardFile(saved, k))));
    }
    for (int n = 0; n < kFlips; ++n) {
        // Takes the shards in turn: with three of them, 1,000 flips give 334, 333 and 333.
        const int k = n % shards();
        // Both bounds are inclusive, hence the size minus one; an offset equal to the size would
        // lie past the last byte.
        const std::int64_t offset = std::uniform_int_distribution<std::int64_t>(
            0, sizes[static_cast<std::size_t>(k)] - 1)(random);
        const int bit = std::uniform_int_distribution<int>(0, 7)(random);
        sweep("shard " + std::to_string(k) + " byte " + std::to_string(offset) + " bit " +
                  std::to_string(bit),
              [&] { flipBit(shard(k), offset, bit); });
    }
    EXPECT_EQ(pages, kFlips * 3);
    EXPECT_EQ(differences, 0) << first;
    EXPECT_EQ(removed, kFlips) << "every flip is caught";
}

TEST_F(DamageSweep, TruncationOfEveryShardAtEveryKiBSweep) {
    int truncations = 0;
    for (int k = 0; k < shards(); ++k) {
        const std::uintmax_t size = fs::file_size(shardFile(saved, k));
        // Starts at an empty file and stays below the full size, so every step really shortens the
        // shard: 4,096 bytes would be cut at 0, 1024, 2048 and 3072.
        for (std::uintmax_t length = 0; length < size; length += 1024) {
            sweep("shard " + std::to_string(k) + " cut at " + std::to_string(length),
                  [&] { fs::resize_file(shard(k), length); });
            ++truncations;
        }
    }
    // Guards against a run that proves little because the shards have become tiny; the exact
    // number depends on their size.
    EXPECT_GT(truncations, 100);
    EXPECT_EQ(differences, 0) << first;
    EXPECT_EQ(removed, truncations);
}

} // namespace
} // namespace kalivor::search::index
