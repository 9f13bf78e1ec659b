// The grid as it is seen: sizes and colours, the selected row, sorting by a
// heading, the widths of the auto-sized columns, the text-fit hint and what
// assistive technology is told.
#include "window_fixture.h"
#include "window_test_main.h"

#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

namespace {

const QColor kCream(255, 251, 240);
const QColor kYellow(255, 255, 0);
const QColor kMoneyGreen(192, 220, 192);

QColor pixel(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point * widget->devicePixelRatioF());
}

// A point inside a row's name cell, clear of its text.
QPoint besideText(ResultGrid* grid, int row) {
    const QRect cell = grid->visualRect(grid->model()->index(row, 1));
    return {cell.left() + 3, cell.center().y()};
}

QList<int> widths(ResultGrid* grid) {
    return {grid->columnWidth(0), grid->columnWidth(1), grid->columnWidth(2)};
}

} // namespace

class GridTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowHasItsDesignSizes() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        ResultGrid* grid = fm.nxgr();
        QCOMPARE(grid->size(), QSize(657, 248));
        QCOMPARE(fm.sb()->size(), QSize(657, 25));
        QCOMPARE(fm.sb()->panel()->width(), 657); // the one panel spans the bar
        QCOMPARE(fm.height(), fm.menuBar()->height() + 248 + 25);
        QCOMPARE(grid->inputHeader()->height(), 30 + 27);
        QCOMPARE(grid->inputHeader()->viewport()->height(), 30);
        QCOMPARE(grid->inputLine()->geometry(), QRect(0, 30, grid->inputHeader()->width(), 27));
        QCOMPARE(widths(grid), (QList<int>{100, 305, 250}));
        window.key(Qt::Key_Return);
        QCOMPARE(grid->rowHeight(0), 16);
    }

    void selectedRowIsPaintedOnlyWhileTheRowsHaveTheFocus() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        window.key(Qt::Key_Down);
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 0)), kYellow);
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 1)), kCream);

        window.key(Qt::Key_Up); // back in the input line: the row stays selected, unpainted
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 0)), kCream);
        QCOMPARE(pixel(grid->inputLine(), grid->inputLine()->cellRect(0).topLeft() + QPoint(2, 2)),
                 kYellow);

        window.key(Qt::Key_Down);
        grid->clearFocus();
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 0)), kCream);
    }

    void gridLinesAndHeadingsHaveTheirColours() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        const QColor buttonFace = QApplication::palette().color(QPalette::Button);
        const QRect cell = grid->visualRect(grid->model()->index(0, 1));
        // A cell's rectangle ends before the grid lines below it and to its right.
        QCOMPARE(pixel(grid->viewport(), {cell.center().x(), cell.bottom() + 1}), buttonFace);
        QCOMPARE(pixel(grid->viewport(), {cell.right() + 1, cell.center().y()}), buttonFace);
        QCOMPARE(pixel(grid->viewport(), {10, grid->viewport()->height() - 2}), kCream);
        InputHeader* header = grid->inputHeader();
        QCOMPARE(pixel(header->viewport(), {header->sectionPosition(1) + 4, 4}), kMoneyGreen);
        QCOMPARE(pixel(window.fm().sb(), {4, 1}), kMoneyGreen);
    }

    void headingClicksSortTheRowsAndKeepTheSelectedRow() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        window.clickRow(1); // ПЕТРОВ ПЁТР

        window.clickHeading(1);
        const QStringList ascending{"АКСЁНОВ ОЛЕГ", "ИВАНОВ ИВАН", "ИВАНОВА МАРИЯ",
                                    "ООО \"РОГА И КОПЫТА\" (ОТДЕЛ СНАБЖЕНИЯ И СБЫТА, ПРИЁМНАЯ "
                                    "ДИРЕКТОРА)",
                                    "ПЕТРОВ ПЁТР"};
        QCOMPARE(window.column(1), ascending);
        QCOMPARE(window.column(0), (QStringList{"1234567", "2345671", "2345672", "5678901",
                                                "3456789"})); // whole rows move
        QCOMPARE(grid->currentIndex().row(), 4);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 4);

        window.clickHeading(1);
        QStringList descending(ascending.rbegin(), ascending.rend());
        QCOMPARE(window.column(1), descending);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 0);

        // A new search brings the query's order; the column is still the
        // sorted one, so its next click flips the direction again.
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0).first(), QStringLiteral("2345671"));
        window.clickHeading(1);
        QCOMPARE(window.column(1), ascending);
    }

    void anotherColumnSortsInItsOwnDirection() {
        ShownWindow window(smallDirectory());
        window.key(Qt::Key_Return);
        window.clickHeading(1);
        window.clickHeading(1); // the name column is now descending
        window.clickHeading(0); // the phone column keeps ascending
        QCOMPARE(window.column(0),
                 (QStringList{"1234567", "2345671", "2345672", "3456789", "5678901"}));
        window.clickHeading(1); // back to the name column: sorted by its own descending kind
        QCOMPARE(window.column(1).first(), QStringLiteral("ПЕТРОВ ПЁТР"));
    }

    void sortingClosesTheEditorWithoutStoring() {
        ShownWindow window(smallDirectory());
        window.key(Qt::Key_Return);
        window.clickInputCell(2);
        window.type(QStringLiteral("ленина"));
        window.clickHeading(0);
        QCOMPARE(window.criterion(2), QString());
        QVERIFY(!window.fm().nxgr()->inputLine()->editor()->isVisible());
        QCOMPARE(window.column(0).first(), QStringLiteral("1234567"));
    }

    void sortingAnEmptyGridStillMakesTheColumnSorted() {
        ShownWindow window(smallDirectory());
        window.clickHeading(0); // sorted, ascending
        window.key(Qt::Key_Return);
        window.clickHeading(0); // the second click flips it
        QCOMPARE(window.column(0),
                 (QStringList{"5678901", "3456789", "2345672", "2345671", "1234567"}));
    }

    void autoSizedColumnsShareTheClientWidth_data() {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<QList<int>>("expected");
        // The client width is the window's less the grid's frame of one pixel a side.
        QTest::newRow("the design width keeps the design widths")
            << 657 << QList<int>{100, 305, 250};
        QTest::newRow("wider: 655 left, shared 305:250") << 757 << QList<int>{100, 360, 295};
        QTest::newRow("narrower: 355 left") << 457 << QList<int>{100, 195, 160};
        QTest::newRow("too narrow: at least 8 pixels each") << 100 << QList<int>{100, 8, 8};
    }
    void autoSizedColumnsShareTheClientWidth() {
        QFETCH(int, windowWidth);
        QFETCH(QList<int>, expected);
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.fm().resize(windowWidth, window.fm().height());
        QTRY_COMPARE(grid->width(), windowWidth);
        QCOMPARE(widths(grid), expected);
    }

    void sharesFollowTheWidthsTheUserGave() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        grid->inputHeader()->resizeSection(1, 405); // the user widens the name column
        grid->inputHeader()->resizeSection(0, 150);
        window.fm().resize(757, window.fm().height());
        QTRY_COMPARE(grid->width(), 757);
        // 755 - 150 = 605 shared 405:250
        QCOMPARE(widths(grid), (QList<int>{150, 374, 231}));
        window.fm().resize(657, window.fm().height());
        QTRY_COMPARE(grid->width(), 657);
        QCOMPARE(widths(grid), (QList<int>{150, 312, 193})); // 505 shared 374:231
    }

    void aVerticalScrollBarNarrowsTheSharedColumns() {
        ShownWindow window(numberedDirectory(50));
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
        const int client = grid->viewport()->width();
        QVERIFY(client < 655);
        QCOMPARE(grid->columnWidth(0), 100);
        QVERIFY(grid->columnWidth(1) + grid->columnWidth(2) <= client - 100);
        QVERIFY(grid->columnWidth(1) + grid->columnWidth(2) >= client - 101);
        QTRY_VERIFY(!grid->horizontalScrollBar()->isVisible()); // once the layout has settled
    }

    void theHintShowsTextWiderThanItsColumn() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        const QString longName = window.column(1).at(4);

        auto hintAt = [grid](int row, int column) {
            const QPoint point = grid->visualRect(grid->model()->index(row, column)).center();
            QHelpEvent event(QEvent::ToolTip, point, grid->viewport()->mapToGlobal(point));
            QApplication::sendEvent(grid->viewport(), &event);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QTRY_COMPARE(hintAt(4, 1), longName);
        QTRY_COMPARE(hintAt(0, 1), QString()); // "ИВАНОВ ИВАН" fits
    }

    void assistiveTechnologySeesTheInputCellsTheGridAndTheStatus() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        window.key(Qt::Key_Right);
        window.type(QStringLiteral("иванов"));
        window.key(Qt::Key_Return);

        QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(fm.centralWidget());
        QVERIFY(pane);
        QCOMPARE(pane->childCount(), 3);
        QAccessibleInterface* line = pane->child(1);
        QCOMPARE(line->object(), fm.nxgr()->inputLine());
        QCOMPARE(line->parent(), pane);
        QCOMPARE(line->childCount(), 3);
        QStringList names;
        QStringList values;
        for (int index = 0; index < 3; ++index) {
            QAccessibleInterface* cell = line->child(index);
            QCOMPARE(cell->role(), QAccessible::EditableText);
            QCOMPARE(cell->parent(), line);
            QCOMPARE(line->indexOfChild(cell), index);
            names << cell->text(QAccessible::Name);
            values << cell->text(QAccessible::Value);
            QCOMPARE(cell->textInterface()->text(0, cell->textInterface()->characterCount()),
                     values.last());
        }
        QCOMPARE(names, (QStringList{"Телефон", "Фамилия или название организации", "Адрес"}));
        QCOMPARE(values, (QStringList{"", "иванов", ""}));
        QVERIFY(line->child(0)->state().focused);

        QAccessibleInterface* table = pane->child(2);
        QCOMPARE(table->role(), QAccessible::Table);
        QCOMPARE(table->tableInterface()->rowCount(), 2);
        QCOMPARE(table->tableInterface()->cellAt(1, 1)->text(QAccessible::Name),
                 QStringLiteral("ИВАНОВА МАРИЯ"));

        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(fm.sb()->panel());
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("    Найдено 2 записей"));

        fm.nxgr()->inputHeader()->moveSection(0, 2); // cells are told in screen order
        QCOMPARE(line->child(2)->text(QAccessible::Name), QStringLiteral("Телефон"));
        window.clickInputCell(0); // the open editor joins them, named as its column
        QCOMPARE(line->childCount(), 4);
        QCOMPARE(line->child(3)->text(QAccessible::Name), QStringLiteral("Телефон"));
    }
};

KALIVOR_WINDOW_TEST_MAIN(GridTest)
#include "grid_test.moc"
