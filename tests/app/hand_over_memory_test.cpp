// The hand-over of a page to the window when memory runs out, under the
// program's application object: every allocation from the page's return on
// the worker's thread until the window has applied it fails in turn. Each
// run shows the page or the box with the engine's out-of-memory message,
// and the window goes on.
#include "app/application.h"
#include "app/error_box.h"
#include "search/page/page_fetch.h"
#include "support/failing_allocations.h"
#include "window_fixture.h"

#include <QEvent>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>

using namespace kalivor::ui::testing;
using kalivor::fixtures::FailingAllocation;

namespace {

// The failure armed for the run going; disarmed once the window has
// applied its page.
std::optional<FailingAllocation> g_failing;
std::atomic<QObject*> g_window{nullptr};

// The program's application object, which also ends the measured region
// once the event that carries a page to the window has been handled.
class MeasuredApplication : public kalivor::app::Application {
public:
    using Application::Application;
    bool notify(QObject* receiver, QEvent* event) override {
        const bool handOver = event->type() == QEvent::MetaCall && receiver == g_window.load();
        const bool handled = Application::notify(receiver, event);
        if (handOver && g_failing) {
            g_failing->disarm();
        }
        return handled;
    }
};

// Records the last box without allocating: it is shown while allocations
// may still fail.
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

TEST(HandOverMemory, EachAllocationFailingInTurnGivesThePageOrTheMessage) {
    ASSERT_TRUE(kalivor::fixtures::engineAllocationsCounted());
    auto* application = static_cast<MeasuredApplication*>(QCoreApplication::instance());
    auto box = std::make_unique<UnallocatedBox>();
    UnallocatedBox& shown = *box;
    application->setErrorBox(std::move(box));

    ShownWindow window(numberedDirectory(40));
    kalivor::ui::Tfm& fm = window.fm();
    window.key(Qt::Key_Return);
    const QStringList expected = window.column(1);
    ASSERT_EQ(expected.size(), 40);

    long n = 1;
    g_window = &fm;
    fm.setPageSource([&n](const std::string& name, const kalivor::search::PageParameters& page,
                          std::stop_token stop, kalivor::search::RunProgress& progress) {
        kalivor::results::LoadedPage fetched =
            kalivor::search::fetchPage(name, page, stop, progress);
        g_failing.emplace(n); // the page leaves the worker from here on
        return fetched;
    });
    int messages = 0;
    for (;; ++n) {
        shown.count = 0;
        window.key(Qt::Key_Return);
        ASSERT_TRUE(g_failing.has_value());
        g_failing->disarm();
        const bool failed = g_failing->failed();
        g_failing.reset();
        ASSERT_FALSE(fm.controller().running()) << "the run ended and was handed over, n = " << n;
        const QStringList rows = window.column(1);
        if (shown.count == 0) {
            ASSERT_EQ(rows, expected) << "n = " << n;
        } else {
            ++messages;
            ASSERT_EQ(shown.count, 1) << "n = " << n;
            ASSERT_STREQ(shown.last.data(), "SQL Error: out of memory.") << "n = " << n;
            ASSERT_LE(rows.size(), expected.size()) << "n = " << n;
        }
        if (!failed) {
            break;
        }
    }
    std::cout << n << " allocations in the hand-over, " << messages
              << " runs ended by the message\n";
    EXPECT_GT(messages, 0);
    fm.setPageSource(&kalivor::search::fetchPage);
    window.key(Qt::Key_Return);
    EXPECT_EQ(window.column(1), expected) << "the window goes on";
    g_window = nullptr;
}

} // namespace

// Qt's widgets and painting are built without exceptions: an allocation
// refused inside them unwinds past their cleanups and leaves what they had
// made. Only this binary refuses allocations inside Qt, so only its leak
// check (the sanitizer build) overlooks what Qt's own code leaves.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\n";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    MeasuredApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
