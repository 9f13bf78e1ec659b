// The window by keyboard: Tab and Shift+Tab between the criteria, F2 to edit
// one in place, Home, End and the page keys over the rows, and sorting by
// Ctrl+1 to Ctrl+3 or the headings' accessible action.
#include "window_fixture.h"
#include "window_test_main.h"

#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

namespace {

// Presses keys on a shown window and checks where the selection goes, what is stored and how the
// rows are ordered. Each test starts with its own window, which has no rows until Enter runs the
// first search. Keys act according to where the selection is: in the input line, in the open
// editor or on a row. The sorting tests go through the header, by Ctrl and a digit, by a direct
// call or by the accessible action. The text below is what the status bar shows before any search,
// so finding it unchanged proves that none ran.
const QString kHint =
    QStringLiteral("      Параметры поиска вводятся под названием столбца + ENTER");

// Joins a key with its modifiers so that a test table can hold them as one value or as a list.
struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const Step kTab{Qt::Key_Tab, Qt::NoModifier};
// Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier set. Key_Tab with
// Shift would not be what a real keyboard sends.
const Step kShiftTab{Qt::Key_Backtab, Qt::ShiftModifier};

QString statusText(Tfm& fm) {
    return fm.sb()->panel()->text();
}

// Gives -1 when no row is current, since an invalid index has row -1. The tests use that value for
// a selection that stays in the input line.
int currentRow(Tfm& fm) {
    return fm.nxgr()->currentIndex().row();
}

} // namespace

// QTest::addColumn and QFETCH need their types known to QMetaType. The declarations must stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(InputState)

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void tabMovesBetweenTheCriteriaAndWraps_data() {
        // One expected column for each key pressed, so the two lists of a table row must have the
        // same length.
        QTest::addColumn<QList<Step>>("keys");
        QTest::addColumn<QList<int>>("selected");
        QTest::newRow("Tab: phone, name, address, back to phone")
            << QList<Step>{kTab, kTab, kTab} << QList<int>{1, 2, 0};
        QTest::newRow("Shift+Tab from the phone wraps to the address")
            << QList<Step>{kShiftTab, kShiftTab, kShiftTab} << QList<int>{2, 1, 0};
        QTest::newRow("Tab then Shift+Tab comes back")
            << QList<Step>{kTab, kShiftTab} << QList<int>{1, 0};
        QTest::newRow("Ctrl+Tab is no Tab")
            << QList<Step>{{Qt::Key_Tab, Qt::ControlModifier}} << QList<int>{0};
    }
    void tabMovesBetweenTheCriteriaAndWraps() {
        QFETCH(QList<Step>, keys);
        QFETCH(QList<int>, selected);
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        InputLine* line = fm.nxgr()->inputLine();
        QList<int> seen;
        for (const Step& step : keys) {
            window.key(step.key, step.modifiers);
            seen << line->selectedColumn();
            QCOMPARE(line->state(), InputState::Active);
            // Qt normally uses Tab to pass the focus to another widget. Checking after each step
            // makes sure that the grid keeps it and only the selected criterion changes.
            QCOMPARE(QApplication::focusWidget(), fm.nxgr());
        }
        QCOMPARE(seen, selected);
        QCOMPARE(statusText(fm), kHint); // no search ran
    }

    void tabFollowsTheColumnsOnScreen() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        // The columns are now in the order 2, 0, 1 on screen. From the phone, Tab goes to 1, which
        // is the last place, then wraps to 2; Shift+Tab wraps back to 1.
        window.fm().nxgr()->inputHeader()->moveSection(2, 0); // address, phone, name
        window.key(Qt::Key_Tab);
        QCOMPARE(line->selectedColumn(), 1);
        window.key(Qt::Key_Tab); // from the last place on screen to the first
        QCOMPARE(line->selectedColumn(), 2);
        window.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(line->selectedColumn(), 1);
    }

    // Tab stores like Enter but does not search, so several criteria can be filled in before one
    // search uses them together.
    void tabInTheEditorStoresItsTextAndMovesOn() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        InputLine* line = fm.nxgr()->inputLine();
        window.type(QStringLiteral("23"));
        QCOMPARE(line->state(), InputState::Editing);
        window.key(Qt::Key_Tab);
        QCOMPARE(window.criterion(0), QStringLiteral("23"));
        QCOMPARE(line->state(), InputState::Active);
        QCOMPARE(line->selectedColumn(), 1);
        QVERIFY(!line->editor()->isVisible());
        QCOMPARE(QApplication::focusWidget(), fm.nxgr());
        // The stored 23 would match 2345671 and 2345672, so a search would have left rows here.
        QCOMPARE(fm.nxgr()->model()->rowCount(), 0);
        QCOMPARE(statusText(fm), kHint);

        window.type(QStringLiteral("иван"));
        window.key(Qt::Key_Tab);
        // The first Tab stored the name and went on to the address. Shift+Tab now returns to the
        // name, with its criterion stored but no editor open.
        window.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(window.criterion(1), QStringLiteral("иван"));
        // Typing after Tab replaces the criterion, as typing always does.
        window.type(QStringLiteral("ПЕТ"));
        QCOMPARE(line->editor()->text(), QStringLiteral("ПЕТ"));
        QCOMPARE(window.criterion(1), QStringLiteral("иван"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.criterion(1), QStringLiteral("ПЕТ"));
        // All criteria must match at once. The only name beginning with these letters belongs to
        // 3456789, which does not begin with 23, so nothing is found.
        QCOMPARE(window.column(1), (QStringList{}));
        QCOMPARE(window.criterion(0), QStringLiteral("23"));
    }

    void shiftTabInTheEditorStoresAndWrapsToTheAddress() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.clickInputCell(0);
        window.type(QStringLiteral("345"));
        window.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(window.criterion(0), QStringLiteral("345"));
        QCOMPARE(line->state(), InputState::Active);
        QCOMPARE(line->selectedColumn(), 2);
        // The address is selected, yet the search uses the phone criterion stored on the way out
        // of the editor: 345 finds 3456789.
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(1), (QStringList{"ПЕТРОВ ПЁТР"}));
    }

    void tabFromARowGoesBackToTheInputLine_data() {
        QTest::addColumn<Step>("key");
        QTest::newRow("Tab") << kTab;
        QTest::newRow("Shift+Tab") << kShiftTab;
    }
    void tabFromARowGoesBackToTheInputLine() {
        QFETCH(Step, key);
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        // Column 1 is selected first, so that column 0 at the end can only come from the search
        // and not from the initial state.
        window.key(Qt::Key_Right);
        window.key(Qt::Key_Return);
        window.key(Qt::Key_Down);
        QCOMPARE(line->state(), InputState::Inactive);
        window.key(key.key, key.modifiers);
        QCOMPARE(line->state(), InputState::Active);
        // From a row the key only leads back to the line and does not step as well: Tab would
        // otherwise give column 1 and Shift+Tab column 2.
        QCOMPARE(line->selectedColumn(), 0); // the column the search left selected
        QCOMPARE(QApplication::focusWidget(), window.fm().nxgr());
    }

    void f2OpensTheEditorAsAClickDoes() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.key(Qt::Key_Right);
        window.type(QStringLiteral("иван"));
        window.key(Qt::Key_Return);
        // Enter moved the selection to column 0, and F2 opens the selected criterion, so the name
        // has to be selected again.
        window.key(Qt::Key_Right);

        window.key(Qt::Key_F2);
        QCOMPARE(line->state(), InputState::Editing);
        QCOMPARE(line->editedColumn(), 1);
        QCOMPARE(line->editor()->text(), QStringLiteral("иван"));
        QCOMPARE(line->editor()->cursorPosition(), 4);
        QVERIFY(!line->editor()->hasSelectedText());
        QCOMPARE(QApplication::focusWidget(), line->editor());
        // Nothing is selected and the caret is at the end, so these two letters complete the
        // stored four.
        window.type(QStringLiteral("ов"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.criterion(1), QStringLiteral("иванов"));
        QCOMPARE(window.column(1), (QStringList{"ИВАНОВ ИВАН", "ИВАНОВА МАРИЯ"}));
    }

    // A row has no criterion of its own to edit, so F2 takes the column selected in the input
    // line. Esc then ends in the line, not on the row where F2 was pressed.
    void f2FromARowEditsTheSelectedCriterion() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.type(QStringLiteral("2"));
        window.key(Qt::Key_Return);
        window.key(Qt::Key_Down);
        window.key(Qt::Key_F2);
        QCOMPARE(line->editedColumn(), 0);
        QCOMPARE(line->editor()->text(), QStringLiteral("2"));
        window.key(Qt::Key_Escape);
        QCOMPARE(line->state(), InputState::Active);
        QCOMPARE(window.criterion(0), QStringLiteral("2"));
    }

    void homeEndAndPageKeysMoveThroughTheRows() {
        // Sixty rows are far more than fit in the grid, so End must scroll and a page is shorter
        // than the list.
        ShownWindow window(numberedDirectory(60));
        Tfm& fm = window.fm();
        ResultGrid* grid = fm.nxgr();
        window.key(Qt::Key_Return);
        window.key(Qt::Key_Down);
        QCOMPARE(currentRow(fm), 0);

        window.key(Qt::Key_End);
        QCOMPARE(currentRow(fm), 59);
        // Making the last row current is not enough: it must also be scrolled fully into view.
        QVERIFY(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())));
        window.key(Qt::Key_Home);
        QCOMPARE(currentRow(fm), 0);
        window.key(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(currentRow(fm), 59);
        window.key(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(currentRow(fm), 0);

        // A page is the rows the grid shows, about eleven of 16 pixels.
        window.key(Qt::Key_PageDown);
        // Paging starts at row 0, so the row reached equals the length of a page. The range allows
        // for some difference in how many rows fit.
        const int page = currentRow(fm);
        QVERIFY2(page >= 8 && page <= 13, qPrintable(QString::number(page)));
        window.key(Qt::Key_PageDown);
        QVERIFY(currentRow(fm) > page);
        window.key(Qt::Key_PageUp);
        // Page Up stops at the first row. Unlike Up it never goes on into the input line, which is
        // why the line must still be inactive below.
        window.key(Qt::Key_PageUp);
        QCOMPARE(currentRow(fm), 0);
        QCOMPARE(grid->inputLine()->state(), InputState::Inactive);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 0);
    }

    void ctrlHomeAndCtrlEndReachTheRowsFromTheInputLine_data() {
        QTest::addColumn<Step>("key");
        QTest::addColumn<int>("row");
        QTest::addColumn<InputState>("state");
        QTest::newRow("Ctrl+End: the last row")
            << Step{Qt::Key_End, Qt::ControlModifier} << 59 << InputState::Inactive;
        QTest::newRow("Ctrl+Home: the first row")
            << Step{Qt::Key_Home, Qt::ControlModifier} << 0 << InputState::Inactive;
        QTest::newRow("End alone stays in the line")
            << Step{Qt::Key_End, Qt::NoModifier} << -1 << InputState::Active;
        // The modifiers must be exactly Ctrl. With Shift added, the key no longer leaves the line.
        QTest::newRow("Ctrl+Shift+End stays in the line")
            << Step{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier} << -1
            << InputState::Active;
    }
    void ctrlHomeAndCtrlEndReachTheRowsFromTheInputLine() {
        QFETCH(Step, key);
        QFETCH(int, row);
        QFETCH(InputState, state);
        ShownWindow window(numberedDirectory(60));
        Tfm& fm = window.fm();
        // The rows must be there first, as Ctrl+End with none has nowhere to go. The search leaves
        // the selection in the line, where the tested key is then pressed.
        window.key(Qt::Key_Return);
        window.key(key.key, key.modifiers);
        QCOMPARE(fm.nxgr()->inputLine()->state(), state);
        QCOMPARE(currentRow(fm), row);
    }

    void ctrlEndWithNoRowsStaysInTheLine() {
        ShownWindow window(smallDirectory());
        window.key(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(window.fm().nxgr()->inputLine()->state(), InputState::Active);
    }

    // Only F2 by itself edits. With Shift the line stays as it was.
    void f2WithAModifierOpensNoEditor() {
        ShownWindow window(smallDirectory());
        window.key(Qt::Key_F2, Qt::ShiftModifier);
        QCOMPARE(window.fm().nxgr()->inputLine()->state(), InputState::Active);
    }

    void onlyTheThreeHeadingsCanBePressed() {
        ShownWindow window(smallDirectory());
        RecordedErrors errors;
        window.fm().setErrorDisplay(&errors);
        InputHeader* header = window.fm().nxgr()->inputHeader();
        window.key(Qt::Key_Return);
        // The headings are numbered 0 to 2, so -1 and 3 are the nearest numbers outside. Both must
        // be ignored without an error message or a sort mark.
        header->pressHeading(-1);
        header->pressHeading(3);
        QCOMPARE(errors.messages, QStringList{});
        QCOMPARE(header->sortMarkColumn(), std::nullopt);
        // The rows are still in the order found. Sorting by phone would have put 1234567 or
        // 5678901 first.
        QCOMPARE(window.column(0).first(), QStringLiteral("2345671"));
    }

    void ctrlDigitsSortAsAHeadingClick() {
        ShownWindow window(smallDirectory());
        InputHeader* header = window.fm().nxgr()->inputHeader();
        window.key(Qt::Key_Return);
        window.key(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(window.column(0),
                 (QStringList{"1234567", "2345671", "2345672", "3456789", "5678901"}));
        QCOMPARE(header->sortMarkColumn(), 0);
        QVERIFY(header->sortMarkAscending());
        // The same heading again reverses the order. Another heading starts ascending, whatever
        // the direction was before, as Ctrl+2 shows next.
        window.key(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(window.column(0),
                 (QStringList{"5678901", "3456789", "2345672", "2345671", "1234567"}));
        QVERIFY(!header->sortMarkAscending());
        window.key(Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(window.column(1).first(), QStringLiteral("АКСЁНОВ ОЛЕГ"));
        QCOMPARE(header->sortMarkColumn(), 1);

        // In the editor too, which closes without storing, as for a click.
        window.clickInputCell(2);
        window.type(QStringLiteral("мира"));
        // The typed text is dropped and not stored, and no search runs: all five rows are still
        // there, only sorted by address.
        window.key(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(window.criterion(2), QString());
        QCOMPARE(window.fm().nxgr()->inputLine()->state(), InputState::Active);
        // Addresses are compared as text and not by house number: 101 comes before 7 because the
        // character 1 sorts before 7.
        QCOMPARE(window.column(2), (QStringList{"ПР. МИРА, 101", "ПР. МИРА, 7", "УЛ. ЛЕНИНА, 1",
                                                "УЛ. ЛЕНИНА, 5", "УЛ. САДОВАЯ, 33"}));
        QCOMPARE(header->sortMarkColumn(), 2);
    }

    void theHeadingsPressActionSorts() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        window.key(Qt::Key_Return);
        // Starts at the central widget and walks down, as a screen reader would. The headings must
        // be its first child.
        QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(fm.centralWidget());
        QAccessibleInterface* headings = pane->child(0);
        QCOMPARE(headings->object(), fm.nxgr()->inputHeader());
        QCOMPARE(headings->parent(), pane);
        QCOMPARE(headings->childCount(), 3);
        QStringList names;
        QStringList keys;
        for (int index = 0; index < 3; ++index) {
            QAccessibleInterface* heading = headings->child(index);
            QCOMPARE(heading->role(), QAccessible::ColumnHeader);
            // Parent, child and index must agree in both directions, or a client walking the tree
            // would lose its place.
            QCOMPARE(heading->parent(), headings);
            QCOMPARE(headings->indexOfChild(heading), index);
            QAccessibleActionInterface* action = heading->actionInterface();
            QVERIFY(action);
            QCOMPARE(action->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
            names << heading->text(QAccessible::Name);
            // The key bindings are collected from the action itself, so that the shortcuts
            // announced can be compared with the ones that sort.
            keys << action->keyBindingsForAction(QAccessibleActionInterface::pressAction());
        }
        QCOMPARE(names, (QStringList{"Телефон", "Фамилия или название организации", "Адрес"}));
        QCOMPARE(keys, (QStringList{"Ctrl+1", "Ctrl+2", "Ctrl+3"}));

        headings->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(window.column(2).first(), QStringLiteral("ПР. МИРА, 101"));
        QCOMPARE(fm.nxgr()->inputHeader()->sortMarkColumn(), 2);
        // An unknown action must do nothing. Had it counted as a second press, the order would be
        // reversed and the first address would be the one that was last.
        headings->child(2)->actionInterface()->doAction(QStringLiteral("no such action"));
        QCOMPARE(window.column(2).first(), QStringLiteral("ПР. МИРА, 101"));
        QCOMPARE(headings->child(0)->actionInterface()->keyBindingsForAction(
                     QStringLiteral("no such action")),
                 QStringList{});
        // An index past the last heading gives a null pointer, so callers have to check what they
        // get.
        QCOMPARE(headings->child(3), nullptr);

        // The child index is the place on screen, not the column number: the phone, column 0,
        // becomes child 2 once it is moved to the right.
        fm.nxgr()->inputHeader()->moveSection(0, 2); // told in screen order
        QCOMPARE(headings->child(2)->text(QAccessible::Name), QStringLiteral("Телефон"));
    }
};

KALIVOR_WINDOW_TEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
