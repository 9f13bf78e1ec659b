// Each Save handed at once to a watch helper of its own: removal once the
// viewer is done, at the bound for a file never opened, whatever becomes of
// the window; kept until the window's end when no helper takes it. Real
// viewers stand in as shell scripts.
#include "platform/export_handoffs.h"
#include "platform/leftover_exports.h"

#include "support/slow_viewer.h"
#include "test_support.h"

#include "diagnostics/log.h"
#include "errors/errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace kalivor::platform {
namespace {

using namespace testing;
using fixtures::SlowViewer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHelper = KALIVOR_TEST_WATCH_HELPER;
// Short times, so that the suite stays fast: a file read goes 300 ms after
// its close.
const RemovalTimes kQuickRead{300ms, 60s};

// Records the file it is given; reads it at once, never, or cannot start.
class FakeViewer : public TextViewer {
public:
    enum class Behaviour { ReadsAtOnce, NeverReads, CannotStart };
    explicit FakeViewer(Behaviour behaviour) : m_behaviour(behaviour) {}

    void show(const std::string& path) override {
        m_shown.push_back(path);
        if (m_behaviour == Behaviour::CannotStart) {
            throw Error("the viewer cannot start");
        }
        if (m_behaviour == Behaviour::ReadsAtOnce) {
            m_read.push_back(readFile(path));
        }
    }

    std::vector<std::string> m_shown;
    std::vector<std::string> m_read;

private:
    Behaviour m_behaviour;
};

// The command line of the process at /proc/PID: "" once it has ended, as
// other tests' processes do at any moment while the list is read.
std::string commandLineOf(const fs::path& process) {
    try {
        return readFile(process / "cmdline");
    } catch (const std::exception&) {
        return {};
    }
}

// The watch helpers running on exports under `directory`, known by their
// executable.
std::vector<pid_t> helpersWatching(const fs::path& directory) {
    std::vector<pid_t> found;
    const fs::path helper = fs::canonical(kHelper);
    const std::string real = fs::canonical(directory).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != helper) {
            continue;
        }
        if (commandLineOf(entry.path()).find(real) != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

using ExportHandoffsTest = OwnTmpdirTest;

TEST_F(ExportHandoffsTest, EachSaveIsWatchedByAHelperOfItsOwnAndRemovedOnceRead) {
    FakeViewer viewer(FakeViewer::Behaviour::ReadsAtOnce);
    ExportHandoffs handoffs(viewer, kQuickRead, kHelper);
    handoffs.show("first");
    handoffs.show("second");

    ASSERT_EQ(viewer.m_shown.size(), 2u);
    EXPECT_NE(viewer.m_shown[0], viewer.m_shown[1]);
    EXPECT_EQ(viewer.m_read, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(handoffs.keptCount(), 0u) << "the window keeps nothing";
    EXPECT_EQ(helpersWatching(tmpdir()).size(), 2u);
    EXPECT_TRUE(fs::exists(viewer.m_shown[0])) << "the quiet period after the read";

    EXPECT_TRUE(eventually([&] { return tmpdirEmpty(); }, 10s));
    EXPECT_TRUE(eventually([&] { return helpersWatching(tmpdir()).empty(); }, 5s));
}

TEST_F(ExportHandoffsTest, AFileNeverReadIsRemovedAtTheBoundAndNotBefore) {
    FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
    const auto start = std::chrono::steady_clock::now();
    ExportHandoffs handoffs(viewer, {10s, 1500ms}, kHelper);
    handoffs.show("bytes");
    EXPECT_EQ(entriesOf(tmpdir()).size(), 1u);
    EXPECT_TRUE(eventually([&] { return tmpdirEmpty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms) << "not before the bound";
}

// A viewer that reads the file, then leaves a backup file, a backup folder
// with a file in it and links to a folder outside in the export's directory.
class BackupMakingViewer : public TextViewer {
public:
    explicit BackupMakingViewer(fs::path outside) : m_outside(std::move(outside)) {}
    void show(const std::string& path) override {
        m_read = readFile(path);
        const fs::path directory = fs::path(path).parent_path();
        writeFile(directory / "export.txt~", "a backup");
        fs::create_directories(directory / ".backups" / "2026");
        writeFile(directory / ".backups" / "2026" / "export.txt", "an older backup");
        fs::create_directory_symlink(m_outside, directory / "documents");
        fs::create_symlink(m_outside / "letter.txt", directory / ".backups" / "letter");
    }
    std::string m_read;

private:
    fs::path m_outside;
};

TEST_F(ExportHandoffsTest, WhatTheViewerAddedGoesWithTheExportAndNoLinkIsFollowed) {
    TemporaryDirectory outside; // inside tmpdir(): the one entry that stays
    writeFile(outside.path() / "letter.txt", "a user's letter");
    BackupMakingViewer viewer(outside.path());
    ExportHandoffs handoffs(viewer, kQuickRead, kHelper);
    handoffs.show("bytes");
    EXPECT_EQ(viewer.m_read, "bytes");
    EXPECT_EQ(entriesOf(tmpdir()).size(), 2u);

    EXPECT_TRUE(eventually([&] { return helpersWatching(tmpdir()).empty(); }, 10s));
    EXPECT_EQ(entriesOf(tmpdir()), std::vector<fs::path>{outside.path()}) << "nothing of the Save";
    EXPECT_EQ(entriesOf(outside.path()), std::vector<fs::path>{outside.path() / "letter.txt"});
    EXPECT_EQ(readFile(outside.path() / "letter.txt"), "a user's letter");
}

// The window ends right after Save, with a viewer that needs a second to
// start: the viewer still gets the file, and afterwards neither the file nor
// its directory remains. The helper keeps none of this process's descriptors.
TEST_F(ExportHandoffsTest, TheWindowsEndAtOnceAfterSaveChangesNothingForTheViewer) {
    const fs::path copies = tmpdir() / "viewer";
    fs::create_directory(copies);
    SlowViewer viewer(copies / "copy.txt");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0); // inherited by every child, as the display connection is
    {
        ExportHandoffs handoffs(viewer, kQuickRead, kHelper);
        handoffs.show("the rows");
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(entriesOf(tmpdir()).size(), 2u) << "the export's directory waits for the viewer";

    // The helper holds no copy of the pipe: it has ended once the viewer's
    // shell, which holds one, is gone.
    EXPECT_EQ(viewer.waitForTheLast(), 0) << "the viewer found the file";
    pollfd end{pipeFds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 500), 1);
    char byte = 0;
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
    ::close(pipeFds[0]);

    EXPECT_EQ(readFile(copies / "copy.txt"), "the rows");
    EXPECT_TRUE(
        eventually([&] { return entriesOf(tmpdir()) == std::vector<fs::path>{copies}; }, 5s));
}

// No helper is started for a file no viewer will read: it goes at once.
TEST_F(ExportHandoffsTest, AViewerThatCannotStartRaisesItsErrorAndLeavesNothing) {
    FakeViewer viewer(FakeViewer::Behaviour::CannotStart);
    ExportHandoffs handoffs(viewer, {}, kHelper);
    try {
        handoffs.show("bytes");
        ADD_FAILURE() << "no error raised";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "the viewer cannot start");
    }
    EXPECT_EQ(viewer.m_shown.size(), 1u);
    EXPECT_EQ(handoffs.keptCount(), 0u);
    EXPECT_TRUE(tmpdirEmpty());
    EXPECT_TRUE(helpersWatching(tmpdir()).empty());
}

TEST_F(ExportHandoffsTest, AFailedWriteRaisesTheErrorAndShowsNothing) {
    FakeViewer viewer(FakeViewer::Behaviour::ReadsAtOnce);
    ExportHandoffs handoffs(viewer, {}, kHelper);
    const ScopedEnvironment missing("TMPDIR", (tmpdir() / "missing").string());
    try {
        handoffs.show("bytes");
        FAIL() << "no error raised";
    } catch (const InOutError& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Invalid filename");
    }
    EXPECT_TRUE(viewer.m_shown.empty());
    EXPECT_EQ(handoffs.keptCount(), 0u);
}

// No helper takes the files (none found, one that cannot be run, one that
// starts and refuses): the viewer still gets them, and they go at the
// window's end.
TEST_F(ExportHandoffsTest, WithoutAHelperThatTakesThemTheFilesStayUntilTheWindowsEnd) {
    const fs::path notExecutable = tmpdir() / "not-executable";
    writeFile(notExecutable, "#!/bin/sh\n");
    std::vector<std::string> lines;
    const diagnostics::ScopedLogSink sink(
        [&lines](diagnostics::Topic topic, diagnostics::Level level, std::string_view line) {
            if (topic == diagnostics::Topic::Export && level == diagnostics::Level::Debug) {
                lines.emplace_back(line);
            }
        });
    for (const std::string& helper : {std::string(), (tmpdir() / "missing").string(),
                                      notExecutable.string(), std::string("/bin/false")}) {
        FakeViewer viewer(FakeViewer::Behaviour::ReadsAtOnce);
        lines.clear();
        {
            ExportHandoffs handoffs(viewer, kQuickRead, helper);
            handoffs.show("one");
            handoffs.show("two");
            EXPECT_EQ(handoffs.keptCount(), 2u) << helper;
            ASSERT_EQ(lines.size(), 2u) << helper;
            EXPECT_EQ(lines[0], "no watch helper took " + viewer.m_shown[0] + " (helper \"" +
                                    helper + "\"): kept until the window ends");
            EXPECT_EQ(viewer.m_read, (std::vector<std::string>{"one", "two"})) << helper;
            std::this_thread::sleep_for(kQuickRead.quietPeriod + 200ms);
            EXPECT_EQ(entriesOf(tmpdir()).size(), 3u) << helper << ": no watch removes them";
        }
        EXPECT_EQ(entriesOf(tmpdir()), std::vector<fs::path>{notExecutable}) << helper;
    }
}

// The watch of one Save killed (kill -9): what it leaves, the next start
// removes; another Save's, whose watch lives, and whatever only looks like
// the program's stays as it is.
TEST_F(ExportHandoffsTest, WhatAKilledWatchLeftTheNextStartRemovesAndNothingElse) {
    FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
    ExportHandoffs handoffs(viewer, {60s, 60s}, kHelper);
    handoffs.show("left");
    handoffs.show("watched");
    ASSERT_EQ(viewer.m_shown.size(), 2u);
    const fs::path killed = fs::path(viewer.m_shown[0]).parent_path();
    const fs::path watched = fs::path(viewer.m_shown[1]).parent_path();
    // The watch of a Save, known by the directory on its command line.
    const auto watchOf = [&](const fs::path& directory) {
        for (const pid_t helper : helpersWatching(tmpdir())) {
            const fs::path process = "/proc/" + std::to_string(helper);
            if (commandLineOf(process).find(directory.string() + '\0') != std::string::npos) {
                return helper;
            }
        }
        return pid_t{0};
    };
    const pid_t helper = watchOf(killed);
    ASSERT_GT(helper, 0);
    ASSERT_NE(watchOf(watched), 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return watchOf(killed) == 0; }, 10s));

    // Look-alikes: a link of the pattern to a folder with an export, one
    // open to the group, one holding no export, and one of another user's.
    TemporaryDirectory outside;
    writeFile(outside.path() / "export.txt", "a user's file");
    fs::create_directory_symlink(outside.path(), tmpdir() / "kalivor-LINKED");
    const auto lookAlike = [&](const char* name, fs::perms perms, bool withExport) {
        const fs::path folder = tmpdir() / name;
        fs::create_directory(folder);
        if (withExport) {
            writeFile(folder / "export.txt", "kept");
        }
        fs::permissions(folder, perms);
        return folder;
    };
    lookAlike("kalivor-SHARED", fs::perms::owner_all | fs::perms::group_read, true);
    lookAlike("kalivor-EMPTY0", fs::perms::owner_all, false);
    const fs::path foreign = lookAlike("kalivor-OTHERS", fs::perms::owner_all, true);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    }
    std::vector<fs::path> before = entriesOf(tmpdir());
    std::sort(before.begin(), before.end());

    EXPECT_EQ(removeLeftoverExports(tmpdir().string()), std::vector<std::string>{killed.string()});
    std::vector<fs::path> after = entriesOf(tmpdir());
    std::sort(after.begin(), after.end());
    std::erase(before, killed);
    EXPECT_EQ(after, before) << "only the killed watch's export went";
    EXPECT_EQ(readFile(watched / "export.txt"), "watched");
    EXPECT_EQ(readFile(outside.path() / "export.txt"), "a user's file");
    if (!root) {
        EXPECT_TRUE(removeLeftoverExports(tmpdir().string()).empty()) << "the same once more";
        return;
    }
    // Owned by this user, the look-alike of another user's would have gone.
    EXPECT_EQ(::chown(foreign.c_str(), 0, 0), 0);
    EXPECT_EQ(removeLeftoverExports(tmpdir().string()), std::vector<std::string>{foreign.string()});
    if (const pid_t live = watchOf(watched); live > 0) {
        ::kill(live, SIGTERM);
    }
}

// The sanitizers' own checks need descriptors (a pipe to probe memory),
// which a limit set to the program's need leaves none of.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The lowest limit of descriptors under which exactly `free` numbers are
// still to be had, given those open in this process now.
rlim_t limitLeaving(int free) {
    std::set<int> open;
    DIR* listing = ::opendir("/proc/self/fd");
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
        if (entry->d_name[0] != '.') {
            open.insert(std::atoi(entry->d_name));
        }
    }
    if (listing != nullptr) {
        open.erase(::dirfd(listing)); // closed again below
        ::closedir(listing);
    }
    int number = 0;
    for (int found = 0; found < free; ++number) {
        if (!open.contains(number)) {
            ++found;
        }
    }
    return static_cast<rlim_t>(number);
}

// 0 when Save, with one descriptor fewer than it needs left, raises the
// system's reason and leaves nothing in `tmpdir`.
int saveWithTooFewDescriptors(const fs::path& tmpdir) {
    FakeViewer viewer(FakeViewer::Behaviour::ReadsAtOnce);
    ExportHandoffs handoffs(viewer, kQuickRead, kHelper);
    rlimit usual{};
    if (::getrlimit(RLIMIT_NOFILE, &usual) != 0) {
        return 10;
    }
    rlimit tight = usual;
    tight.rlim_cur = limitLeaving(ExportHandoffs::kDescriptorsNeeded - 1);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) {
        return 10;
    }
    std::string reason;
    int code = 0;
    try {
        handoffs.show("bytes");
    } catch (const InOutError& error) {
        // The checks below (and a sanitizer's) have descriptors again.
        ::setrlimit(RLIMIT_NOFILE, &usual);
        reason = error.what();
        code = error.code();
    }
    ::setrlimit(RLIMIT_NOFILE, &usual);
    if (reason != "Too many open files" || code != 4) {
        return 12;
    }
    return viewer.m_shown.empty() && fs::is_empty(tmpdir) ? 0 : 13;
}

TEST_F(ExportHandoffsTest, TooFewDescriptorsGiveTheSystemsReasonAndLeaveNothing) {
    EXPECT_EXIT(std::_Exit(saveWithTooFewDescriptors(tmpdir())), ::testing::ExitedWithCode(0), "");
}
#endif

// The session ends while the helper waits (SIGTERM, as at logout): it removes
// the file at once rather than leave it for good.
TEST_F(ExportHandoffsTest, TheHelperEndedFromOutsideRemovesTheFileAtOnce) {
    FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
    ExportHandoffs handoffs(viewer, {}, kHelper);
    handoffs.show("one");
    EXPECT_EQ(entriesOf(tmpdir()).size(), 1u);
    const std::vector<pid_t> helpers = helpersWatching(tmpdir());
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(::kill(helpers[0], SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return tmpdirEmpty(); }, 10s));
}

// A viewer as a shell script run with the export's path as $1 and a folder for
// what it read as $2; "set -e": any read or write that fails ends it with a
// code other than 0.
class ScriptViewer : public TextViewer {
public:
    ScriptViewer(const std::string& script, fs::path out)
        : m_script("set -e\n" + script), m_out(std::move(out)) {}
    ScriptViewer(const ScriptViewer&) = delete;
    ScriptViewer& operator=(const ScriptViewer&) = delete;
    ~ScriptViewer() override { exitCodes(); }

    void show(const std::string& path) override {
        const std::string out = m_out.string();
        const char* argv[] = {"sh",         "-c",        m_script.c_str(), "sh",
                              path.c_str(), out.c_str(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            throw Error("the script viewer cannot start");
        }
        m_pids.push_back(pid);
    }

    // Waits for every viewer started; their exit codes.
    std::vector<int> exitCodes() {
        std::vector<int> codes;
        for (const pid_t pid : std::exchange(m_pids, {})) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        return codes;
    }

private:
    std::string m_script;
    fs::path m_out;
    std::vector<pid_t> m_pids;
};

const std::string kRows = std::string("\xFF\xFE"
                                      "1\0,\0\"\0\r\0\n\0",
                                      12) +
                          std::string(5000, 'x');

// How a viewer behaves, and what it must have read each time (the name of
// its copy in $2 and the bytes).
struct ViewerStory {
    const char* name;
    const char* script;
    std::vector<std::pair<std::string, std::string>> reads;
};

// The quiet period is longer than every pause below, shorter than the time a
// viewer keeps the file open; the bound is shorter still, so that it shows
// it never ends a file that was opened.
const RemovalTimes kScriptTimes{1500ms, 1000ms};

const ViewerStory kStories[] = {
    {"PeekThenRead",
     R"(head -c 2 "$1" > "$2/peek"; sleep 0.3; cat "$1" > "$2/read")",
     {{"peek", kRows.substr(0, 2)}, {"read", kRows}}},
    {"ReadPauseReadAgain",
     R"(cat "$1" > "$2/first"; sleep 0.5; cat "$1" > "$2/again")",
     {{"first", kRows}, {"again", kRows}}},
    {"KeepsItOpenAWhile",
     R"(exec 3< "$1"; sleep 2.5; cat <&3 > "$2/held"; cat "$1" > "$2/by-name"; exec 3<&-)",
     {{"held", kRows}, {"by-name", kRows}}},
    {"NeverOpensIt", "exit 0", {}},
    {"WritesToIt",
     R"(cat "$1" > "$2/before"; printf ' edited' >> "$1"; sleep 0.3; cat "$1" > "$2/after")",
     {{"before", kRows}, {"after", kRows + " edited"}}},
    {"SavesUnderAnotherNameAndRenames",
     R"(cat "$1" > "$2/before"; { cat "$1"; printf ' saved'; } > "$1.new"; mv "$1.new" "$1";
        sleep 0.3; cat "$1" > "$2/after")",
     {{"before", kRows}, {"after", kRows + " saved"}}},
};

// Each story with the window going on after Save, and with the window ended
// right after it: the helper keeps the watch either way.
class ViewerStoryTest : public ExportHandoffsTest,
                        public ::testing::WithParamInterface<std::tuple<ViewerStory, bool>> {};

TEST_P(ViewerStoryTest, TheViewerGetsTheWholeFileEachTimeAndTheDirectoryGoesAfter) {
    const auto& [story, windowEnds] = GetParam();
    const fs::path out = tmpdir() / "viewer";
    fs::create_directory(out);
    ScriptViewer viewer(story.script, out);
    const auto start = std::chrono::steady_clock::now();
    const auto onlyTheViewersFolderLeft = [&] {
        return entriesOf(tmpdir()) == std::vector<fs::path>{out};
    };
    {
        ExportHandoffs handoffs(viewer, kScriptTimes, kHelper);
        handoffs.show(kRows);
        EXPECT_EQ(entriesOf(tmpdir()).size(), 2u);
        EXPECT_EQ(handoffs.keptCount(), 0u);
        if (!windowEnds) {
            EXPECT_TRUE(eventually(onlyTheViewersFolderLeft, 20s));
        }
    }
    EXPECT_EQ(viewer.exitCodes(), std::vector<int>{0}) << "a read or write failed";
    for (const auto& [name, bytes] : story.reads) {
        EXPECT_EQ(readFile(out / name), bytes) << name;
    }
    EXPECT_EQ(entriesOf(out).size(), story.reads.size());
    EXPECT_TRUE(eventually(onlyTheViewersFolderLeft, 20s));
    if (story.reads.empty()) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, kScriptTimes.unopenedBound)
            << "not before the bound";
    }
}

INSTANTIATE_TEST_SUITE_P(StandInViewers, ViewerStoryTest,
                         ::testing::Combine(::testing::ValuesIn(kStories), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ViewerStoryTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_WindowEndsAtOnce"
                                                             : "_WindowGoesOn");
                         });

// However $TMPDIR is spelled, a viewer that holds the file open past the
// quiet period still finds it when it opens it again by name: the helper's
// open-file check sees the viewer's descriptor.
TEST_F(ExportHandoffsTest, AFileHeldOpenStaysWhateverTheSpellingOfTmpdir) {
    const fs::path base = fs::canonical(tmpdir());
    const std::vector<Spelling> spellings = nonCanonicalSpellings(base);
    const fs::path out = base / "viewer";
    fs::create_directory(out);
    const ViewerStory& held = kStories[2];
    ASSERT_STREQ(held.name, "KeepsItOpenAWhile");
    for (const auto& [spelling, value] : spellings) {
        const ScopedEnvironment given("TMPDIR", value);
        ScriptViewer viewer(held.script, out);
        {
            ExportHandoffs handoffs(viewer, kScriptTimes, kHelper);
            handoffs.show(kRows);
        }
        EXPECT_EQ(viewer.exitCodes(), std::vector<int>{0}) << spelling << ": the file was gone";
        for (const auto& [name, bytes] : held.reads) {
            EXPECT_EQ(readFile(out / name), bytes) << spelling << ": " << name;
            fs::remove(out / name);
        }
        EXPECT_TRUE(eventually([&] { return entriesOf(base / "real").size() == 1u; }, 10s))
            << spelling << ": only sub/ is left";
    }
}

} // namespace
} // namespace kalivor::platform
