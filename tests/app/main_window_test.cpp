#include "app/command_line.h"
#include "app/error_box.h"
#include "platform/text_viewer.h"
#include "recording_error_box.h"
#include "support/directory_database.h"
#include "support/slow_viewer.h"
#include "support/temp_directory.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"
#include "ui/tfm.h"
#include "window_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

namespace {

using kalivor::ui::Tfm;
using kalivor::ui::testing::ShownWindow;
using kalivor::ui::testing::smallDirectory;
using kalivor::ui::testing::writeDirectory;

class MainWindowTest : public RecordedErrorsTest {};

// An unset TMPDIR stays unset: an empty one is no temporary directory.
void restoreTmpdir(const QByteArray& old) {
    if (old.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", old);
    }
}

TEST_F(MainWindowTest, ErrorInASearchIsShownOnceAndTheNextSearchWorks) {
    ShownWindow window(smallDirectory());
    window.breakDatabase();

    window.key(Qt::Key_Return);

    EXPECT_EQ(m_shown,
              (std::vector<Shown>{
                  {"app_events_tests", "SQL Error: file is encrypted or is not a database."}}));
    EXPECT_EQ(window.column(0), QStringList());
    EXPECT_EQ(window.fm().windowTitle(), QStringLiteral("Kalivor"));

    QFile::remove(QString::fromStdString(window.databasePath()));
    writeDirectory(window.databasePath(), smallDirectory());
    window.key(Qt::Key_Return);

    EXPECT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(window.column(0),
              (QStringList{"2345671", "3456789", "2345672", "1234567", "5678901"}));
}

struct EndCase {
    const char* way;
    std::function<void(Tfm&)> close;
};

const EndCase kEndWays[] = {
    {"the Exit command clicked",
     [](Tfm& fm) {
         QTest::mouseClick(fm.menuBar(), Qt::LeftButton, {},
                           fm.menuBar()->actionGeometry(fm.N2()).center());
     }},
    {"a close request, as from the close box", [](Tfm& fm) { fm.close(); }},
    // The signals reach the window through its event loop.
    {"SIGTERM, as at logout", [](Tfm&) { ::raise(SIGTERM); }},
    {"SIGHUP, as when its terminal closes", [](Tfm&) { ::raise(SIGHUP); }},
    {"SIGINT, as from Ctrl+C in its terminal", [](Tfm&) { ::raise(SIGINT); }},
};

TEST_F(MainWindowTest, ExitAndTheCloseBoxEndTheProgramWithCodeZero) {
    for (const EndCase& way : kEndWays) {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("fone.db3"));
        bool closeRequested = false;
        const int code = application().run([&] {
            auto fm = std::make_unique<Tfm>(database.toStdString());
            QTimer::singleShot(0, fm.get(), [&, window = fm.get()] {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(window)) << way.way;
                closeRequested = true;
                way.close(*window);
            });
            return fm;
        });

        EXPECT_EQ(code, 0) << way.way;
        EXPECT_TRUE(closeRequested) << way.way;
        EXPECT_TRUE(m_shown.empty()) << way.way;
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << way.way;
        // Neither the start-up nor the end touches the directory file.
        EXPECT_FALSE(QFile::exists(database)) << way.way;
    }
}

// Started with SIGHUP ignored (nohup): the program leaves it so.
TEST_F(MainWindowTest, ASignalIgnoredAtTheStartStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    QTemporaryDir dir;
    bool openAfterTheSignal = false;
    const int code = application().run([&] {
        auto fm = std::make_unique<Tfm>(dir.filePath(QStringLiteral("fone.db3")).toStdString());
        QTimer::singleShot(0, fm.get(), [&, window = fm.get()] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            ::raise(SIGHUP);
            QTest::qWait(300);
            openAfterTheSignal = window->isVisible();
            window->close();
        });
        return fm;
    });
    struct sigaction after {};
    ::sigaction(SIGHUP, &previous, &after);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(openAfterTheSignal);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "still ignored after the end";
}

// Save and at once Exit, with a viewer that needs a second to start: the
// program ends with code 0 at once, the viewer still reads the file, and
// then neither the file nor its directory remains.
TEST_F(MainWindowTest, SaveThenExitAtOnceStillShowsTheFileAndLeavesNothing) {
    namespace fs = std::filesystem;
    QTemporaryDir dir;
    QTemporaryDir tmpdir;
    const QByteArray oldTmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmpdir.path().toUtf8());
    // The helper that keeps the watch removes the file soon after the read.
    qputenv("KALIVOR_EXPORT_QUIET_MS", "100");
    const std::string database = dir.filePath(QStringLiteral("fone.db3")).toStdString();
    writeDirectory(database, smallDirectory());
    const fs::path copy = dir.filePath(QStringLiteral("copy.txt")).toStdString();
    const auto viewer = std::make_shared<kalivor::fixtures::SlowViewer>(copy);
    const auto exportsLeft = [&] {
        return QDir(tmpdir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    };

    const auto start = std::chrono::steady_clock::now();
    const int code = application().run([&] {
        auto fm = std::make_unique<Tfm>(database);
        fm->setTextViewer(viewer);
        QTimer::singleShot(0, fm.get(), [window = fm.get()] {
            window->fonesearch();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->controller().rows().empty(); }));
            window->N1Click();
            window->N2Click();
        });
        return fm;
    });
    const auto ended = std::chrono::steady_clock::now();
    restoreTmpdir(oldTmpdir);
    qunsetenv("KALIVOR_EXPORT_QUIET_MS");

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(m_shown.empty());
    EXPECT_LT(ended - start, std::chrono::seconds(1)) << "the end waits for no viewer";
    EXPECT_EQ(exportsLeft(), 1) << "the export waits for its viewer";
    EXPECT_EQ(viewer->waitForTheLast(), 0) << "the viewer found the file";
    std::ifstream in(copy, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE"
                                              "2\0",
                                              4));
    for (int wait = 0; wait < 500 && exportsLeft() > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(exportsLeft(), 0);
}

// A desktop with no application for the export's type: Save reports it in
// the error box, through the program's one error display, and the export is
// gone at once.
TEST_F(MainWindowTest, SaveWithNoTextViewerShowsTheErrorAndLeavesNoFile) {
    const auto viewer =
        std::make_shared<kalivor::platform::DesktopTextViewer>("text/x-kalivor-no-viewer");
    ShownWindow window(smallDirectory());
    window.fm().setTextViewer(viewer);
    QTemporaryDir tmpdir;
    const QByteArray oldTmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmpdir.path().toUtf8());
    window.key(Qt::Key_Return);
    ASSERT_EQ(window.column(0).size(), 5);

    // Chosen from the keyboard, F10 and the arrows as a user without a mouse
    // would; the command's error goes through Tfm's runCommand boundary to the
    // error display, never through Qt's handling of the key.
    window.key(Qt::Key_F10);
    window.key(Qt::Key_Right); // Назад and Далее are disabled: Сохранить
    ASSERT_EQ(window.fm().menuBar()->activeAction(), window.fm().N1());
    window.key(Qt::Key_Return);
    const QStringList left = QDir(tmpdir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    restoreTmpdir(oldTmpdir);

    EXPECT_EQ(m_shown, (std::vector<Shown>{{"app_events_tests",
                                            "Нет программы для просмотра текста: для файлов "
                                            "text/x-kalivor-no-viewer программа не выбрана."}}));
    EXPECT_EQ(left, QStringList());
    EXPECT_EQ(window.column(0).size(), 5) << "Save leaves the rows as they were";
}

// What Qt hands to the window manager is the caption alone; the real title
// bar is checked on an X server by check_window_names.sh.
TEST_F(MainWindowTest, TheWindowManagerGetsTheCaptionAlone) {
    ShownWindow window(smallDirectory());
    ASSERT_NE(window.fm().windowHandle(), nullptr);
    EXPECT_EQ(window.fm().windowHandle()->title(), QStringLiteral("Kalivor"));
}

// kalivor sub/phones.sqlite: the name is resolved once, so a later change of
// the working directory neither loses the file nor makes a fone.db3 there.
TEST_F(MainWindowTest, AGivenDirectoryFileIsSearchedWhateverTheWorkingDirectory) {
    kalivor::fixtures::TempDirectory start;
    kalivor::fixtures::TempDirectory elsewhere;
    std::filesystem::create_directory(start.file("sub"));
    writeDirectory(start.file("sub/phones.sqlite").string(), smallDirectory());
    std::string database;
    {
        kalivor::fixtures::WorkingDirectory working(start.path());
        database = kalivor::app::resolveDirectoryFile("sub/phones.sqlite");
    }
    kalivor::fixtures::WorkingDirectory working(elsewhere.path());
    Tfm fm(database);
    fm.show();
    fm.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fm));
    fm.nxgr()->setFocus();

    QTest::keyClick(fm.nxgr(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fm.controller().running(); }));

    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(fm.nxgr()->model()->rowCount(), 5);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("fone.db3")));
    const QString path = QString::fromStdString(start.file("sub/phones.sqlite").string());
    EXPECT_EQ(fm.sb()->toolTip(), path);
    EXPECT_EQ(fm.accessibleDescription(), path);
    EXPECT_EQ(fm.windowTitle(), QStringLiteral("Kalivor"));
}

// kalivor FILE, then FILE removed while the window runs: the search reports
// the engine's failure and makes no new FILE.
TEST_F(MainWindowTest, ANamedFileRemovedWhileTheWindowRunsIsNeverMadeAgain) {
    kalivor::fixtures::TempDirectory dir;
    writeDirectory(dir.file("phones.sqlite").string(), smallDirectory());
    const std::string database =
        kalivor::app::resolveDirectoryFile(dir.file("phones.sqlite").string());
    Tfm fm(database);
    fm.show();
    fm.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fm));
    fm.nxgr()->setFocus();
    std::filesystem::remove(database);

    QTest::keyClick(fm.nxgr(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fm.controller().running(); }));

    EXPECT_EQ(m_shown, (std::vector<Shown>{
                           {"app_events_tests", "SQL Error: unable to open database file."}}));
    EXPECT_FALSE(std::filesystem::exists(database));
    EXPECT_EQ(fm.nxgr()->model()->rowCount(), 0);
}

TEST_F(MainWindowTest, WithoutAFileTheToolTipNamesFoneDb3InTheWorkingDirectory) {
    kalivor::fixtures::TempDirectory dir;
    kalivor::fixtures::WorkingDirectory working(dir.path());
    Tfm fm;
    const QString path = QString::fromStdString(dir.file("fone.db3").string());
    EXPECT_EQ(fm.sb()->toolTip(), path);
    EXPECT_EQ(fm.accessibleDescription(), path);
    EXPECT_FALSE(std::filesystem::exists(dir.file("fone.db3")));
}

TEST_F(MainWindowTest, ExitAndTheCloseBoxDuringARunEndTheProgramAtOnce) {
    for (const EndCase& way : kEndWays) {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("fone.db3"));
        kalivor::fixtures::DirectoryDatabase(database.toStdString(), "")
            .exec(kalivor::fixtures::kEndlessView);
        bool wasRunning = false;
        std::chrono::steady_clock::time_point closed;
        const int code = application().run([&] {
            auto fm = std::make_unique<Tfm>(database.toStdString());
            QTimer::singleShot(0, fm.get(), [&, window = fm.get()] {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(window)) << way.way;
                QTest::keyClick(window->nxgr(), Qt::Key_Return);
                QTest::qWait(Tfm::kBusyDelayMs + 100);
                wasRunning = window->controller().running() && window->showsBusy();
                closed = std::chrono::steady_clock::now();
                way.close(*window);
            });
            return fm;
        });
        EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2)) << way.way;
        EXPECT_EQ(code, 0) << way.way;
        EXPECT_TRUE(wasRunning) << way.way;
        EXPECT_TRUE(m_shown.empty()) << way.way << ": a stopped run shows no message";
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << way.way;
    }
}

// The texts of a menu's commands, without the mnemonic marks and shortcuts.
QStringList commandTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts.append(action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')));
        }
    }
    return texts;
}

bool hasLatinLetter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
}

// The input editor's own menu is Qt's, and speaks Russian like the rest of
// the window, whatever the user's locale.
TEST_F(MainWindowTest, TheInputEditorsContextMenuIsRussian) {
    ShownWindow window(smallDirectory());
    window.clickInputCell(1);
    QLineEdit* editor = window.fm().nxgr()->inputLine()->editor();
    ASSERT_TRUE(editor->isVisible());
    const std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());

    const QStringList texts = commandTexts(*menu);
    ASSERT_EQ(texts.size(), 7) << texts.join(QLatin1String(" | ")).toStdString();
    for (const QString& text : texts) {
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(hasLatinLetter(text)) << text.toStdString();
    }
}

// Qt's Russian texts replace none of the program's own: the commands, the
// status line, the error box's caption and its OK button read as before.
TEST_F(MainWindowTest, TheProgramsOwnTextsStayAsTheyWereWithQtsRussianTexts) {
    ShownWindow window(smallDirectory());
    QStringList commands;
    for (const QAction* command : window.fm().menuBar()->actions()) {
        commands.append(command->text());
    }
    EXPECT_EQ(commands, (QStringList{"     Сброс     ", "     Назад     ", "     Далее     ",
                                     "     Сохранить     ", "     Выход     "}));
    EXPECT_EQ(window.fm().sb()->panelText(),
              QStringLiteral("      Параметры поиска вводятся под названием столбца + ENTER"));
    window.key(Qt::Key_Return);
    EXPECT_EQ(window.fm().sb()->panelText(), QStringLiteral("    Найдено 5 записей"));

    const std::unique_ptr<QMessageBox> box =
        kalivor::app::createErrorBox(QStringLiteral("Phone"), QStringLiteral("x."), nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Phone"));
    ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
}

TEST_F(MainWindowTest, WindowShowsTheProgramIcon) {
    QTemporaryDir dir;
    Tfm fm(dir.filePath(QStringLiteral("fone.db3")).toStdString());
    EXPECT_EQ(fm.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_EQ(fm.windowIcon().availableSizes().size(), 8);
}

} // namespace
