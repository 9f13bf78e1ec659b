// The side index's cache: the program's own folder or none, its own
// folders and files removed and nothing else, only the user's own shards
// read. The tests run as root: "another user" is uid 65534.
#include "diagnostics/log.h"
#include "errors/errors.h"
#include "search/directory/parallel_page_query.h"
#include "search/directory/run_progress.h"
#include "search/index/index_build.h"
#include "search/index/index_store.h"
#include "search/index/indexed_page.h"
#include "search/index/shard_verifier.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "support/directory_database.h"
#include "support/index_differential.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace kalivor::search::index {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stands in the
// enum's own namespace; inside the anonymous namespace below, the lookup would miss it and a
// failure would not show the text.
void PrintTo(BuildOutcome outcome, std::ostream* out) {
    *out << buildOutcomeText(outcome);
}
void PrintTo(IndexAnswer answer, std::ostream* out) {
    *out << answerText(answer);
}

namespace {

using fixtures::TempDirectory;

// Passed to chown as user and group alike. chown takes plain numbers, so no account with this id
// has to exist.
constexpr uid_t kAnotherUser = 65534;

// The stream is a temporary that closes at the end of its statement, so the bytes are written
// before the chmod. The explicit chmod makes the mode independent of the umask. A failed ASSERT
// here returns from this helper only, and the calling test goes on.
void writeFile(const fs::path& file, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// Only the last folder of the path gets `mode`; parents created on the way keep what the umask
// leaves. A test that cares about a parent's mode must set it separately.
void makeFolder(const fs::path& folder, mode_t mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

// An empty file and one that cannot be opened both give an empty string, so a caller cannot tell
// them apart here.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// lstat reports on a link itself and not on its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits, so the result compares directly with an octal literal such
// as 0700.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Every entry under `root`, links not followed: its kind, mode, owner,
// modification time and bytes or link target.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    // The iterator does not descend through links to folders, and it does not give `root` itself.
    // A test that cares about the root's own mode has to check that on its own.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::ostringstream line;
        // The time in nanoseconds reveals a file rewritten with the same bytes. A subfolder's own
        // time also moves when an entry is created in it and removed again, so even a passing
        // temporary file there leaves a trace.
        line << std::oct << status.st_mode << std::dec << " uid " << status.st_uid << " mtime "
             << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec << " ";
        // Recording the target without opening it also works for a link that leads nowhere.
        if (S_ISLNK(status.st_mode)) {
            line << "-> " << fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(status.st_mode)) {
            line << readFile(entry.path());
        }
        // Keys are relative to `root`, so two trees taken at different moments compare entry by
        // entry with a plain map comparison.
        entries[fs::relative(entry.path(), root).string()] = line.str();
    }
    return entries;
}

// A directory of 20,000 entries "ENTRY n", page size small so the index
// applies to it.
void writeDirectory(const fs::path& file) {
    fixtures::writeNumberedDirectory(file, 20000);
}

// An index that answers no criteria at all, of the right version: read, it
// hides every entry from the search.
void emptyEveryShard(const fs::path& folder) {
    // Counts up from shard 0 and stops at the first number with no file, which relies on the
    // shards being numbered without gaps.
    for (int k = 0; fs::exists(shardFile(folder, k)); ++k) {
        // 'delete-all' is FTS5's command to drop every indexed term. The rows of `always` have to
        // go as well, since those are checked whatever the terms say and would still put rows on
        // the page.
        sqlite::Database(shardFile(folder, k).string(), SQLITE_OPEN_READWRITE)
            .exec("insert into trigrams(trigrams) values('delete-all'); delete from always");
    }
}

// `answer` is the index's last reply even when the rows came from the scan, so a test can check
// both that the index was refused and that the page is still right.
struct Fetched {
    results::ResultRows rows;
    IndexAnswer answer;
};

// Every number up to 20,000 whose digits begin with 1234: 1234 itself and 12340 to 12349, eleven
// names. An emptied index that was read would give none of them.
const std::vector<std::u16string> kFound{
    u"ENTRY 1234",  u"ENTRY 12340", u"ENTRY 12341", u"ENTRY 12342", u"ENTRY 12343", u"ENTRY 12344",
    u"ENTRY 12345", u"ENTRY 12346", u"ENTRY 12347", u"ENTRY 12348", u"ENTRY 12349"};

// Takes the second cell, the name, which is all that kFound lists.
std::vector<std::u16string> names(const results::ResultRows& rows) {
    std::vector<std::u16string> column;
    for (const results::ResultRow& row : rows) {
        column.push_back(row.cells[1]);
    }
    return column;
}

// Drops the lines of other levels and keeps the order, so tests can demand an exact list of
// warnings while debug lines vary.
std::vector<std::string>
warningsIn(const std::vector<std::pair<diagnostics::Level, std::string>>& lines) {
    std::vector<std::string> warnings;
    for (const auto& [level, line] : lines) {
        if (level == diagnostics::Level::Warning) {
            warnings.push_back(line);
        }
    }
    return warnings;
}

// Each test gets its own temporary directory, directory file, verifier and shard pool. The cache
// folder and its parent do not exist until a build or the test makes them, so both the "missing"
// and the "already there" cases can be set up.
class IndexCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeDirectory(file);
        settings.cacheDirectory = cache;
        // Three threads give three shards here, which lets tests name a first, a middle and a last
        // one.
        settings.buildThreads = 3;
        settings.weighCost = false; // too small a directory for the index to win
    }

    BuildOutcome build() const { return buildIndex(file.string(), settings, BuildOptions{}); }

    // The page for the name ENTRY 1234 as the program fetches it: the
    // index where it answers once this window has verified it, else the
    // scan; the shards kept open between searches, as a window keeps them.
    Fetched fetch() {
        // The patterns stand for phone, name and address, and only the name is filled in. One
        // snapshot serves both index attempts and the scan, so all of them are asked about the
        // same opened directory.
        const PageParameters parameters{patternsFor({u"", u"ENTRY 1234", u""}), 0};
        DirectorySnapshot snapshot(file.string(), {});
        IndexOutcome outcome = indexedPage(snapshot, file.string(), parameters,
                                           &convertRowForDisplay, settings, &verifier, &kept);
        // A shard not seen before is refused at first while the verifier works in the background.
        // Waiting and asking once more gives the settled answer; there is no third attempt, so any
        // other refusal goes on to the scan.
        if (outcome.answer == IndexAnswer::NotVerified) {
            verifier.waitUntilIdle();
            outcome = indexedPage(snapshot, file.string(), parameters, &convertRowForDisplay,
                                  settings, &verifier, &kept);
        }
        if (outcome.page) {
            return {std::move(outcome.page->rows), outcome.answer};
        }
        // Reached when the index gave no page. The refusal is returned beside the scan's rows
        // instead of being lost.
        NoProgress progress;
        return {readPage(snapshot, parameters, &convertRowForDisplay, progress).page.rows,
                outcome.answer};
    }

    // Dereferenced without a check, so the directory file must be in place, as it is from SetUp
    // on. The path is worked out anew at each call and not stored.
    fs::path folder() const { return *indexFolderOfName(cache, file.string()); }

    // Builds the index and empties it: read, it answers no rows.
    void buildEmptiedIndex() {
        // The emptied index tells the two paths apart: a search that reads it finds 0 rows, while
        // the scan finds the 11 of kFound. Later tests that expect kFound therefore prove that the
        // index was not used.
        ASSERT_EQ(build(), BuildOutcome::Built);
        emptyEveryShard(folder());
        fixtures::resealIndex(folder()); // believed, so only the owner's checks refuse it
        // This also has the window verify the index and open its shards into `kept`, so whatever a
        // test changes afterwards meets a window that has already believed them.
        const Fetched read = fetch();
        ASSERT_EQ(read.answer, IndexAnswer::Page) << "the user's own index is read";
        ASSERT_TRUE(read.rows.empty());
    }

    // Declared first because `file` and `cache` are initialised from it, and because members are
    // destroyed in reverse: the pool and the verifier are gone before the temporary directory is
    // removed.
    TempDirectory dir;
    fs::path file = dir.file("fone.db3");
    fs::path cache = dir.path() / "home" / "kalivor";
    IndexSettings settings;
    ShardVerifier verifier; // before the folder goes
    ShardPool kept;
};

// ---- The user's own folder at the cache's place

TEST_F(IndexCacheTest, AUsersFolderAtTheCachesPlaceKeepsEveryFileByteForByteAndModeForMode) {
    makeFolder(cache / "docs" / "2024", 0755);
    makeFolder(cache / "src", 0755);
    // makeFolder above set the mode of `2024` alone and created `docs` with whatever the umask
    // left.
    ASSERT_EQ(::chmod((cache / "docs").c_str(), 0755), 0);
    writeFile(cache / "README", "Notes of my own.\n");
    writeFile(cache / "docs" / "letter.txt", "Dear friend,\n");
    // The length is given because the literal holds a zero byte, at which a plain C string would
    // end. The 10 bytes are four, the zero, the four letters and the literal's own terminator.
    writeFile(cache / "docs" / "2024" / "photo.jpg", std::string("\xFF\xD8\xFF\xE0\0JFIF", 10));
    writeFile(cache / "src" / "main.c", "int main(void) { return 0; }\n");
    // Folders of the program's names that it did not make.
    makeFolder(cache / "v2-801-2a", 0755);
    writeFile(cache / "v2-801-2a" / "shard-0.db", "not an index");
    makeFolder(cache / "v2-801-2b.building-ff", 0700);
    writeFile(cache / "v2-801-2b.building-ff" / "shard-0.db", "", 0600);
    // Set after the entries are in place and before the tree is taken, so the 0755 checked at the
    // end is known to come from here.
    ASSERT_EQ(::chmod(cache.c_str(), 0755), 0);
    const std::map<std::string, std::string> before = tree(cache);

    std::vector<std::string> lines;
    {
        const diagnostics::ScopedLogSink sink(
            [&](diagnostics::Topic, diagnostics::Level, std::string_view line) {
                lines.emplace_back(line);
            });
        ASSERT_EQ(build(), BuildOutcome::Built);
        EXPECT_EQ(fetch().answer, IndexAnswer::Page);
        // Changes the directory file, so the index just built no longer belongs to its current
        // version and the next build has to replace it in the user's folder. Row 1 is not among
        // the rows fetch() looks for.
        sqlite::Database(file.string(), SQLITE_OPEN_READWRITE)
            .exec("update fone set nam = 'LATER' where rowid = 1");
        ASSERT_EQ(build(), BuildOutcome::Built) << "the index of the version gone replaced";
        EXPECT_EQ(fetch().answer, IndexAnswer::Page);
        tidyCache(cache);
    }
    // The window's first sight of each new index is not believed yet: not
    // the cache's concern here.
    std::erase(lines, std::string("side index not used: its shards are not verified yet"));
    std::sort(lines.begin(), lines.end()); // in the order the folder lists them
    const std::string left = "side index folder left as it is: " + cache.string();
    // Two builds and a tidy-up ran, yet each folder is named once. README, docs and src must cause
    // no line at all, because the whole list is compared.
    EXPECT_EQ(lines,
              (std::vector<std::string>{left + "/v2-801-2a holds no kalivor-index",
                                        left + "/v2-801-2b.building-ff holds no kalivor-index"}))
        << "the user's folders of other names are not even looked into";

    std::map<std::string, std::string> after = tree(cache);
    // Only two top-level entries may be new: the lock file and the index folder. Comparing the
    // first component of the path drops the index's files along with their folder; whatever else
    // remains must equal the tree from before.
    std::erase_if(after, [&](const auto& entry) {
        const std::string top = fs::path(entry.first).begin()->string();
        return top == "build.lock" || top == folder().filename().string();
    });
    EXPECT_EQ(after, before);
    EXPECT_EQ(modeOf(cache), 0755u) << "an existing folder is never chmod-ed";
}

TEST_F(IndexCacheTest, TheFilesOfAnIndexAreReadableByTheirOwnerAloneWhateverTheUmask) {
    // A umask of 0 removes no bits, so the strict modes below can only come from the program. The
    // umask belongs to the whole process and is restored before the first ASSERT, or a failed
    // build would leave it at 0 for later tests.
    const mode_t saved = ::umask(0);
    const BuildOutcome outcome = build();
    ::umask(saved);
    ASSERT_EQ(outcome, BuildOutcome::Built);
    EXPECT_EQ(modeOf(cache), 0700u) << "made when missing";
    EXPECT_EQ(modeOf(folder()), 0700u);
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder())) {
        files.push_back(entry.path().filename().string());
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    }
    std::sort(files.begin(), files.end());
    // The full list also shows that no temporary manifest and no SQLite side file is left after a
    // build.
    EXPECT_EQ(files, (std::vector<std::string>{"kalivor-index", "manifest", "shard-0.db",
                                               "shard-1.db", "shard-2.db"}));
}

// ---- The tidy-up removes only what the program made

TEST_F(IndexCacheTest, TheTidyUpLeavesEveryFolderItCannotAccountForAsItIs) {
    // A place outside the cache that the links below lead to. It is part of the compared tree, so
    // a removal through a link would show.
    const fs::path world = dir.path() / "world";
    struct Case {
        const char* what;
        std::string name; // in the cache
        std::function<void(const fs::path&)> make;
    };
    // The shape that the tidy-up does remove under a name of the program's, as the end of this
    // test shows. Most cases start from it and spoil one thing.
    const auto marked = [](const fs::path& at) {
        makeFolder(at, 0700);
        writeFile(at / kMarkFile, "", 0600);
        writeFile(at / "shard-0.db", "", 0600);
    };
    // Every case fails a different condition for removal. Each has its own folder name, so its
    // line in the log cannot be mistaken for that of an earlier case.
    const std::vector<Case> cases{
        {"a folder of the program's name without its mark", "v2-7f-1a.building-0c",
         [](const fs::path& at) {
             makeFolder(at, 0700);
             writeFile(at / "shard-0.db", "", 0600);
         }},
        {"a marked folder holding a file the program does not write", "v2-7f-1b.building-0d",
         [&](const fs::path& at) {
             marked(at);
             writeFile(at / "notes.txt", "mine");
         }},
        {"a marked folder of another name", "notes.building-0e", marked},
        {"a marked folder of another user", "v2-7f-1c.building-0f",
         [&](const fs::path& at) {
             // Only the folder changes hands; its files stay the user's own.
             marked(at);
             ASSERT_EQ(::chown(at.c_str(), kAnotherUser, kAnotherUser), 0);
         }},
        {"a marked folder holding another user's file", "v2-7f-1d.building-10",
         [&](const fs::path& at) {
             marked(at);
             ASSERT_EQ(::chown((at / "shard-0.db").c_str(), kAnotherUser, kAnotherUser), 0);
         }},
        {"a marked folder holding a link of the program's name", "v2-7f-1e.building-11",
         [&](const fs::path& at) {
             makeFolder(at, 0700);
             writeFile(at / kMarkFile, "", 0600);
             fs::create_symlink(world / "a.txt", at / "shard-0.db");
         }},
        {"a marked folder holding a folder of the program's name", "v2-7f-1f.building-12",
         [&](const fs::path& at) {
             // Creates `at` on the way to the inner folder, which has a shard's name but is not a
             // regular file.
             makeFolder(at / "shard-0.db", 0700);
             writeFile(at / kMarkFile, "", 0600);
             writeFile(at / "shard-0.db" / "inside", "mine");
         }},
        {"a link of the program's name to a marked folder", "v2-7f-20.building-13",
         [&](const fs::path& at) { fs::create_symlink(world / "marked", at); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache);
        fs::remove_all(world);
        makeFolder(cache, 0700);
        makeFolder(world, 0755);
        writeFile(world / "a.txt", "a letter");
        // By its content this folder could be removed; what has to protect it is that it is
        // reached through a link.
        marked(world / "marked");
        c.make(cache / c.name);
        // Taken from the top of the temporary directory, so it covers the cache, `world` and the
        // directory file, with the folders' own times.
        const std::map<std::string, std::string> before = tree(dir.path());
        std::vector<std::string> lines;
        {
            const diagnostics::ScopedLogSink sink(
                [&](diagnostics::Topic, diagnostics::Level, std::string_view line) {
                    lines.emplace_back(line);
                });
            // Two tidy-ups and one direct removal all meet the same folder, and together they may
            // give only one line.
            tidyCache(cache);
            tidyCache(cache);
            removeIndexFolder(cache / c.name);
        }
        EXPECT_EQ(tree(dir.path()), before) << c.what;
        ASSERT_EQ(lines.size(), 1u) << c.what << ": said once";
        // The trailing space makes sure that the whole path is named and not a longer one that
        // begins alike.
        EXPECT_NE(lines[0].find((cache / c.name).string() + " "), std::string::npos) << lines[0];
    }

    // What the program made goes, and all of it.
    fs::remove_all(cache);
    makeFolder(cache, 0700);
    writeFile(cache / "README", "mine");
    const fs::path ours = cache / "v2-7f-21.building-14";
    marked(ours);
    // SQLite's side files and the manifest's temporary count as the program's own, so they do not
    // stop the removal. Number 12 shows that shard numbers of more than one digit are recognised
    // too.
    for (const char* name : {"shard-0.db-journal", "shard-12.db", "shard-12.db-wal",
                             "shard-12.db-shm", "manifest", "manifest.tmp"}) {
        writeFile(ours / name, "", 0600);
    }
    tidyCache(cache);
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_EQ(readFile(cache / "README"), "mine");
}

// ---- Links planted

TEST_F(IndexCacheTest, NothingIsReadWrittenRemovedOrChangedThroughALinkPlantedInTheCache) {
    // Must not exist when a case starts: the first two cases rename a folder to this very path,
    // and the shard cases create it themselves.
    const fs::path target = dir.path() / "Documents";
    struct Case {
        const char* what;
        // A function and not a path, because the link can only be planted after the loop has built
        // that case's index.
        std::function<fs::path()> plant; // with the emptied index in place; gives the link
        BuildOutcome outcome;
    };
    // Moves the real thing away and links to it, so everything seen through the link is a valid
    // index. Only noticing the link can refuse it; following it would give the emptied index's 0
    // rows.
    const auto linkInstead = [&](const fs::path& at, const fs::path& to) {
        fs::rename(at, to);
        fs::create_symlink(to, at);
        return at;
    };
    const std::vector<Case> cases{
        {"a link at the cache's place", [&] { return linkInstead(cache, target); },
         BuildOutcome::Failed},
        {"a link at an index folder's place", [&] { return linkInstead(folder(), target); },
         BuildOutcome::Failed},
        {"a link at the first shard's place",
         [&] {
             makeFolder(target, 0755);
             return linkInstead(shardFile(folder(), 0), target / "shard-0.db");
         },
         BuildOutcome::Failed},
        // Its first shard tells the index current: it stays, unread.
        {"a link at a later shard's place",
         [&] {
             makeFolder(target, 0755);
             return linkInstead(shardFile(folder(), 2), target / "shard-2.db");
         },
         BuildOutcome::Current},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache);
        fs::remove_all(target);
        buildEmptiedIndex();
        const fs::path link = c.plant();
        // Added after planting, so in the folder cases the user's letters lie right behind the
        // link, where a careless removal or tidy-up would reach them.
        makeFolder(target / "letters", 0755);
        writeFile(target / "letters" / "a.txt", "Dear friend,\n");
        // In the first two cases the target is a folder the program made with 0700. At 0755, a
        // chmod through the link would show in modeOf below, which is needed because tree() leaves
        // out the root itself.
        ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
        const std::map<std::string, std::string> before = tree(target);

        const Fetched found = fetch();
        EXPECT_EQ(found.answer, IndexAnswer::Unreadable) << c.what;
        EXPECT_EQ(names(found.rows), kFound) << c.what << ": the scan's page";
        EXPECT_EQ(build(), c.outcome) << c.what;
        tidyCache(cache);
        removeIndexFolder(folder());
        // Asked again after the build, the tidy-up and the removal, none of which may have changed
        // what a search finds.
        EXPECT_EQ(names(fetch().rows), kFound) << c.what;

        EXPECT_EQ(tree(target), before) << c.what;
        EXPECT_EQ(modeOf(target), 0755u) << c.what;
        EXPECT_TRUE(fs::is_symlink(link)) << c.what << ": the link itself left";
    }
}

TEST_F(IndexCacheTest, ALinkAtTheBuildLocksPlaceIsNotFollowed) {
    const fs::path target = dir.path() / "Documents";
    makeFolder(target, 0755);
    writeFile(target / "a.txt", "mine");
    makeFolder(cache, 0700);
    // The link leads to a file that does not exist. Opening the lock through it with creation
    // allowed would make `build.lock` in the user's folder, and the tree would show it.
    fs::create_symlink(target / "build.lock", cache / "build.lock");
    const std::map<std::string, std::string> before = tree(target);
    EXPECT_EQ(build(), BuildOutcome::Failed);
    EXPECT_EQ(tree(target), before);
    EXPECT_TRUE(fs::is_symlink(cache / "build.lock"));
}

// ---- Only the user's own index is read

TEST_F(IndexCacheTest, AnIndexFolderOrShardOfAnotherUserOrWritableByOthersIsNeverRead) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const auto owner = [](const fs::path& path) {
        ASSERT_EQ(::chown(path.c_str(), kAnotherUser, kAnotherUser), 0);
    };
    const auto mode = [](const fs::path& path, mode_t m) {
        ASSERT_EQ(::chmod(path.c_str(), m), 0);
    };
    // The modes add a single write bit to the owner's own: 0702 and 0602 for others, 0720 and 0620
    // for the group. The shard cases are spread over shards 0, 1 and 2, so a check of the first
    // shard alone would not pass.
    const std::vector<Case> cases{
        {"the folder of another user", [&] { owner(folder()); }},
        {"the folder writable by others", [&] { mode(folder(), 0702); }},
        {"the folder writable by its group", [&] { mode(folder(), 0720); }},
        {"the first shard of another user", [&] { owner(shardFile(folder(), 0)); }},
        {"a later shard of another user", [&] { owner(shardFile(folder(), 2)); }},
        {"a shard writable by others", [&] { mode(shardFile(folder(), 1), 0602); }},
        {"a shard writable by its group", [&] { mode(shardFile(folder(), 2), 0620); }},
    };
    buildEmptiedIndex();
    const fs::path saved = dir.path() / "saved";
    // A plain copy takes the files directly inside and no subfolders, which is enough for an index
    // folder.
    fs::copy(folder(), saved);
    for (const Case& c : cases) {
        // A fresh copy made by the test's own user undoes the previous case's owner or mode.
        fs::remove_all(folder());
        fs::copy(saved, folder());
        // Shows that the copy is believed and its shards are open before the change, so the
        // refusal that follows is due to the change alone.
        ASSERT_EQ(fetch().answer, IndexAnswer::Page);
        c.change();
        const Fetched found = fetch();
        EXPECT_EQ(found.answer, IndexAnswer::Unreadable) << c.what;
        EXPECT_EQ(names(found.rows), kFound) << c.what << ": the scan's page";
    }
}

TEST_F(IndexCacheTest, AnIndexOfAnotherUserIsNeitherCurrentNorReplaced) {
    buildEmptiedIndex();
    // Establishes that the index would count as current, so the change of owner below is the only
    // reason for the failures.
    ASSERT_EQ(build(), BuildOutcome::Current);
    ASSERT_EQ(::chown(folder().c_str(), kAnotherUser, kAnotherUser), 0);
    const std::map<std::string, std::string> before = tree(cache);
    std::vector<std::pair<diagnostics::Level, std::string>> lines;
    {
        const diagnostics::ScopedLogSink sink(
            [&](diagnostics::Topic, diagnostics::Level level, std::string_view line) {
                lines.emplace_back(level, line);
            });
        EXPECT_EQ(build(), BuildOutcome::Failed) << "its place holds what is not the program's";
        // A second build meets the same obstacle and must add no second line.
        EXPECT_EQ(build(), BuildOutcome::Failed);
    }
    EXPECT_EQ(tree(cache), before) << "no build was written";
    EXPECT_TRUE(warningsIn(lines).empty()) << "refused before a build, said once at debug level";
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(names(fetch().rows), kFound);
}

// An index of an earlier format sits where that format named it, with no
// mark and no manifest: the program cannot tell it from a folder of the
// user's, so it leaves it, and the new index goes beside it.
TEST_F(IndexCacheTest, AnIndexOfTheFirstVersionsIsLeftAndOneOfAnEarlierFormatRemoved) {
    const std::optional<FileStamp> stamp = stampOfName(file.string());
    ASSERT_TRUE(stamp);
    std::ostringstream name;
    // The format stays hexadecimal for both numbers: device 2049 and inode 42 give "801-2a".
    name << std::hex << stamp->device << "-" << stamp->inode;
    makeFolder(cache / name.str(), 0700);
    writeFile(cache / name.str() / "shard-0.db", "an index of before", 0600);
    // makeFolder created the cache on the way with the umask's mode, which might let the group
    // write and so get the cache refused.
    ASSERT_EQ(::chmod(cache.c_str(), 0700), 0);
    const std::map<std::string, std::string> before = tree(cache / name.str());
    ASSERT_EQ(build(), BuildOutcome::Built);
    EXPECT_EQ(fetch().answer, IndexAnswer::Page);
    // An index of format 1 of this very file, its files of the same names
    // and its mark, as that version wrote it.
    const fs::path earlier = cache / ("v1-" + name.str());
    // Copies the mark along with the other files, which is what lets the tidy-up recognise this
    // folder as the program's, unlike the unmarked one above.
    fs::copy(folder(), earlier);
    tidyCache(cache);
    EXPECT_TRUE(fs::exists(folder()));
    EXPECT_EQ(tree(cache / name.str()), before) << "unmarked: not the program's to remove";
    EXPECT_NE(folder().filename().string(), name.str());
    EXPECT_FALSE(fs::exists(earlier)) << "the program's own, read by no search of this version";
}

TEST_F(IndexCacheTest, ABuildIsNeverPublishedOverWhatIsNotTheProgramsIndex) {
    const std::optional<CacheFolder> opened = CacheFolder::open(cache, CacheFolder::Missing::Make);
    ASSERT_TRUE(opened);
    const fs::path place = cache / "v2-7f-99";
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"a folder of the user's",
         [&] {
             makeFolder(place, 0755);
             writeFile(place / "a.txt", "mine");
         }},
        {"a link", [&] { fs::create_symlink(dir.path(), place); }},
    };
    for (const auto& [what, make] : cases) {
        fs::remove_all(place);
        {
            // Lives to the end of the inner block, so the list of entries below is taken after its
            // destructor has run.
            TemporaryFolder temporary(*opened, place);
            writeFile(temporary.makeFile("shard-0.db"), "", 0600);
            // Puts the obstacle in place after the build's folder exists, so it is publish()
            // itself that must notice it.
            make();
            const std::map<std::string, std::string> before = tree(cache);
            EXPECT_THROW(temporary.publish(place), Error) << what;
            // The failed publish changes nothing by itself; the build's own folder is still there
            // and goes only with `temporary`.
            EXPECT_EQ(tree(cache), before) << what;
        }
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(cache)) {
            left.push_back(entry.path().filename().string());
        }
        // No build.lock is listed, because this test works with the temporary folder directly and
        // takes no lock.
        EXPECT_EQ(left, std::vector<std::string>{"v2-7f-99"})
            << what << ": the build's folder gone";
    }
}

// ---- A cache folder that is not the program's

TEST_F(IndexCacheTest, ACacheFolderThatIsNotTheProgramsIsNotUsedAndSaidOnce) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"of another user",
         [&] { ASSERT_EQ(::chown(cache.c_str(), kAnotherUser, kAnotherUser), 0); },
         "is owned by another user"},
        {"writable by others", [&] { ASSERT_EQ(::chmod(cache.c_str(), 0703), 0); },
         "is writable by others"},
        {"writable by its group", [&] { ASSERT_EQ(::chmod(cache.c_str(), 0730), 0); },
         "is writable by its group"},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache);
        // The index is built while the cache is still acceptable, and only then is the cache
        // changed, so a window with open shards has to notice it.
        buildEmptiedIndex();
        c.change();
        const std::map<std::string, std::string> before = tree(cache);
        std::vector<std::pair<diagnostics::Level, std::string>> lines;
        {
            const diagnostics::ScopedLogSink sink(
                [&](diagnostics::Topic, diagnostics::Level level, std::string_view line) {
                    lines.emplace_back(level, line);
                });
            // Three searches, a build and a tidy-up all refuse the cache, yet the user may get
            // just one warning.
            for (int search = 0; search < 3; ++search) {
                const Fetched found = fetch();
                EXPECT_EQ(found.answer, IndexAnswer::Unreadable) << c.what;
                EXPECT_EQ(names(found.rows), kFound) << c.what;
            }
            EXPECT_EQ(build(), BuildOutcome::Failed) << c.what;
            tidyCache(cache);
        }
        // Each case expects its own reason for the same path, so a warning given in an earlier
        // case must not silence this one.
        EXPECT_EQ(warningsIn(lines),
                  std::vector<std::string>{"side index off: " + cache.string() + " " + c.reason})
            << c.what;
        EXPECT_EQ(tree(cache), before) << c.what;
    }
}

TEST_F(IndexCacheTest, TheFolderHoldingTheCacheMustKeepItTheUsers) {
    const fs::path home = cache.parent_path();
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        BuildOutcome outcome;
    };
    // Whoever can write to the parent can rename the cache away and put another in its place. The
    // sticky bit of 01777 prevents that for entries of other owners, which is why that case builds
    // and 0777 does not. Owner 0 is the user running the tests.
    const std::vector<Case> cases{
        {"the user's own", 0755, 0, BuildOutcome::Built},
        {"writable by all but sticky, as /tmp", 01777, 0, BuildOutcome::Built},
        {"writable by all", 0777, 0, BuildOutcome::Failed},
        {"writable by its group", 0775, 0, BuildOutcome::Failed},
        {"of another user", 0755, kAnotherUser, BuildOutcome::Failed},
    };
    for (const Case& c : cases) {
        fs::remove_all(home);
        // Makes the parent only, with a mode the umask cannot reduce. The cache is missing, so the
        // build must decide on the parent before it creates anything.
        makeFolder(home, c.mode);
        ASSERT_EQ(::chown(home.c_str(), c.owner, c.owner), 0);
        std::vector<std::string> warnings;
        {
            const diagnostics::ScopedLogSink sink(
                [&](diagnostics::Topic, diagnostics::Level level, std::string_view line) {
                    if (level == diagnostics::Level::Warning) {
                        warnings.emplace_back(line);
                    }
                });
            EXPECT_EQ(build(), c.outcome) << c.what;
        }
        // A refused parent must not even get an empty cache folder, and the refusal must be a
        // single warning; a successful build gives none.
        EXPECT_EQ(fs::exists(cache), c.outcome == BuildOutcome::Built) << c.what;
        EXPECT_EQ(warnings.size(), c.outcome == BuildOutcome::Built ? 0u : 1u) << c.what;
    }
}

} // namespace
} // namespace kalivor::search::index
