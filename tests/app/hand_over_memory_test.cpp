// Memory running out in the window, under the program's application object.
//
// The hand-over of a page: every allocation of the program's part of it
// fails in turn, from the page's return on the worker's thread (the page's
// texts, the post to the window) until the window's thread takes it. Each
// run shows the page or the box with the engine's out-of-memory message, the
// window goes on, and the sweep gives the same sequence every time: only the
// worker's thread is counted, never the toolkit's drawing or events.
//
// The toolkit's own code: an allocation refused inside a paint event ends the
// program at once with the journal's line and its exit code.
#include "app/application.h"
#include "app/error_box.h"
#include "diagnostics/out_of_memory_end.h"
#include "search/page/page_fetch.h"
#include "support/failing_allocations.h"
#include "window_fixture.h"

#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

using namespace kalivor::ui::testing;
using kalivor::fixtures::CountedThreads;
using kalivor::fixtures::FailingAllocation;

namespace {

constexpr char kPaintFailureArgument[] = "--fail-an-allocation-in-a-paint-event";
constexpr char kLoopWentOn[] = "the event loop went on";

// The failure armed for the run going, on its worker's thread.
std::optional<FailingAllocation> g_failing;

// Records the last box without allocating.
class UnallocatedBox : public kalivor::app::ErrorBox {
public:
    std::array<char, 128> last{};
    int count = 0;
    void show(const QString&, const QString& text) override {
        const QByteArray bytes = text.toUtf8();
        std::strncpy(last.data(), bytes.constData(), last.size() - 1);
        ++count;
    }
};

// One sweep over the hand-over: for n = 1, 2, ... the n-th allocation fails,
// until a run reaches no n-th. Element n - 1 tells whether run n showed the
// message (else the page).
std::vector<bool> sweepHandOver(ShownWindow& window, UnallocatedBox& shown,
                                const QStringList& expected) {
    kalivor::ui::Tfm& fm = window.fm();
    long n = 1;
    fm.setPageSource([&n](const std::string& name, const kalivor::search::PageParameters& page,
                          std::stop_token stop, kalivor::search::RunProgress& progress) {
        kalivor::results::LoadedPage fetched =
            kalivor::search::fetchPage(name, page, stop, progress);
        g_failing.emplace(n, CountedThreads::Chosen); // the page leaves the fetch here
        kalivor::fixtures::countOnThisThread();
        return fetched;
    });
    std::vector<bool> messages;
    for (;; ++n) {
        shown.count = 0;
        window.key(Qt::Key_Return);
        EXPECT_TRUE(g_failing.has_value()) << "n = " << n;
        if (!g_failing) {
            break;
        }
        g_failing->disarm();
        const bool failed = g_failing->failed();
        g_failing.reset();
        EXPECT_FALSE(fm.controller().running()) << "the run ended and was handed over, n = " << n;
        const QStringList rows = window.column(1);
        if (shown.count == 0) {
            EXPECT_EQ(rows, expected) << "n = " << n;
        } else {
            EXPECT_EQ(shown.count, 1) << "n = " << n;
            EXPECT_STREQ(shown.last.data(), "SQL Error: out of memory.") << "n = " << n;
            EXPECT_TRUE(rows.isEmpty()) << "the cleared window, n = " << n;
        }
        if (!failed) {
            break;
        }
        messages.push_back(shown.count != 0);
    }
    fm.setPageSource(&kalivor::search::fetchPage);
    return messages;
}

TEST(HandOverMemory, EachAllocationFailingInTurnGivesThePageOrTheMessage) {
    auto* application = static_cast<kalivor::app::Application*>(QCoreApplication::instance());
    auto box = std::make_unique<UnallocatedBox>();
    UnallocatedBox& shown = *box;
    application->setErrorBox(std::move(box));

    ShownWindow window(numberedDirectory(40));
    window.key(Qt::Key_Return);
    const QStringList expected = window.column(1);
    ASSERT_EQ(expected.size(), 40);

    const std::vector<bool> first = sweepHandOver(window, shown, expected);
    const std::vector<bool> second = sweepHandOver(window, shown, expected);
    const auto messages = std::count(first.begin(), first.end(), true);
    std::cout << first.size() << " allocations in the hand-over, " << messages
              << " runs ended by the message\n";
    EXPECT_GT(messages, 0);
    EXPECT_EQ(first, second) << "the same sequence on every sweep";

    shown.count = 0;
    window.key(Qt::Key_Return);
    EXPECT_EQ(window.column(1), expected) << "the window goes on";
    EXPECT_EQ(shown.count, 0);
}

// Paints once, refusing the first allocation of Qt's painter; the loop
// would say so if it went on after that.
class FailingPaint : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QTimer::singleShot(0, [] { std::cout << kLoopWentOn << std::endl; });
        const FailingAllocation failing(1);
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Kalivor"));
    }
};

int paintWithoutMemory(int argc, char** argv) {
    kalivor::app::Application application(argc, argv);
    FailingPaint widget;
    widget.resize(200, 100);
    widget.show();
    return QApplication::exec();
}

// The process must end by itself: a window that went on would hang in its
// loop until the wait gives up (far longer than the process needs, so that
// a loaded machine cannot fail it).
TEST(ToolkitMemory, AnAllocationRefusedInAPaintEventEndsTheProgramWithTheJournalLine) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kPaintFailureArgument)});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_TRUE(child.waitForFinished(60000)) << "the program went on after the failed paint";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), kalivor::diagnostics::kOutOfMemoryExitCode);
    const QByteArray errors = child.readAllStandardError();
    EXPECT_TRUE(errors.endsWith(kalivor::diagnostics::kOutOfMemoryEndLine)) << errors.toStdString();
    EXPECT_EQ(errors.count(kalivor::diagnostics::kOutOfMemoryEndLine), 1);
    EXPECT_FALSE(child.readAllStandardOutput().contains(kLoopWentOn));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc == 2 && std::strcmp(argv[1], kPaintFailureArgument) == 0) {
        return paintWithoutMemory(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    kalivor::app::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
