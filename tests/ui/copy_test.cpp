// Copying a result row: Ctrl+C, Ctrl+Insert and the row's context menu put
// its cells on the clipboard; the input line's editor keeps its own copy.
#include "window_fixture.h"
#include "window_test_main.h"

#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/row_copy.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include <functional>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

namespace {

// Put on the clipboard before each test; finding it again shows that nothing was copied.
const QString kUntouched = QStringLiteral("what the clipboard held before");
// The whole row as expected on the clipboard: cells in column order with a tab between them and
// none at the end.
const QString kFirstRow = QStringLiteral("2345671\tИВАНОВ ИВАН\tУЛ. ЛЕНИНА, 5");
const QString kSecondRow = QStringLiteral("3456789\tПЕТРОВ ПЁТР\tПР. МИРА, 101");

QString clipboardText() {
    // Reads the ordinary clipboard and not the primary selection, which is a separate buffer on
    // platforms that have one.
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

// A search for every entry, the first row selected from the input line.
void searchAndSelectFirstRow(ShownWindow& window) {
    // Enter with no criterion lists every entry, and Down then leaves the input line for the first
    // row. Both presses are needed: after Enter alone no row is selected.
    window.key(Qt::Key_Return);
    window.key(Qt::Key_Down);
}

void rightClickRow(ShownWindow& window, int row) {
    ResultGrid* grid = window.fm().nxgr();
    // visualRect gives viewport coordinates, which is why the events below go to the viewport and
    // not to the grid itself.
    const QPoint centre = grid->visualRect(grid->model()->index(row, 1)).center();
    QTest::mousePress(grid->viewport(), Qt::RightButton, {}, centre);
    // The context menu request is sent by hand between press and release. It carries the point
    // twice, in viewport and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre,
                            grid->viewport()->mapToGlobal(centre));
    QApplication::sendEvent(grid->viewport(), &event);
    QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, centre);
}

QMenu* openMenu() {
    // Null when no popup is open and also when the open popup is not a menu.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

} // namespace

class CopyTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test and each data row, so every row starts
    // from the same clipboard text.
    void init() { QGuiApplication::clipboard()->setText(kUntouched); }
    void cleanup() {
        // A failed check can leave the menu open, and an open popup would take the input meant for
        // the next test.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    }

    void theCopyKeysCopyTheCurrentRowAsTabSeparatedCells_data() {
        QTest::addColumn<int>("key");
        // The key travels through the data table as an int and is cast back to Qt::Key where it is
        // pressed.
        QTest::newRow("Ctrl+C") << int(Qt::Key_C);
        QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert);
    }
    void theCopyKeysCopyTheCurrentRowAsTabSeparatedCells() {
        QFETCH(int, key);
        ShownWindow window(smallDirectory());
        searchAndSelectFirstRow(window);
        QTest::keyClick(window.fm().nxgr(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(clipboardText(), kFirstRow);

        // The next row down; a moved column keeps its place in the text.
        window.key(Qt::Key_Down);
        // Moves the phone column from first to last on screen. The expected text still begins with
        // the phone, so the copy follows the columns' own order and not the displayed one.
        window.fm().nxgr()->inputHeader()->moveSection(0, 2);
        QTest::keyClick(window.fm().nxgr(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(clipboardText(), kSecondRow);
    }

    void aCopiedRowIsTheSortedRowShown() {
        ShownWindow window(smallDirectory());
        window.key(Qt::Key_Return);
        window.clickHeading(1); // by name: АКСЁНОВ first
        // Row 0 as displayed. The unsorted result starts with 2345671, so copying by the old
        // position would give another entry.
        window.clickRow(0);
        QTest::keyClick(window.fm().nxgr(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboardText(), QStringLiteral("1234567\tАКСЁНОВ ОЛЕГ\tУЛ. САДОВАЯ, 33"));
    }

    void nothingIsCopiedWithoutARowSelected() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier); // an empty grid
        QTest::keyClick(grid, Qt::Key_Menu);
        // With no row to act on, the Menu key must not open an empty or disabled menu either.
        QVERIFY(openMenu() == nullptr);

        window.key(Qt::Key_Return); // rows, but the input line is still active
        // Shows that the rows are there but the keyboard is still in the input line, so no row
        // counts as selected.
        QCOMPARE(grid->inputLine()->state(), InputState::Active);
        QTest::keyClick(grid, Qt::Key_Insert, Qt::ControlModifier);
        QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(openMenu() == nullptr);

        window.type(QStringLiteral("9")); // a search that finds nothing
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0), QStringList{});
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        // One check at the end is enough for all the presses above, since a copy made by any of
        // them would have replaced the text.
        QCOMPARE(clipboardText(), kUntouched);
    }

    void anOpenEditorCopiesItsOwnSelection() {
        ShownWindow window(smallDirectory());
        searchAndSelectFirstRow(window);
        window.clickInputCell(1);
        window.type(QStringLiteral("ИВАН"));
        QLineEdit* editor = window.fm().nxgr()->inputLine()->editor();
        // Confirms that the focus has moved to the editor before keys are sent to it. A result row
        // was selected first, so there is something the grid could wrongly copy.
        QCOMPARE(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboardText(), QStringLiteral("ИВАН"));
        // The clipboard already holds this word, so the press shows that the second copy key does
        // not put the row there instead.
        QTest::keyClick(editor, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(clipboardText(), QStringLiteral("ИВАН"));
    }

    void theRowMenuOffersItsTwoEntriesAndCopiesTheChosenOne_data() {
        QTest::addColumn<QString>("way");
        // Number of presses of Down before Return.
        QTest::addColumn<int>("downs");
        QTest::addColumn<QString>("expected");
        // From the keyboard the menu opens on its first entry, from the mouse
        // on none.
        QTest::newRow("right click, the row") << "right click" << 1 << kSecondRow;
        // The first Down goes from no entry to the row, the second to the phone. From the keyboard
        // the row is already active, so one press fewer reaches the same entry.
        QTest::newRow("right click, the phone") << "right click" << 2 << "3456789";
        QTest::newRow("Menu key, the row") << "Menu" << 0 << kSecondRow;
        QTest::newRow("Menu key, the phone") << "Menu" << 1 << "3456789";
        QTest::newRow("Shift+F10, the row") << "Shift+F10" << 0 << kSecondRow;
        QTest::newRow("Shift+F10, the phone") << "Shift+F10" << 1 << "3456789";
    }
    void theRowMenuOffersItsTwoEntriesAndCopiesTheChosenOne() {
        QFETCH(QString, way);
        QFETCH(int, downs);
        QFETCH(QString, expected);
        ShownWindow window(smallDirectory());
        searchAndSelectFirstRow(window);
        ResultGrid* grid = window.fm().nxgr();
        if (way == QLatin1String("right click")) {
            // Row 0 is selected at this point and row 1 is clicked. The expected text is that of
            // row 1, so the menu must act on the row under the pointer.
            rightClickRow(window, 1);
        } else {
            window.key(Qt::Key_Down); // the second row
            QTest::keyClick(grid, way == QLatin1String("Menu") ? Qt::Key_Menu : Qt::Key_F10,
                            way == QLatin1String("Menu") ? Qt::NoModifier : Qt::ShiftModifier);
        }
        QMenu* menu = openMenu();
        QVERIFY(menu != nullptr);
        // The popup is the grid's own menu and not one made by the editor or the header.
        QCOMPARE(menu, grid->rowMenu());
        QStringList entries;
        for (const QAction* action : menu->actions()) {
            entries << action->text();
        }
        QCOMPARE(entries, (QStringList{"Копировать строку", "Копировать номер телефона"}));
        QCOMPARE(clipboardText(), kUntouched); // opening copies nothing
        // Fixes the starting point on which the numbers of Down presses in the table depend.
        QCOMPARE(menu->activeAction(),
                 way == QLatin1String("right click") ? nullptr : grid->rowMenu()->copyRow());

        for (int i = 0; i < downs; ++i) {
            QTest::keyClick(menu, Qt::Key_Down);
        }
        QTest::keyClick(menu, Qt::Key_Return);
        // Retries while events are processed, so the copy need not be finished when the key press
        // returns.
        QTRY_COMPARE(clipboardText(), expected);
        QVERIFY(openMenu() == nullptr);
    }

    void selectingARowFillsThePrimarySelectionWhereThereIsOne() {
        // Only some platforms, such as X11, keep a primary selection; elsewhere the test is
        // skipped rather than failed.
        if (!QGuiApplication::clipboard()->supportsSelection()) {
            QSKIP("this platform has no primary selection");
        }
        ShownWindow window(smallDirectory());
        searchAndSelectFirstRow(window);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), kFirstRow);
        // Selecting a row fills the primary selection alone; the ordinary clipboard changes only
        // on an explicit copy.
        QCOMPARE(clipboardText(), kUntouched);
    }
};

KALIVOR_WINDOW_TEST_MAIN(CopyTest)
#include "copy_test.moc"
