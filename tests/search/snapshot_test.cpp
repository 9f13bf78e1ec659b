// One version of one file under every search: part connections proven to
// read the snapshot's file, fallbacks on every doubt, and damaged trees that
// the split must not read otherwise than the plain scan.
#include "errors/errors.h"
#include "hostile_databases.h"
#include "search/directory/directory_snapshot.h"
#include "search/directory/page_fetch.h"
#include "search/directory/parallel_page_query.h"
#include "search/directory/patterns.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <system_error>
#include <thread>

using namespace kalivor;
using namespace kalivor::search;
using kalivor::fixtures::DirectoryDatabase;
using kalivor::fixtures::TempDirectory;
namespace fs = std::filesystem;

namespace {

// ---- Pages and their comparison

struct Outcome {
    std::vector<std::string> rows; // the three cells of each row, joined
    std::string failure;           // the error that ended the page or the search
    bool fromParts = false;
    bool operator==(const Outcome& other) const {
        return rows == other.rows && failure == other.failure;
    }
};

Outcome outcomeOf(const std::function<SnapshotPage()>& read) {
    Outcome outcome;
    try {
        SnapshotPage page = read();
        outcome.fromParts = page.fromParts;
        for (const results::ResultRow& row : page.page.rows) {
            outcome.rows.push_back(text::toUtf8(row.cells[0]) + "|" + text::toUtf8(row.cells[1]) +
                                   "|" + text::toUtf8(row.cells[2]));
        }
        if (page.page.failure) {
            std::rethrow_exception(page.page.failure);
        }
    } catch (const Error& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

// The search as the program runs it, with `threads` counting threads (1:
// the single statement alone), split at once.
Outcome searchWith(const fs::path& file, const PageParameters& parameters, unsigned threads,
                   SplitOptions options = {}) {
    return outcomeOf([&] {
        DirectorySnapshot snapshot(file.string(), {});
        NoProgress unwatched;
        options.threads = threads;
        options.singleStatementBudget = 0;
        return readPage(snapshot, parameters, &convertRowForDisplay, unwatched, options);
    });
}

Outcome singleStatement(const fs::path& file, const PageParameters& parameters) {
    return searchWith(file, parameters, 1);
}

PageParameters parametersFor(const Criteria& criteria, std::int32_t lm) {
    return {patternsFor(criteria), lm};
}

// `entries` entries with rowids 1 to entries; names with RARE on every
// 333rd when `rare`, else none.
void writeVersion(const fs::path& file, int entries, bool rare) {
    DirectoryDatabase(file, "create table fone(numb text, nam text, adr text)")
        .exec("begin; insert into fone(rowid, numb, nam, adr)"
              " select i + 1, printf('%07d', (i * 7919) % 10000000), " +
              std::string(rare ? "case when i % 333 = 5 then 'RARE ' || i else 'NAME' || i end"
                               : "'NAME' || i") +
              ", 'STREET ' || (i % 1000) || ' BUILDING ' || i from (with recursive c(i) as"
              " (select 0 union all select i + 1 from c where i < " +
              std::to_string(entries - 1) + ") select i from c); commit;");
}

// Puts `version` at `name` the way directory updates are published: a new
// name for the file, renamed over the old one.
void publish(const fs::path& version, const fs::path& name) {
    const fs::path staged = name.string() + ".new";
    fs::remove(staged);
    fs::create_hard_link(version, staged);
    fs::rename(staged, name);
}

} // namespace

// ---- Another file put in place by rename

TEST(DirectorySnapshot, PartsOfAFileRenamedAwayAfterTheOpenAreRefused) {
    TempDirectory dir;
    const fs::path withRare = dir.file("a.db3");
    const fs::path without = dir.file("b.db3");
    writeVersion(withRare, 50'000, true);
    writeVersion(without, 50'000, false);
    const fs::path name = dir.file("fone.db3");
    publish(withRare, name);
    const PageParameters rare = parametersFor({u"", u"rare"}, 0);
    const Outcome expected = singleStatement(name, rare);
    ASSERT_EQ(expected.rows.size(), 151u);
    ASSERT_TRUE(searchWith(name, rare, 4).fromParts);

    SplitOptions options;
    options.beforePartsOpen = [&] { publish(without, name); };
    const Outcome replaced = searchWith(name, rare, 4, options);
    EXPECT_FALSE(replaced.fromParts);
    EXPECT_EQ(replaced, expected) << "the snapshot's own version, from the single statement";
    EXPECT_TRUE(singleStatement(name, rare).rows.empty()) << "the new version is in place";
}

TEST(DirectorySnapshot, EveryPageIsOneVersionWhileVersionsAreRenamedOverTheFile) {
    TempDirectory dir;
    const fs::path versions[] = {dir.file("a.db3"), dir.file("b.db3")};
    writeVersion(versions[0], 60'000, true);
    writeVersion(versions[1], 60'000, false);
    const fs::path name = dir.file("fone.db3");
    const PageParameters rare = parametersFor({u"", u"rare"}, 0);
    Outcome expected[2];
    for (int v = 0; v < 2; ++v) {
        publish(versions[v], name);
        expected[v] = singleStatement(name, rare);
    }
    ASSERT_EQ(expected[0].rows.size(), 181u);
    ASSERT_TRUE(expected[1].rows.empty());

    std::atomic<bool> done{false};
    std::atomic<int> renames{0};
    std::jthread publisher([&] {
        for (int v = 0; !done; v = 1 - v, ++renames) {
            publish(versions[v], name);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    int split = 0;
    int single = 0;
    int mixed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (split < 200 && std::chrono::steady_clock::now() < deadline) {
        const Outcome page = searchWith(name, rare, 4);
        ++(page.fromParts ? split : single);
        if (!(page == expected[0]) && !(page == expected[1])) {
            ++mixed;
            ADD_FAILURE() << page.rows.size() << " rows, failure " << page.failure;
        }
    }
    done = true;
    publisher.join();
    std::printf("%d searches split, %d by the single statement, %d renames\n", split, single,
                renames.load());
    EXPECT_EQ(mixed, 0);
    EXPECT_GE(split, 200);
    EXPECT_GT(renames.load(), 50);
}

// ---- Threads and CPUs

TEST(DirectorySnapshot, AThreadThatCannotStartHandsTheRunToTheSingleStatement) {
    TempDirectory dir;
    const fs::path file = dir.file("fone.db3");
    writeVersion(file, 50'000, true);
    ASSERT_TRUE(searchWith(file, parametersFor({u"", u"rare"}, 0), 4).fromParts);
    for (const unsigned refused : {0u, 1u, 3u}) {
        SCOPED_TRACE("thread " + std::to_string(refused) + " refused");
        for (const PageParameters& parameters :
             {parametersFor({u"", u"rare"}, 0), parametersFor({}, 20)}) {
            SplitOptions options;
            options.beforeThreadStarts = [refused](unsigned k) {
                if (k == refused) {
                    throw std::system_error(EAGAIN, std::generic_category(), "no thread");
                }
            };
            const Outcome page = searchWith(file, parameters, 4, options);
            EXPECT_FALSE(page.fromParts);
            EXPECT_EQ(page, singleStatement(file, parameters));
        }
    }
}

TEST(DirectorySnapshot, CountingThreadsFollowTheCpusTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cpus.push_back(cpu);
        }
    }
    EXPECT_EQ(countingThreadCount(), std::min<unsigned>(cpus.size(), kMaxCountingThreads));
    // As under taskset: each limit on a thread of its own, which keeps it.
    for (const std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
        if (allowed > cpus.size()) {
            continue;
        }
        unsigned counted = 0;
        std::thread([&] {
            cpu_set_t limited;
            CPU_ZERO(&limited);
            for (std::size_t i = 0; i < allowed; ++i) {
                CPU_SET(cpus[i], &limited);
            }
            if (sched_setaffinity(0, sizeof limited, &limited) == 0) {
                counted = countingThreadCount();
            }
        }).join();
        EXPECT_EQ(counted, allowed);
    }
}

// ---- Damaged trees that a plain select does not notice

namespace {

// Raw surgery on table b-tree pages.
class TreeImage {
public:
    explicit TreeImage(std::string bytes)
        : m_bytes(std::move(bytes)), m_pageSize(hostile::pageSizeOf(m_bytes)) {}

    const std::string& bytes() const { return m_bytes; }

    std::vector<int> pagesOfType(unsigned char type) const {
        std::vector<int> pages;
        for (std::size_t page = 2; page * m_pageSize <= m_bytes.size(); ++page) {
            if (static_cast<unsigned char>(m_bytes[start(static_cast<int>(page))]) == type &&
                cellCount(static_cast<int>(page)) > 0) {
                pages.push_back(static_cast<int>(page));
            }
        }
        return pages;
    }

    int cellCount(int page) const {
        return static_cast<int>(hostile::bigEndian(m_bytes, start(page) + 3, 2));
    }
    // Where cell `cell` of `page` begins.
    std::size_t cellAt(int page, int cell) const {
        const std::size_t header = start(page);
        const bool interior = static_cast<unsigned char>(m_bytes[header]) == 0x05;
        const std::size_t pointers = header + (interior ? 12 : 8);
        return header + hostile::bigEndian(m_bytes, pointers + 2 * cell, 2);
    }

    void swapPages(int a, int b) {
        for (std::size_t i = 0; i < m_pageSize; ++i) {
            std::swap(m_bytes[start(a) + i], m_bytes[start(b) + i]);
        }
    }
    void copyPage(int from, int to) {
        m_bytes.replace(start(to), m_pageSize, m_bytes, start(from), m_pageSize);
    }
    // The child page of interior cell `cell`.
    void setChild(int page, int cell, std::uint32_t child) {
        const std::size_t at = cellAt(page, cell);
        for (int i = 0; i < 4; ++i) {
            m_bytes[at + i] = static_cast<char>(child >> (24 - 8 * i));
        }
    }
    // Changes the last byte of a varint in place: its length stays.
    void nudgeVarint(std::size_t at, unsigned char delta) {
        while (static_cast<unsigned char>(m_bytes[at]) & 0x80) {
            ++at;
        }
        const auto last = static_cast<unsigned char>(m_bytes[at]);
        m_bytes[at] = static_cast<char>((last ^ delta) & 0x7F);
    }
    // The key of interior cell `cell`, after its child pointer.
    std::size_t interiorKeyAt(int page, int cell) const { return cellAt(page, cell) + 4; }
    // The rowid of leaf cell `cell`, after its payload size.
    std::size_t leafRowidAt(int page, int cell) const {
        std::size_t at = cellAt(page, cell);
        hostile::readVarint(m_bytes, at);
        return at;
    }

private:
    std::size_t start(int page) const { return static_cast<std::size_t>(page - 1) * m_pageSize; }

    std::string m_bytes;
    std::size_t m_pageSize;
};

enum class Damage { SwappedLeaves, ChildPointer, InteriorKey, LeafRowid, PageCopied };

const char* nameOf(Damage damage) {
    switch (damage) {
    case Damage::SwappedLeaves:
        return "two leaves swapped";
    case Damage::ChildPointer:
        return "an interior cell's child pointer";
    case Damage::InteriorKey:
        return "an interior cell's key";
    case Damage::LeafRowid:
        return "a leaf cell's rowid";
    case Damage::PageCopied:
        return "a leaf copied over another";
    }
    return "";
}

std::string damaged(const std::string& image, Damage damage, std::mt19937& random) {
    TreeImage tree(image);
    const std::vector<int> leaves = tree.pagesOfType(hostile::kTableLeaf);
    const std::vector<int> interiors = tree.pagesOfType(0x05);
    auto pick = [&](const std::vector<int>& pages) {
        return pages[std::uniform_int_distribution<std::size_t>(0, pages.size() - 1)(random)];
    };
    auto cellOf = [&](int page) {
        return std::uniform_int_distribution<int>(0, tree.cellCount(page) - 1)(random);
    };
    switch (damage) {
    case Damage::SwappedLeaves:
        tree.swapPages(pick(leaves), pick(leaves));
        break;
    case Damage::ChildPointer: {
        const int page = pick(interiors);
        tree.setChild(page, cellOf(page), static_cast<std::uint32_t>(pick(leaves)));
        break;
    }
    case Damage::InteriorKey: {
        const int page = pick(interiors);
        tree.nudgeVarint(tree.interiorKeyAt(page, cellOf(page)),
                         static_cast<unsigned char>(1 + random() % 100));
        break;
    }
    case Damage::LeafRowid: {
        const int page = pick(leaves);
        tree.nudgeVarint(tree.leafRowidAt(page, cellOf(page)),
                         static_cast<unsigned char>(1 + random() % 100));
        break;
    }
    case Damage::PageCopied:
        tree.copyPage(pick(leaves), pick(leaves));
        break;
    }
    return tree.bytes();
}

} // namespace

TEST(DirectorySnapshot, DamagedTreesGiveTheSingleStatementsPageAndMessage) {
    TempDirectory dir;
    const fs::path original = dir.file("original.db3");
    writeVersion(original, 50'000, true);
    const std::string image = hostile::readBytes(original);
    const PageParameters searches[] = {
        parametersFor({u"", u"rare"}, 0), // a scan of the whole table
        parametersFor({}, 21),            // a page deep in it
        parametersFor({u"", u"", u"building 3"}, 3),
    };
    const Damage damages[] = {Damage::SwappedLeaves, Damage::ChildPointer, Damage::InteriorKey,
                              Damage::LeafRowid, Damage::PageCopied};
    constexpr int kFilesPerDamage = 60;
    const fs::path file = dir.file("fone.db3");
    int split = 0;
    int differing = 0;
    for (const Damage damage : damages) {
        std::mt19937 random(static_cast<unsigned>(damage) + 1);
        for (int n = 0; n < kFilesPerDamage; ++n) {
            hostile::writeBytes(file, damaged(image, damage, random));
            for (const PageParameters& parameters : searches) {
                const Outcome single = singleStatement(file, parameters);
                const Outcome parts = searchWith(file, parameters, 4);
                split += parts.fromParts;
                if (!(parts == single)) {
                    ++differing;
                    ADD_FAILURE() << nameOf(damage) << ", file " << n << ", page " << parameters.lm
                                  << ": " << parts.rows.size() << " rows (" << parts.failure
                                  << ") against " << single.rows.size() << " rows ("
                                  << single.failure << ")";
                }
            }
        }
    }
    std::printf("%d damaged files, %d searches split\n",
                static_cast<int>(std::size(damages)) * kFilesPerDamage, split);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(split, 0) << "some damage lies where the split reads nothing of it";
}
