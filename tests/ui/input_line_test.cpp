// The input line: its states, the editor opened on demand, Enter, Esc and
// clicks, and criteria that stay with their column.
#include "window_fixture.h"
#include "window_test_main.h"

#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

// Drives a shown window with simulated keys, clicks and clipboard text and checks how the input
// line reacts. Each test builds its own window, so criteria and rows start afresh, while the
// clipboard is shared by the whole process and is set just before it is pasted. Three things are
// watched apart from one another: the state of the line, the text in the editor and the stored
// criterion. Enter stores the text and searches, a click elsewhere in the grid stores it without a
// search, and Esc drops it. A slot ending in _data supplies the rows for the slot of the same
// name.
class InputLineTest : public QObject {
    Q_OBJECT

private slots:
    // The line is active while the keyboard focus is on the grid. The editor holds the focus only
    // while it is open, so keys pressed before that reach the line by way of the grid.
    void startsActiveOnThePhoneColumn() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        QCOMPARE(line->state(), InputState::Active);
        QCOMPARE(line->selectedColumn(), 0);
        QCOMPARE(QApplication::focusWidget(), window.fm().nxgr());
    }

    // The column names must match the variables that QFETCH declares in the test, as the values
    // are looked up by name.
    void typedCharacterOpensTheEditorWithItselfAsItsText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("editorText");
        QTest::newRow("a digit replaces the old criterion") << "5"
                                                            << "5";
        QTest::newRow("a Cyrillic letter, kept as typed") << "ж"
                                                          << "ж";
        // The replacement happens as the editor opens, not when the criterion is stored: the
        // editor itself is expected to show the question mark.
        QTest::newRow("a character beyond the code page becomes ?") << "日"
                                                                    << "?";
    }
    void typedCharacterOpensTheEditorWithItselfAsItsText() {
        QFETCH(QString, typed);
        QFETCH(QString, editorText);
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        // The first 7 opens the editor and the others go into it. This leaves a stored criterion
        // for the next typed character to replace.
        window.type(QStringLiteral("777"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.criterion(0), QStringLiteral("777"));
        QCOMPARE(line->state(), InputState::Active);

        // The new character does not join the old criterion: typing 5 over 777 gives 5, not 7775.
        window.type(typed);
        QCOMPARE(line->state(), InputState::Editing);
        QCOMPARE(line->editedColumn(), 0);
        QCOMPARE(line->editor()->text(), editorText);
        QCOMPARE(window.criterion(0), QStringLiteral("777")); // not stored before Enter
        window.key(Qt::Key_Return);
        QCOMPARE(window.criterion(0), editorText);
    }

    // A plain blank has text, yet it opens no editor. Tab moves the selection to the next column,
    // so Backspace is pressed on the name criterion, and the line stays active throughout.
    void blankAndControlKeysOpenNoEditor() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.type(QStringLiteral(" "));
        window.key(Qt::Key_Tab);
        window.key(Qt::Key_Backspace);
        QCOMPARE(line->state(), InputState::Active);
    }

    // A control character is no typed character, whether a key gives it
    // (Delete comes with the text U+007F) or an input method does: the
    // criteria stay.
    void controlCharactersLeaveTheCriteriaAlone_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("Delete, U+007F") << Qt::Key_Delete << QStringLiteral("\x7f");
        // Qt::Key_unknown keeps the key code out of the decision: only the text of the event could
        // open an editor here.
        QTest::newRow("Ctrl+A as typed, U+0001") << Qt::Key_unknown << QStringLiteral("\x01");
        QTest::newRow("U+001F") << Qt::Key_unknown << QStringLiteral("\x1f");
        QTest::newRow("U+0080, first of C1") << Qt::Key_unknown << QStringLiteral("\u0080");
        QTest::newRow("U+0085, next line") << Qt::Key_unknown << QStringLiteral("\u0085");
        QTest::newRow("U+009F, last of C1") << Qt::Key_unknown << QStringLiteral("\u009f");
    }
    void controlCharactersLeaveTheCriteriaAlone() {
        QFETCH(Qt::Key, key);
        QFETCH(QString, text);
        // Just one of the two names matches the criterion. If a control character replaced it, the
        // search at the end would no longer show exactly the row with phone 1.
        ShownWindow window({{"1", "ПЕТРОВ", "А"}, {"2", "СИДОРОВ", "Б"}});
        InputLine* line = window.fm().nxgr()->inputLine();
        window.key(Qt::Key_Right);
        window.type(QStringLiteral("петров"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0), QStringList{"1"});

        // The search has put the selection back on column 0, so Right is needed to return to the
        // name criterion before the control character is sent.
        window.key(Qt::Key_Right);
        // Sent directly because the key code and the text must be given separately, for instance
        // Delete together with U+007F.
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), key, text, Qt::NoModifier);
        QCOMPARE(line->state(), InputState::Active);
        // A second search shows what is really stored: the same single row and a status of one
        // record mean that the criterion is still whole.
        window.key(Qt::Key_Return);
        QCOMPARE(window.criterion(1), QStringLiteral("петров"));
        QCOMPARE(window.column(0), QStringList{"1"});
        QCOMPARE(window.fm().sb()->panelText(), QStringLiteral("    Найдено 1 записей"));
    }

    // The first character above the control ranges still opens the editor.
    void charactersNextToTheControlRangesOpenTheEditor_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("~ before U+007F") << QStringLiteral("~");
        QTest::newRow("U+00A0 after C1") << QStringLiteral("\u00a0");
    }
    // The text must arrive unchanged. U+00A0 is neither turned into a question mark nor ignored as
    // the plain blank is.
    void charactersNextToTheControlRangesOpenTheEditor() {
        QFETCH(QString, typed);
        ShownWindow window(smallDirectory());
        window.type(typed);
        QCOMPARE(window.fm().nxgr()->inputLine()->state(), InputState::Editing);
        QCOMPARE(window.fm().nxgr()->inputLine()->editor()->text(), typed);
    }

    // A click edits the stored criterion, whereas typing replaces it. The caret stands after the
    // last of the four letters and nothing is selected, so further typing adds to the text instead
    // of overwriting it.
    void clickOpensTheEditorWithTheCriterionCaretAtTheEnd() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.key(Qt::Key_Right);
        window.type(QStringLiteral("иван"));
        window.key(Qt::Key_Return);

        // After Enter the selection is on column 0. The click chooses column 1 by itself, without
        // any arrow key.
        window.clickInputCell(1);
        QCOMPARE(line->editedColumn(), 1);
        QCOMPARE(line->editor()->text(), QStringLiteral("иван"));
        QCOMPARE(line->editor()->cursorPosition(), 4);
        QVERIFY(!line->editor()->hasSelectedText());
        QCOMPARE(QApplication::focusWidget(), line->editor());
    }

    void escapeBringsBackThePreviousCriterion() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.key(Qt::Key_Right);
        window.key(Qt::Key_Right);
        window.type(QStringLiteral("мира"));
        window.key(Qt::Key_Return);
        // The rows found by the stored criterion are kept here, so that a search started by Esc
        // would show up as a difference.
        const QStringList shown = window.column(0);

        window.clickInputCell(2);
        // Inside an open editor a leading blank is ordinary text. The click left the caret at the
        // end, so the result is the old criterion followed by the typed part.
        window.type(QStringLiteral(" 101"));
        QCOMPARE(line->editor()->text(), QStringLiteral("мира 101"));
        window.key(Qt::Key_Escape);
        QCOMPARE(window.criterion(2), QStringLiteral("мира"));
        QCOMPARE(line->state(), InputState::Active);
        // The editor object is still there after closing and is merely hidden, so editor() can be
        // called in every state this file tests.
        QVERIFY(!line->editor()->isVisible());
        QCOMPARE(QApplication::focusWidget(), window.fm().nxgr());
        QCOMPARE(window.column(0), shown); // Esc runs no search
    }

    void clickOnAnotherInputCellStoresTheOpenOne() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.type(QStringLiteral("234"));
        // Leaving the open cell by a click saves its text, unlike Esc. A search for 234 would have
        // found 2345671 and 2345672, so a row count of zero shows that none ran.
        window.clickInputCell(2);
        QCOMPARE(window.criterion(0), QStringLiteral("234"));
        QCOMPARE(line->editedColumn(), 2);
        QVERIFY(window.fm().nxgr()->model()->rowCount() == 0); // and no search ran
    }

    // Two searches in a row: the second must still use the phone criterion stored by the first.
    // After each Enter the editor is closed and the selection is back on column 0.
    void enterStoresRefusesTheRowAndSearchesKeepingAllCriteria() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.type(QStringLiteral("234"));
        // The selected column must not change here, because Enter has to store 234 in the phone
        // column, where the editor was opened.
        window.key(Qt::Key_Right); // moves the caret inside the editor only
        window.key(Qt::Key_Return);
        window.clickInputCell(1);
        window.type(QStringLiteral("иванов"));
        window.key(Qt::Key_Return);

        QCOMPARE(window.fm().controller().rows().size(), 2u); // the found rows, no input row
        QCOMPARE(window.criterion(0), QStringLiteral("234"));
        QCOMPARE(window.criterion(1), QStringLiteral("иванов"));
        QCOMPARE(window.column(0), (QStringList{"2345671", "2345672"}));
        QCOMPARE(line->state(), InputState::Active);
        QCOMPARE(line->selectedColumn(), 0);
        QVERIFY(!line->editor()->isVisible());
    }

    void clickOnARowWhileEditingStoresTheCriterionAndRunsNoSearch() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        // With no criteria stored, Enter lists the whole directory, which gives rows to click on.
        window.key(Qt::Key_Return);
        const QStringList shown = window.column(0);
        // Both the rows and the status text are compared later, so a search that changed either of
        // them would be noticed.
        const QString status = window.fm().sb()->panelText();

        window.clickInputCell(1);
        window.type(QStringLiteral("петров"));
        // The click does two things: it stores the open text and moves the selection from the line
        // to row 2, which makes the line inactive.
        window.clickRow(2);

        QCOMPARE(window.criterion(1), QStringLiteral("петров"));
        QCOMPARE(window.column(0), shown);
        QCOMPARE(window.fm().sb()->panelText(), status);
        QCOMPARE(line->state(), InputState::Inactive);
        QVERIFY(!line->editor()->isVisible());
        QCOMPARE(window.fm().nxgr()->currentIndex().row(), 2);
        QCOMPARE(window.fm().nxgr()->selectionModel()->selectedRows().size(), 1);
    }

    void arrowKeysMoveBetweenTheInputLineAndTheRows() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Down); // no rows: stays in the input line
        QCOMPARE(line->state(), InputState::Active);
        window.key(Qt::Key_Left); // at the first column already
        QCOMPARE(line->selectedColumn(), 0);
        window.key(Qt::Key_Right);
        window.key(Qt::Key_Right);
        // Right stops at the last column: three presses from column 0 give 1, 2 and 2. The arrows
        // do not wrap around.
        window.key(Qt::Key_Right); // at the last column already
        QCOMPARE(line->selectedColumn(), 2);

        window.key(Qt::Key_Return);
        QCOMPARE(line->selectedColumn(), 0); // the new rows select column 0
        window.key(Qt::Key_Down);
        QCOMPARE(line->state(), InputState::Inactive);
        QCOMPARE(grid->currentIndex().row(), 0);
        window.key(Qt::Key_Down);
        QCOMPARE(grid->currentIndex().row(), 1);
        window.type(QStringLiteral("5")); // no search by typing: row 4 begins with 5
        QCOMPARE(grid->currentIndex().row(), 1);
        QCOMPARE(line->state(), InputState::Inactive);
        // From row 1 this goes to row 0, so the line is still inactive. Only the next Up, with no
        // row left above, returns to the line.
        window.key(Qt::Key_Up);
        QCOMPARE(line->state(), InputState::Inactive);
        window.key(Qt::Key_Up);
        QCOMPARE(line->state(), InputState::Active);
        window.type(QStringLiteral("4"));
        QCOMPARE(line->editor()->text(), QStringLiteral("4"));
    }

    void enterOnASelectedRowSearchesWithTheStoredCriteria() {
        ShownWindow window(smallDirectory());
        window.key(Qt::Key_Right);
        window.type(QStringLiteral("ИВАНОВ"));
        window.key(Qt::Key_Return);
        // With a row selected, Enter does not open or edit anything. It repeats the search with
        // what is stored, and the new rows start with none of them current.
        window.clickRow(1);
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(1), (QStringList{"ИВАНОВ ИВАН", "ИВАНОВА МАРИЯ"}));
        QVERIFY(!window.fm().nxgr()->currentIndex().isValid());
    }

    void criteriaStayWithTheirColumnWhenColumnsMove() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        InputLine* line = grid->inputLine();
        window.type(QStringLiteral("3"));
        window.key(Qt::Key_Return);
        // moveSection takes places on screen, so the phone goes from place 0 to place 2, while its
        // column number stays 0. Cells, criteria and rows go on being addressed by column number.
        grid->inputHeader()->moveSection(0, 2); // phone now shown rightmost

        QVERIFY(line->cellRect(0).left() > line->cellRect(2).left());
        window.clickInputCell(0);
        QCOMPARE(line->editedColumn(), 0);
        QCOMPARE(line->editor()->text(), QStringLiteral("3"));
        QCOMPARE(line->editor()->geometry().left(), line->cellRect(0).left());
        // The click put the caret after the 3, so the criterion becomes 34. It finds 3456789 but
        // not 2345671, which has 34 further inside: a phone is matched from its beginning.
        window.type(QStringLiteral("4"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0), (QStringList{"3456789"}));
        QVERIFY(grid->visualRect(grid->model()->index(0, 0)).left() >
                grid->visualRect(grid->model()->index(0, 2)).left());

        // Left and Right follow the order on screen: name, address, phone.
        grid->setFocus();
        // The search selected column 0, which is now the rightmost. Left therefore goes from 0 to
        // 2, then to 1, and stays there because 1 is the leftmost.
        window.key(Qt::Key_Left);
        QCOMPARE(line->selectedColumn(), 2);
        window.key(Qt::Key_Left);
        QCOMPARE(line->selectedColumn(), 1);
        window.key(Qt::Key_Left);
        QCOMPARE(line->selectedColumn(), 1);
    }

    void theEditorFollowsItsColumnWhenResized() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.clickInputCell(1);
        // The editor is already open when column 0 changes its width. Column 1 now begins at 150,
        // and the editor must move there without being opened again.
        window.fm().nxgr()->inputHeader()->resizeSection(0, 150);
        QCOMPARE(line->editor()->geometry().left(), 150);
        // The editor is one pixel narrower than its cell.
        QCOMPARE(line->editor()->geometry().width(), line->cellRect(1).width() - 1);
    }
    // A paste on the selected address criterion, then Enter: the rows found
    // are those of the pasted text, not of the criterion it replaced.
    void pasteOnASelectedCriterionOpensItsEditorWithTheFirstLine_data() {
        // The key and the modifiers travel as plain integers and are cast back to their Qt types
        // when the key is pressed.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("criterion");
        QTest::addColumn<QStringList>("addresses");
        const int ctrl = int(Qt::ControlModifier);
        const int shift = int(Qt::ShiftModifier);
        const QStringList mira{"ПР. МИРА, 101", "ПР. МИРА, 7"};
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << "мира"
                                << "мира" << mira;
        QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << shift << "мира"
                                      << "мира" << mira;
        QTest::newRow("several lines: the first") << int(Qt::Key_V) << ctrl << "мира\nленина\n"
                                                  << "мира" << mira;
        // The carriage return has to go together with the line feed. Left in place, it would be
        // part of the criterion.
        QTest::newRow("line ends of another system")
            << int(Qt::Key_Insert) << shift << "мира\r\nленина"
            << "мира" << mira;
        // Three characters become three question marks. The last one takes four bytes in UTF-8 and
        // two units in a QString, yet it counts as one character.
        QTest::newRow("beyond the code page: ?, as typed")
            << int(Qt::Key_V) << ctrl << QString::fromUtf8("мира 日本\xF0\x9F\x98\x80")
            << "мира ???" << QStringList{};
        // Tabs are dropped, not turned into blanks. The result has no blank after the full stop,
        // while the stored addresses have one, so nothing is found.
        QTest::newRow("a copied row: the tabs are no typed characters")
            << int(Qt::Key_V) << ctrl << "ПР.\tМИРА"
            << "ПР.МИРА" << QStringList{};
    }
    void pasteOnASelectedCriterionOpensItsEditorWithTheFirstLine() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, clipboard);
        QFETCH(QString, criterion);
        QFETCH(QStringList, addresses);
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.key(Qt::Key_Right);
        window.key(Qt::Key_Right);
        // The old criterion finds other addresses than the pasted one, so the rows at the end tell
        // which of the two was used.
        window.type(QStringLiteral("ленина"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(2), (QStringList{"УЛ. ЛЕНИНА, 5", "УЛ. ЛЕНИНА, 1"}));
        window.key(Qt::Key_Right);
        window.key(Qt::Key_Right);
        QCOMPARE(line->selectedColumn(), 2);

        QGuiApplication::clipboard()->setText(clipboard);
        window.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(line->state(), InputState::Editing);
        QCOMPARE(line->editedColumn(), 2);
        QCOMPARE(line->editor()->text(), criterion);
        QCOMPARE(line->editor()->cursorPosition(), criterion.size()); // caret at the end
        QCOMPARE(window.criterion(2), QStringLiteral("ленина"));      // not stored before Enter
        window.key(Qt::Key_Return);
        QCOMPARE(window.criterion(2), criterion);
        QCOMPARE(window.column(2), addresses);
    }

    void anEmptyClipboardOpensNoEditor() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.type(QStringLiteral("234"));
        window.key(Qt::Key_Return);
        // The second text has content, but only after a line end. Its first line is empty, and
        // that alone decides, so no editor opens and the criterion is not cleared.
        for (const QString& clipboard : {QString(), QStringLiteral("\nмира")}) {
            QGuiApplication::clipboard()->setText(clipboard);
            window.key(Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(line->state(), InputState::Active);
            QCOMPARE(window.criterion(0), QStringLiteral("234"));
        }
    }

    // An open editor pastes at its caret, as any edit field does; a selected
    // row takes no paste at all.
    void anOpenEditorAndARowKeepTheirOwnPaste() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.key(Qt::Key_Right);
        // The editor is left open with the caret after the third letter, so the paste completes
        // the word instead of replacing it.
        window.type(QStringLiteral("ива"));
        QGuiApplication::clipboard()->setText(QStringLiteral("нов"));
        window.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(line->editor()->text(), QStringLiteral("иванов"));
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(1), (QStringList{"ИВАНОВ ИВАН", "ИВАНОВА МАРИЯ"}));

        window.key(Qt::Key_Down);
        QCOMPARE(line->state(), InputState::Inactive);
        // The clipboard still holds text here, so it is the selected row that makes the paste do
        // nothing.
        window.key(Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(line->state(), InputState::Inactive);
        QCOMPARE(window.criterion(1), QStringLiteral("иванов"));
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file:
// without it the meta-object code would be missing at link time.
KALIVOR_WINDOW_TEST_MAIN(InputLineTest)
#include "input_line_test.moc"
