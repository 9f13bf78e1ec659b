// Enter, the menu commands and the status line, through the keys and the
// menu bar as the user reaches them, and a failed search.
#include "window_fixture.h"
#include "window_test_main.h"

#include "errors/errors.h"
#include "ui/error_display.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QTest>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

namespace {

// The leading spaces belong to the panel text and are compared with it.
const QString kHint =
    QStringLiteral("      Параметры поиска вводятся под названием столбца + ENTER");
// Expected when a page is full at 1000 rows; a shorter page shows its own row count instead.
const QString kFullPage =
    QStringLiteral("    Найдено более 1000 записей, для продолжения поиска нажмите - Далее");

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for its namesake. Every test builds its own window and directory, so no search or page carries
// over. The class is declared in a source file, so the moc output has to be included at the end.
class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void theMenuBarHoldsTheFiveCommandsInOrder() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        QCOMPARE(fm.windowTitle(), QStringLiteral("Kalivor"));
        // Compared by pointer and in order, so an extra, absent or moved command fails.
        QList<QAction*> expected{fm.clb(), fm.bs1(), fm.bs2(), fm.N1(), fm.N2()};
        QCOMPARE(fm.menuBar()->actions(), expected);
        QStringList captions;
        for (QAction* action : expected) {
            captions << action->text();
            // With no submenu behind it, a click on the caption runs the command directly. The
            // empty shortcut means that no key sequence is bound to the action itself.
            QVERIFY(action->menu() == nullptr);
            QVERIFY(action->shortcut().isEmpty());
        }
        QCOMPARE(captions, (QStringList{"     Сброс     ", "     Назад     ", "     Далее     ",
                                        "     Сохранить     ", "     Выход     "}));
        QCOMPARE(fm.sb()->panelText(), kHint);
        // With no search made there is no page to go back to and none to go on to.
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(!fm.bs2()->isEnabled());
    }

    void enterShowsTheMatchingRowsAndTheirCount_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("phones");
        QTest::addColumn<QString>("status");
        // The phones are in no sorted order, and the lists are compared in sequence, so each row
        // fixes the order of the results as well as their set.
        QTest::newRow("no criteria: every entry")
            << 0 << QString() << QStringList{"2345671", "3456789", "2345672", "1234567", "5678901"}
            << "    Найдено 5 записей";
        QTest::newRow("the phone begins with the criterion")
            << 0 << "2345" << QStringList{"2345671", "2345672"} << "    Найдено 2 записей";
        QTest::newRow("the name contains it, in any case")
            << 1 << "иванов" << QStringList{"2345671", "2345672"} << "    Найдено 2 записей";
        QTest::newRow("the address contains it")
            << 2 << "мира" << QStringList{"3456789", "2345672"} << "    Найдено 2 записей";
        // The wording does not change with the number: one match still reads "1 записей".
        QTest::newRow("one match")
            << 1 << "Пётр" << QStringList{"3456789"} << "    Найдено 1 записей";
        QTest::newRow("no match") << 0 << "9" << QStringList{} << "    Найдено 0 записей";
    }
    void enterShowsTheMatchingRowsAndTheirCount() {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QStringList, phones);
        QFETCH(QString, status);
        ShownWindow window(smallDirectory());
        // Editing starts in column 0 and each press of Right moves one column on, so the address
        // in column 2 takes two presses.
        for (int step = 0; step < column; ++step) {
            window.key(Qt::Key_Right);
        }
        window.type(typed);
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0), phones);
        QCOMPARE(window.fm().sb()->panelText(), status);
        // The criterion keeps the letters as typed: "иванов" finds capitals but is not itself
        // turned into capitals.
        QCOMPARE(window.criterion(column), typed);
        // The few matches fit on one page, so neither paging command has anywhere to go.
        QVERIFY(!window.fm().bs1()->isEnabled());
        QVERIFY(!window.fm().bs2()->isEnabled());
    }

    void enterTwiceRunsTheSameSearchFromTheFirstPage() {
        // 1500 entries make one full page of 1000 and a second of 500; the phones run from 1000001
        // to 1001500.
        ShownWindow window(numberedDirectory(1500));
        window.key(Qt::Key_Return);
        window.clickCommand(window.fm().bs2());
        // The second page starts 1000 entries on: 1000001 + 1000 = 1001001.
        QCOMPARE(window.column(0).first(), QStringLiteral("1001001"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0).first(), QStringLiteral("1000001"));
        // Page numbers count from 0, so a repeated search drops the position and begins again at
        // 0.
        QCOMPARE(window.fm().controller().pageNumber(), 0);
        QVERIFY(!window.fm().bs1()->isEnabled());
    }

    void nextAndBackPageThroughAFullPage() {
        ShownWindow window(numberedDirectory(1500));
        Tfm& fm = window.fm();
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0).size(), 1000);
        QCOMPARE(fm.sb()->panelText(), kFullPage);
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(fm.bs2()->isEnabled());

        window.clickCommand(fm.bs2());
        QCOMPARE(window.column(0).size(), 500);
        QCOMPARE(window.column(0).first(), QStringLiteral("1001001"));
        QCOMPARE(window.column(0).last(), QStringLiteral("1001500"));
        // The count is that of the page shown, 500, and not the 1500 matches of the whole search.
        QCOMPARE(fm.sb()->panelText(), QStringLiteral("    Найдено 500 записей"));
        QVERIFY(fm.bs1()->isEnabled());
        QVERIFY(!fm.bs2()->isEnabled());

        window.clickCommand(fm.bs2()); // disabled: nothing happens
        QCOMPARE(fm.controller().pageNumber(), 1);
        QCOMPARE(window.column(0).first(), QStringLiteral("1001001"));

        window.clickCommand(fm.bs1());
        QCOMPARE(window.column(0).first(), QStringLiteral("1000001"));
        QCOMPARE(window.column(0).size(), 1000);
        // Back on the first page the two commands swap again: back is off, next is on.
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(fm.bs2()->isEnabled());

        window.clickCommand(fm.bs1()); // disabled: nothing happens
        QCOMPARE(fm.controller().pageNumber(), 0);
        QCOMPARE(window.column(0).size(), 1000);
    }

    void nextAndBackDoNothingBeforeTheFirstSearch() {
        ShownWindow window(numberedDirectory(1500));
        window.clickCommand(window.fm().bs2());
        window.clickCommand(window.fm().bs1());
        QCOMPARE(window.column(0), QStringList());
        // The hint from the start is still there, so the clicks did not even touch the status
        // line.
        QCOMPARE(window.fm().sb()->panelText(), kHint);
        QCOMPARE(window.fm().controller().pageNumber(), 0);
    }

    void unconfirmedTextIsNoCriterionForNext() {
        ShownWindow window(numberedDirectory(1500));
        window.key(Qt::Key_Return);
        window.clickInputCell(1);
        // Typed but not confirmed with Enter. As a criterion it would narrow the search, and the
        // next page could not hold 500 rows.
        window.type(QStringLiteral("АБОНЕНТ 1499"));
        window.clickCommand(window.fm().bs2());
        // Paging drops the open text: it is not stored as a criterion, and the editor closes.
        QCOMPARE(window.criterion(1), QString());
        QCOMPARE(window.column(0).size(), 500);
        QVERIFY(!window.fm().nxgr()->inputLine()->editor()->isVisible());
    }

    void resetWhileEditingEmptiesEverything() {
        ShownWindow window(numberedDirectory(1500));
        Tfm& fm = window.fm();
        // Every phone in this directory begins with 100, so the criterion is set and there is
        // still a second page to go to.
        window.type(QStringLiteral("100"));
        window.key(Qt::Key_Return);
        window.clickCommand(fm.bs2());
        // Leaves three things for the reset to clear: a stored criterion in column 0, unconfirmed
        // text in column 2 and a page number above 0.
        window.clickInputCell(2);
        window.type(QStringLiteral("тихая"));

        window.clickCommand(fm.clb());
        InputLine* line = fm.nxgr()->inputLine();
        QCOMPARE(window.criterion(0), QString());
        QCOMPARE(window.criterion(2), QString());
        QVERIFY(!line->editor()->isVisible());
        // The input line stays active with its editor hidden, so typing can start again at once.
        QCOMPARE(line->state(), InputState::Active);
        QCOMPARE(window.column(0), QStringList());
        // The reset leaves the status line empty; the hint shown at the start does not return.
        QCOMPARE(fm.sb()->panelText(), QString());
        QCOMPARE(fm.controller().pageNumber(), 0);
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(!fm.bs2()->isEnabled());

        window.clickInputCell(2); // the stored criterion is empty as well
        QCOMPARE(line->editor()->text(), QString());
    }

    void aFailedSearchLeavesTheClearedWindowUsable() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        // A search that works comes first, so that the empty grid checked later is a result of
        // clearing and not of never having been filled.
        window.key(Qt::Key_Return);
        window.clickInputCell(1);
        window.type(QStringLiteral("иванов"));
        // Broken only after the text is typed, so the Enter below is the first search to meet the
        // damage.
        window.breakDatabase();
        RecordedErrors errors;
        // Collects the messages in a list, so the test can compare them and count them.
        fm.setErrorDisplay(&errors);

        window.key(Qt::Key_Return);
        QCOMPARE(errors.messages,
                 QStringList{QStringLiteral("SQL Error: file is encrypted or is not a database")});
        QCOMPARE(window.column(0), QStringList());
        QCOMPARE(fm.sb()->panelText(), QString());
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(!fm.bs2()->isEnabled());
        // The criterion was stored although its search failed, so the next Enter can repeat the
        // search without typing it again.
        QCOMPARE(window.criterion(1), QStringLiteral("иванов"));
        QVERIFY(!fm.nxgr()->inputLine()->editor()->isVisible());
        // Focus is back on the grid, which is what lets the plain Enter below reach it.
        QCOMPARE(QApplication::focusWidget(), fm.nxgr());

        // The damaged file is removed before a good directory is written at the same path. The
        // same window then searches again without being rebuilt.
        QFile::remove(QString::fromStdString(window.databasePath()));
        writeDirectory(window.databasePath(), smallDirectory());
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0), (QStringList{"2345671", "2345672"}));
        // Still the one message from the failure: the second search added none.
        QCOMPARE(errors.messages.size(), 1);
    }

    void exitClosesTheWindow() {
        ShownWindow window(smallDirectory());
        window.clickCommand(window.fm().N2());
        QVERIFY(!window.fm().isVisible());
    }

    // F10 enters the menu bar's keyboard mode as Alt does: the first command
    // highlighted, the arrows move, Esc and a second F10 give the focus back.
    void f10HighlightsTheFirstCommandAndEscGivesTheFocusBack() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        QMenuBar* bar = fm.menuBar();
        QVERIFY(bar->activeAction() == nullptr);

        window.key(Qt::Key_F10);
        // The highlight alone runs nothing; the focus moves to the bar, so the keys that follow go
        // there and not to the grid.
        QCOMPARE(bar->activeAction(), fm.clb());
        QCOMPARE(QApplication::focusWidget(), bar);
        window.key(Qt::Key_Right); // Назад and Далее are disabled before a search
        QCOMPARE(bar->activeAction(), fm.N1());
        window.key(Qt::Key_Escape);
        QVERIFY(bar->activeAction() == nullptr);
        QCOMPARE(QApplication::focusWidget(), fm.nxgr());

        // The second way out: F10 pressed again must end the mode just as Esc did above.
        window.key(Qt::Key_F10);
        QCOMPARE(bar->activeAction(), fm.clb());
        window.key(Qt::Key_F10);
        QVERIFY(bar->activeAction() == nullptr);
        QCOMPARE(QApplication::focusWidget(), fm.nxgr());
    }

    void f10FromAnOpenEditorRunsTheHighlightedCommandWithReturn() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        // Lists every entry first, so the two rows checked below show that the typed name narrowed
        // the result.
        window.key(Qt::Key_Return);
        window.clickInputCell(1);
        window.type(QStringLiteral("ИВАН"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0), (QStringList{"2345671", "2345672"}));

        window.key(Qt::Key_F10);
        QCOMPARE(fm.menuBar()->activeAction(), fm.clb());
        window.key(Qt::Key_Return); // Сброс
        QCOMPARE(window.column(0), QStringList{});
        QCOMPARE(window.criterion(1), QString());
        // Running a command also ends the keyboard mode, and the focus returns to the grid without
        // Esc.
        QVERIFY(fm.menuBar()->activeAction() == nullptr);
        QCOMPARE(QApplication::focusWidget(), fm.nxgr());
    }
};

KALIVOR_WINDOW_TEST_MAIN(CommandsTest)
#include "commands_test.moc"
