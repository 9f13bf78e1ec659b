/*
 * Tests how the application object deals with exceptions that escape from event handlers, and how
 * it runs a window from creation to close. A test posts commands as events to a target object,
 * runs the real event loop until a final posted command ends it, and then compares the boxes
 * recorded in m_shown. Other tests put in an error box that fails, raise the error from a timer,
 * or call run with a function that makes the window or throws. Commands must be posted before
 * runPosted, which adds the exit behind them.
 */
#include "app/application.h"
#include "diagnostics/log.h"
#include "diagnostics/out_of_memory_end.h"
#include "errors/errors.h"
#include "recording_error_box.h"

#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include "diagnostics/out_of_memory_end.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

namespace {

// An event that carries the command to run when it is handled.
class CommandEvent : public QEvent {
public:
    // Registered at run time, so the number cannot clash with Qt's own event types or another
    // registered one; the target's cast relies on that.
    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());

    explicit CommandEvent(std::function<void()> command)
        : QEvent(kType), m_command(std::move(command)) {}
    void run() const { m_command(); }

private:
    std::function<void()> m_command;
};

// Runs the command inside its event handler, so whatever the command throws leaves through Qt's
// event delivery, as an error in a real handler would. Other events take QObject's normal way.
class CommandTarget : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == CommandEvent::kType) {
            static_cast<CommandEvent*>(event)->run();
            return true;
        }
        return QObject::event(event);
    }
};

class ApplicationTest : public RecordedErrorsTest {
protected:
    // Qt's event queue takes ownership of the new event and deletes it after delivery, so it must
    // come from the heap and not be touched afterwards.
    void post(std::function<void()> command) {
        QCoreApplication::postEvent(&m_target, new CommandEvent(std::move(command)));
    }

    // Runs the posted commands through the event loop, as the program does, and
    // ends it after the last one.
    int runPosted() {
        // Events of equal priority are delivered in the order they were posted, so the exit runs
        // after the commands already waiting, even when some of them throw.
        post([] { QCoreApplication::exit(0); });
        return application().exec();
    }

    CommandTarget m_target;
};

// The expected title is the name of the test's executable; renaming that target breaks this and
// the other tests that compare a box's title.
TEST_F(ApplicationTest, TitleComesFromTheExecutableAndNamesTheApplication) {
    EXPECT_EQ(application().title().toStdString(), "app_events_tests");
    EXPECT_EQ(QCoreApplication::applicationName(), application().title());
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), application().title());
}

TEST_F(ApplicationTest, ProgramIconHasEverySize) {
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (const int size : {16, 24, 32, 48, 64, 72, 96, 128}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
    // A size can be listed without its picture being usable, so one is actually drawn.
    EXPECT_FALSE(QApplication::windowIcon().pixmap(QSize(16, 16)).isNull());
}

// The throw ends its own command only: the assignment made before it stays, and the command behind
// it still runs. The box's text is the message with a full stop added.
TEST_F(ApplicationTest, ErrorInAnEventIsShownOnceAndTheNextEventRuns) {
    int changedBeforeTheError = 0;
    bool nextRan = false;
    post([&] {
        changedBeforeTheError = 1;
        throw kalivor::SqlError("SQL Error: no such table: fone");
    });
    post([&] { nextRan = true; });

    EXPECT_EQ(runPosted(), 0);
    EXPECT_EQ(m_shown,
              (std::vector<Shown>{{"app_events_tests", "SQL Error: no such table: fone."}}));
    EXPECT_EQ(changedBeforeTheError, 1);
    EXPECT_TRUE(nextRan);
}

TEST_F(ApplicationTest, EachErrorOfARunIsShownInTurn) {
    post([] { throw kalivor::InOutError(32, "I/O error 32"); });
    post([] { throw kalivor::Error("File access denied"); });

    EXPECT_EQ(runPosted(), 0);
    EXPECT_EQ(m_shown, (std::vector<Shown>{{"app_events_tests", "I/O error 32."},
                                           {"app_events_tests", "File access denied."}}));
}

// One row of the table: `rule` labels a failure, `raise` throws, and `text` is what the box must
// show, with the full stop where one is added.
struct ShownCase {
    const char* rule;
    std::function<void()> raise;
    const char* text;
};

TEST_F(ApplicationTest, ShowsTheMessageOfEveryKindOfError) {
    const ShownCase cases[] = {
        {"A Cyrillic message in UTF-8", [] { throw kalivor::Error("Файл не найден"); },
         "Файл не найден."},
        {"An empty message shows an empty box", [] { throw kalivor::Error(""); }, ""},
        {"A message already ending in a stop", [] { throw kalivor::Error("Done."); }, "Done."},
        {"A standard exception that is not ours", [] { throw std::out_of_range("index 7"); },
         "index 7."},
    };
    for (const ShownCase& c : cases) {
        // The record is emptied for each row, or the boxes of earlier rows would spoil the
        // comparison.
        m_shown.clear();
        post(c.raise);
        EXPECT_EQ(runPosted(), 0) << c.rule;
        EXPECT_EQ(m_shown, (std::vector<Shown>{{"app_events_tests", c.text}})) << c.rule;
    }
}

// A box that fails to show itself.
class UnshowableBox : public kalivor::app::ErrorBox {
public:
    void show(const QString&, const QString&) override { throw std::runtime_error("no box"); }
};

// A box that finds no memory within the toolkit's widgets.
class BoxWithoutMemory : public kalivor::app::ErrorBox {
public:
    void show(const QString&, const QString&) override { throw std::bad_alloc(); }
};

// The error display runs where Qt cannot carry an exception: a box that
// cannot be shown leaves the error to the journal, and the program goes on.
TEST_F(ApplicationTest, AnErrorWhoseBoxCannotBeShownGoesToTheJournal) {
    std::vector<std::string> lines;
    const kalivor::diagnostics::ScopedLogSink sink(
        [&](kalivor::diagnostics::Topic, kalivor::diagnostics::Level, std::string_view line) {
            // The sink gets a view of the line, so the text is copied to outlast the call.
            lines.emplace_back(line);
        });
    application().setErrorBox(std::make_unique<UnshowableBox>());
    bool nextRan = false;
    post([] { throw kalivor::SqlError("SQL Error: disk I/O error"); });
    post([&] { nextRan = true; });
    EXPECT_EQ(runPosted(), 0);
    EXPECT_TRUE(nextRan);
    // The journal has the message as it was thrown, without the full stop that a box would add,
    // and holds it once.
    EXPECT_EQ(lines, std::vector<std::string>{"SQL Error: disk I/O error"});
}

// A box that ran out of memory half made leaves the toolkit's state broken
// (events posted to widgets that are gone): the program ends at once, with
// the journal's line and its exit code, rather than go on to crash.
TEST_F(ApplicationTest, ABoxThatFindsNoMemoryEndsTheProgram) {
    // This style starts the test program afresh for the child instead of going on from a fork of a
    // process in which Qt is already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so the failing box never replaces the parent's. Should
    // runPosted return, the child would not end with the expected code and the test would fail.
    EXPECT_EXIT(
        {
            application().setErrorBox(std::make_unique<BoxWithoutMemory>());
            post([] { throw kalivor::SqlError("SQL Error: out of memory"); });
            runPosted();
        },
        ::testing::ExitedWithCode(kalivor::diagnostics::kOutOfMemoryExitCode),
        "out of memory in the window's toolkit");
}

TEST_F(ApplicationTest, ErrorEndsADragInProgress) {
    QWidget widget;
    // Qt lets only a visible widget grab the mouse.
    widget.show();
    post([&] {
        widget.grabMouse();
        // Override cursors form a stack. Two are pushed so that the null check below fails if the
        // error handling pops just one.
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // A failed assertion returns from the lambda, so the error is not thrown and the check of
        // the shown box fails too.
        ASSERT_EQ(QWidget::mouseGrabber(), &widget);
        throw kalivor::Error("drag failed");
    });

    EXPECT_EQ(runPosted(), 0);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(m_shown, (std::vector<Shown>{{"app_events_tests", "drag failed."}}));
}

TEST_F(ApplicationTest, ErrorInATimerCommandIsShown) {
    bool afterwards = false;
    QTimer timer;
    timer.setSingleShot(true);
    // Here the exception crosses a signal's emission on its way out, not just the handler of a
    // posted event.
    QObject::connect(&timer, &QTimer::timeout, [] { throw kalivor::Error("timer fired"); });
    timer.start(0);
    // Falls due after the timer of 0 ms and ends the loop, which also shows that timers still run
    // once the error has been displayed.
    QTimer::singleShot(1, [&] {
        afterwards = true;
        QCoreApplication::exit(0);
    });

    EXPECT_EQ(application().exec(), 0);
    EXPECT_EQ(m_shown, (std::vector<Shown>{{"app_events_tests", "timer fired."}}));
    EXPECT_TRUE(afterwards);
}

// Redirects std::cerr into a string for as long as the object lives. The string stream is declared
// first because the constructor already needs its buffer, and the destructor puts the old buffer
// back before that stream is gone.
class StderrCapture {
public:
    StderrCapture() : m_previous(std::cerr.rdbuf(m_captured.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(m_previous); }
    std::string text() const { return m_captured.str(); }

private:
    std::ostringstream m_captured;
    std::streambuf* m_previous;
};

TEST_F(ApplicationTest, FailureToCreateTheWindowEndsTheRunWithCodeOne) {
    std::string written;
    int code = 0;
    {
        // The inner block ends the capture before the checks, and the text is copied out while the
        // capture still exists.
        StderrCapture capture;
        code = application().run([]() -> std::unique_ptr<QWidget> {
            throw kalivor::SqlError("SQL Error: disk I/O error");
        });
        written = capture.text();
    }

    EXPECT_EQ(code, 1);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].first, "Application Error");
    const std::string& text = m_shown[0].second;
    const std::string head = "Exception SqlError in module app_events_tests at ";
    const std::string tail = ".\nSQL Error: disk I/O error.";
    // The text is a fixed head, eight characters of address and a fixed tail. The length is
    // asserted first, as the substr calls below rely on it; the address varies, so it is checked
    // just for being upper-case hexadecimal.
    ASSERT_EQ(text.size(), head.size() + 8 + tail.size()) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size() + 8), tail);
    const std::string address = text.substr(head.size(), 8);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    // The same text goes to the error stream, ended by a line break.
    EXPECT_EQ(written, m_shown[0].second + "\n");
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    // The box had a title of its own, yet the application's display name must still be the usual
    // title afterwards.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), application().title());
}

TEST_F(ApplicationTest, ClosingTheWindowEndsTheRunWithCodeZero) {
    QWidget* shown = nullptr;
    const int code = application().run([&] {
        auto window = std::make_unique<QMainWindow>();
        shown = window.get();
        // The delay of 0 lets the close wait until the event loop runs, by which time the window
        // must be visible. The window is the timer's context, so the call is dropped if the window
        // goes first.
        QTimer::singleShot(0, window.get(), [&] {
            EXPECT_TRUE(shown->isVisible());
            shown->close();
        });
        return window;
    });

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(m_shown.empty());
    // The window was handed over to run, which must have destroyed it by the time it returns.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

} // namespace
