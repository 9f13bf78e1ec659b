// The hand-offs on the event loop and, after the end, in the helper: removal
// once the viewer is done, at the bound for a file never opened, at the end
// when no helper takes the files; real viewers stand in as shell scripts.
#include "platform_qt/viewer_handoffs.h"

#include "support/slow_viewer.h"
#include "test_support.h"

#include "errors/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace kalivor::platform {
namespace {

using namespace testing;
using fixtures::SlowViewer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHelper = KALIVOR_TEST_WATCH_HELPER;
// Short times, so that the suite stays fast: a viewer read in the window
// goes 300 ms after its close.
const RemovalTimes kQuickRead{300ms, 60s};

// Stands in for the user's viewer: records the file and reads it a little
// later from the event loop, as a started program would; or never reads it,
// or cannot start.
class FakeViewer : public TextViewer {
public:
    enum class Behaviour { ReadsLater, NeverReads, CannotStart };
    explicit FakeViewer(Behaviour behaviour) : m_behaviour(behaviour) {}

    void show(const std::string& path) override {
        m_shown.push_back(path);
        if (m_behaviour == Behaviour::CannotStart) {
            throw Error("the viewer cannot start");
        }
        if (m_behaviour == Behaviour::ReadsLater) {
            QTimer::singleShot(20ms, [this, path] { m_read.push_back(readFile(path)); });
        }
    }

    std::vector<std::string> m_shown;
    std::vector<std::string> m_read;

private:
    Behaviour m_behaviour;
};

// Runs the event loop and ends it at once, as the program's end does.
void endEventLoop() {
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

template <typename Condition> bool processEventsUntil(Condition condition) {
    const QDeadlineTimer deadline(10s);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return condition();
}

using ViewerHandoffsTest = OwnTmpdirTest;

TEST_F(ViewerHandoffsTest, EachSaveIsRemovedOnceTheViewerHasReadIt) {
    FakeViewer viewer(FakeViewer::Behaviour::ReadsLater);
    ViewerHandoffs handoffs(viewer, kQuickRead, kHelper);
    handoffs.show("first");
    handoffs.show("second");

    ASSERT_EQ(viewer.m_shown.size(), 2u);
    EXPECT_NE(viewer.m_shown[0], viewer.m_shown[1]);
    EXPECT_EQ(handoffs.pendingCount(), 2u) << "the files wait for the viewer's read";
    EXPECT_TRUE(fs::exists(viewer.m_shown[0]));

    EXPECT_TRUE(processEventsUntil([&] { return handoffs.pendingCount() == 0; }));
    EXPECT_EQ(viewer.m_read, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(tmpdirEmpty());
}

TEST_F(ViewerHandoffsTest, AFileNeverReadIsRemovedAfterTheBound) {
    FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
    ViewerHandoffs handoffs(viewer, {10s, 300ms}, kHelper);
    handoffs.show("bytes");
    QCoreApplication::processEvents();
    EXPECT_EQ(handoffs.pendingCount(), 1u);
    EXPECT_FALSE(tmpdirEmpty());

    EXPECT_TRUE(processEventsUntil([&] { return handoffs.pendingCount() == 0; }));
    EXPECT_TRUE(tmpdirEmpty());
}

TEST_F(ViewerHandoffsTest, TheEndRemovesWhatStillWaits) {
    FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
    {
        ViewerHandoffs handoffs(viewer, {}, kHelper);
        handoffs.show("one");
        handoffs.show("two");
        EXPECT_EQ(entriesOf(tmpdir()).size(), 2u);
    }
    EXPECT_TRUE(tmpdirEmpty());
}

// Exit right after Save: the viewer still gets the file, and afterwards
// neither the file nor its directory remains. The helper keeps none of this
// process's descriptors.
TEST_F(ViewerHandoffsTest, AtTheEndAnUnreadFileWaitsForTheViewerInADetachedProcess) {
    const fs::path copies = tmpdir() / "viewer";
    fs::create_directory(copies);
    SlowViewer viewer(copies / "copy.txt");
    int pipeFds[2];
    {
        ViewerHandoffs handoffs(viewer, kQuickRead, kHelper);
        handoffs.show("the rows");
        // Inherited by every child from now on, as the display connection is.
        ASSERT_EQ(::pipe(pipeFds), 0);
        endEventLoop();
        EXPECT_EQ(handoffs.pendingCount(), 0u);
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(entriesOf(tmpdir()).size(), 2u) << "the export's directory waits for the viewer";

    // The watch keeps none of the program's descriptors: the pipe has ended.
    pollfd end{pipeFds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 500), 1);
    char byte = 0;
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
    ::close(pipeFds[0]);

    EXPECT_EQ(viewer.waitForTheLast(), 0) << "the viewer found the file";
    EXPECT_EQ(readFile(copies / "copy.txt"), "the rows");
    EXPECT_TRUE(
        eventually([&] { return entriesOf(tmpdir()) == std::vector<fs::path>{copies}; }, 5s));
}

TEST_F(ViewerHandoffsTest, AtTheEndAFileNeverReadStillGoesAtTheBound) {
    FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
    const auto start = std::chrono::steady_clock::now();
    {
        ViewerHandoffs handoffs(viewer, {10s, 1500ms}, kHelper);
        handoffs.show("one");
        handoffs.show("two");
        endEventLoop();
    }
    EXPECT_EQ(entriesOf(tmpdir()).size(), 2u);
    EXPECT_TRUE(eventually([&] { return tmpdirEmpty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms) << "not before the bound";
}

TEST_F(ViewerHandoffsTest, AViewerThatCannotStartRaisesItsErrorAndLeavesNothingWaiting) {
    FakeViewer viewer(FakeViewer::Behaviour::CannotStart);
    ViewerHandoffs handoffs(viewer, {}, kHelper);
    try {
        handoffs.show("bytes");
        ADD_FAILURE() << "no error raised";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "the viewer cannot start");
    }
    EXPECT_EQ(viewer.m_shown.size(), 1u);
    EXPECT_EQ(handoffs.pendingCount(), 0u);
    EXPECT_TRUE(tmpdirEmpty());
}

TEST_F(ViewerHandoffsTest, AFailedWriteRaisesTheErrorAndShowsNothing) {
    FakeViewer viewer(FakeViewer::Behaviour::ReadsLater);
    ViewerHandoffs handoffs(viewer, {}, kHelper);
    const ScopedEnvironment missing("TMPDIR", (tmpdir() / "missing").string());
    try {
        handoffs.show("bytes");
        FAIL() << "no error raised";
    } catch (const InOutError& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "Invalid filename");
    }
    EXPECT_TRUE(viewer.m_shown.empty());
    EXPECT_EQ(handoffs.pendingCount(), 0u);
}

// The files go at once at the end when no helper takes them: none found, one
// that cannot be run, one that starts and refuses.
TEST_F(ViewerHandoffsTest, AtTheEndWithoutAHelperThatTakesThemTheFilesGoAtOnce) {
    const fs::path notExecutable = tmpdir() / "not-executable";
    writeFile(notExecutable, "#!/bin/sh\n");
    for (const std::string& helper : {std::string(), (tmpdir() / "missing").string(),
                                      notExecutable.string(), std::string("/bin/false")}) {
        FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
        {
            ViewerHandoffs handoffs(viewer, {}, helper);
            handoffs.show("one");
            handoffs.show("two");
            endEventLoop();
            EXPECT_EQ(handoffs.pendingCount(), 0u) << helper;
        }
        EXPECT_EQ(entriesOf(tmpdir()), std::vector<fs::path>{notExecutable}) << helper;
    }
}

// The watch helpers running on exports under `directory`, known by their
// executable.
std::vector<pid_t> helpersWatching(const fs::path& directory) {
    std::vector<pid_t> found;
    const fs::path helper = fs::canonical(kHelper);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != helper) {
            continue;
        }
        if (readFile(entry.path() / "cmdline").find(directory.string() + "/") !=
            std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// The session ends while the helper waits (SIGTERM, as at logout): it removes
// the files at once rather than leave them for good.
TEST_F(ViewerHandoffsTest, TheHelperEndedFromOutsideRemovesTheFilesAtOnce) {
    FakeViewer viewer(FakeViewer::Behaviour::NeverReads);
    {
        ViewerHandoffs handoffs(viewer, {}, kHelper);
        handoffs.show("one");
        handoffs.show("two");
        endEventLoop();
    }
    EXPECT_EQ(entriesOf(tmpdir()).size(), 2u);
    const std::vector<pid_t> helpers = helpersWatching(tmpdir());
    ASSERT_EQ(helpers.size(), 1u) << "one helper keeps both";
    ASSERT_EQ(::kill(helpers[0], SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return tmpdirEmpty(); }, 10s));
}

// A viewer as a shell script run with the export's path as $1 and a folder for
// what it read as $2; "set -e": any read or write that fails ends it with a
// code other than 0.
class ScriptViewer : public TextViewer {
public:
    ScriptViewer(std::string script, fs::path out)
        : m_script("set -e\n" + std::move(script)), m_out(std::move(out)) {}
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

// Each story with the watch in the window, and with the window ended at once
// after Save so that the helper keeps the watch.
class ViewerStoryTest : public ViewerHandoffsTest,
                        public ::testing::WithParamInterface<std::tuple<ViewerStory, bool>> {};

TEST_P(ViewerStoryTest, TheViewerGetsTheWholeFileEachTimeAndTheDirectoryGoesAfter) {
    const auto& [story, afterExit] = GetParam();
    const fs::path out = tmpdir() / "viewer";
    fs::create_directory(out);
    ScriptViewer viewer(story.script, out);
    const auto start = std::chrono::steady_clock::now();
    {
        ViewerHandoffs handoffs(viewer, kScriptTimes, kHelper);
        handoffs.show(kRows);
        EXPECT_EQ(entriesOf(tmpdir()).size(), 2u);
        if (afterExit) {
            endEventLoop();
        } else {
            EXPECT_TRUE(processEventsUntil([&] { return handoffs.pendingCount() == 0; }));
        }
        EXPECT_EQ(handoffs.pendingCount(), 0u);
    }
    EXPECT_EQ(viewer.exitCodes(), std::vector<int>{0}) << "a read or write failed";
    for (const auto& [name, bytes] : story.reads) {
        EXPECT_EQ(readFile(out / name), bytes) << name;
    }
    EXPECT_EQ(entriesOf(out).size(), story.reads.size());
    EXPECT_TRUE(eventually([&] { return entriesOf(tmpdir()) == std::vector<fs::path>{out}; }, 20s));
    if (story.reads.empty()) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, kScriptTimes.unopenedBound)
            << "not before the bound";
    }
}

INSTANTIATE_TEST_SUITE_P(StandInViewers, ViewerStoryTest,
                         ::testing::Combine(::testing::ValuesIn(kStories), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ViewerStoryTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_AfterExit" : "_InTheWindow");
                         });

} // namespace
} // namespace kalivor::platform

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
