// The hand-offs on the event loop: removal on the viewer's read, after the
// time bound and at the end, without blocking.
#include "platform_qt/viewer_handoffs.h"

#include "support/slow_viewer.h"
#include "test_support.h"

#include "errors/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>

namespace kalivor::platform {
namespace {

using namespace testing;
using fixtures::SlowViewer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

class ViewerHandoffsTest : public ::testing::Test {
protected:
    ViewerHandoffsTest() : m_tmpdir("TMPDIR", m_base.path().string()) {}
    const fs::path& tmpdir() const { return m_base.path(); }
    bool tmpdirEmpty() const { return entriesOf(tmpdir()).empty(); }

private:
    TemporaryDirectory m_base;
    ScopedEnvironment m_tmpdir;
};

TEST_F(ViewerHandoffsTest, EachSaveIsRemovedOnceTheViewerHasReadIt) {
    FakeViewer viewer(FakeViewer::Behaviour::ReadsLater);
    ViewerHandoffs handoffs(viewer);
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
    ViewerHandoffs handoffs(viewer, 300ms);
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
        ViewerHandoffs handoffs(viewer);
        handoffs.show("one");
        handoffs.show("two");
        EXPECT_EQ(entriesOf(tmpdir()).size(), 2u);
    }
    EXPECT_TRUE(tmpdirEmpty());
}

// Exit right after Save: the viewer still gets the file, and afterwards
// neither the file nor its directory remains.
TEST_F(ViewerHandoffsTest, AtTheEndAnUnreadFileWaitsForTheViewerInADetachedProcess) {
    const fs::path copies = tmpdir() / "viewer";
    fs::create_directory(copies);
    SlowViewer viewer(copies / "copy.txt");
    int pipeFds[2];
    {
        ViewerHandoffs handoffs(viewer);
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
        ViewerHandoffs handoffs(viewer, 1500ms);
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
    ViewerHandoffs handoffs(viewer);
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
    ViewerHandoffs handoffs(viewer);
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

} // namespace
} // namespace kalivor::platform

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
