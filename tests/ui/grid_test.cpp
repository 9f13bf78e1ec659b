// The grid as it is seen: sizes and colours, the selected row, sorting by a
// heading, the widths of the auto-sized columns, the text-fit hint and what
// assistive technology is told.
#include "window_fixture.h"
#include "window_test_main.h"

#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"
#include "ui/window_placement.h"
#include "ui/window_style.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <cmath>

using namespace kalivor::ui;
// Declared at global scope and ahead of the first addColumn<ColumnWidths>, because Qt Test carries
// table values in a QVariant, which can hold a custom type only once it is a metatype.
Q_DECLARE_METATYPE(kalivor::ui::ColumnWidths)
using namespace kalivor::ui::testing;

namespace {

// Expected colours are written out as numbers, so the painting tests compare pixels with fixed
// values.
const QColor kCream(255, 251, 240);
const QColor kYellow(255, 255, 0);
const QColor kMoneyGreen(192, 220, 192);

// Takes a point in the widget's own logical coordinates. The grabbed image is in device pixels, so
// the point is scaled first: at a ratio of 2, (10, 4) reads image pixel (20, 8). The widget is
// rendered anew on each call, so two calls can show two states.
QColor pixel(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point * widget->devicePixelRatioF());
}

// A point inside a row's name cell, clear of its text.
QPoint besideText(ResultGrid* grid, int row) {
    // visualRect answers in viewport coordinates, so the point is meant for
    // pixel(grid->viewport(), ...), not for the grid itself, whose frame and header would shift
    // it.
    const QRect cell = grid->visualRect(grid->model()->index(row, 1));
    return {cell.left() + 3, cell.center().y()};
}

// Indexed by logical column (phone, name, address), so the order of the result stays the same if
// the user drags a heading elsewhere.
QList<int> widths(ResultGrid* grid) {
    return {grid->columnWidth(0), grid->columnWidth(1), grid->columnWidth(2)};
}

// The colour of a cell's text: its pixel farthest from the cream around it.
QColor textColour(QWidget* widget, const QRect& cell) {
    // Grabbed once before the loops; calling pixel() for each point would render the whole widget
    // again every time.
    const QImage image = widget->grab().toImage();
    const qreal ratio = widget->devicePixelRatioF();
    // Starting from cream means a cell with nothing darker in it yields cream. It also works on a
    // heading: the green's lightness is 206 against about 247 for cream, so the green replaces
    // cream and a darker mark then replaces the green.
    QColor darkest = kCream;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor colour = image.pixelColor(QPoint(x, y) * ratio);
            // Smoothed glyph edges are blends of text and background, so the darkest pixel is the
            // closest to the pure text colour.
            if (colour.lightness() < darkest.lightness()) {
                darkest = colour;
            }
        }
    }
    return darkest;
}

// A heading's description (its sort direction) as assistive technology reads it.
QString headingDescription(InputHeader* header, int column) {
    // The interface's children follow the headings' order on the screen, hence the step from
    // logical column to visual index.
    QAccessibleInterface* headings = QAccessible::queryAccessibleInterface(header);
    return headings->child(header->visualIndex(column))->text(QAccessible::Description);
}

// What a load the user starts does to the rows: a search, Next, Back or Reset.
enum class Load { Search, Next, Back, Reset };

// Only performs the action; the caller must have brought the window to a state where it makes
// sense, such as being on page 1 before Back.
void load(ShownWindow& window, Load kind) {
    Tfm& fm = window.fm();
    switch (kind) {
    case Load::Search:
        window.key(Qt::Key_Return);
        break;
    case Load::Next:
        window.clickCommand(fm.bs2());
        break;
    case Load::Back:
        window.clickCommand(fm.bs1());
        break;
    case Load::Reset:
        window.clickCommand(fm.clb());
        break;
    }
}

} // namespace

// Has to come after the unnamed namespace closes, since the macro specialises a Qt template and
// cannot do so inside another namespace. It lets Load be a column of a test table.
Q_DECLARE_METATYPE(Load)

class GridTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowHasItsDesignSizes() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        ResultGrid* grid = fm.nxgr();
        // The width is the three columns, 100 + 305 + 250 = 655, plus one pixel of frame on either
        // side.
        QCOMPARE(grid->size(), QSize(657, 248));
        QCOMPARE(fm.sb()->size(), QSize(657, 25));
        QCOMPARE(fm.sb()->panel()->width(), 657); // the one panel spans the bar
        QCOMPARE(fm.height(), fm.menuBar()->height() + 248 + 25);
        // The header holds two bands: the headings, 30 high, which are its viewport, and the input
        // line, 27 high, which starts at y = 30 right below them.
        QCOMPARE(grid->inputHeader()->height(), 30 + 27);
        QCOMPARE(grid->inputHeader()->viewport()->height(), 30);
        QCOMPARE(grid->inputLine()->geometry(), QRect(0, 30, grid->inputHeader()->width(), 27));
        QCOMPARE(widths(grid), (QList<int>{100, 305, 250}));
        // The row height can be read only after a search, because the grid has no rows before it.
        window.key(Qt::Key_Return);
        QCOMPARE(grid->rowHeight(0), 16);
    }

    void selectedRowIsPaintedOnlyWhileTheRowsHaveTheFocus() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        // Down leaves the input line for the rows and selects the first one.
        window.key(Qt::Key_Down);
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 0)), kYellow);
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 1)), kCream);

        window.key(Qt::Key_Up); // back in the input line: the row stays selected, unpainted
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 0)), kCream);
        // The focus colour has moved with the focus, to the first input cell. The offset of two
        // pixels keeps the sample off the cell's edge.
        QCOMPARE(pixel(grid->inputLine(), grid->inputLine()->cellRect(0).topLeft() + QPoint(2, 2)),
                 kYellow);

        window.key(Qt::Key_Down);
        // Here the focus goes to no cell at all, unlike the Up key above, and the row must lose
        // its yellow in this case too.
        grid->clearFocus();
        QCOMPARE(pixel(grid->viewport(), besideText(grid, 0)), kCream);
    }

    void gridLinesAndHeadingsHaveTheirColours() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        // Read from the palette, not written as a number, because this colour depends on the style
        // and theme the test runs under.
        const QColor buttonFace = QApplication::palette().color(QPalette::Button);
        const QRect cell = grid->visualRect(grid->model()->index(0, 1));
        // A cell's rectangle ends before the grid lines below it and to its right.
        QCOMPARE(pixel(grid->viewport(), {cell.center().x(), cell.bottom() + 1}), buttonFace);
        QCOMPARE(pixel(grid->viewport(), {cell.right() + 1, cell.center().y()}), buttonFace);
        // Five rows of 16 pixels take up 80, so a point two pixels above the viewport's bottom
        // lies under the last row and shows the empty area.
        QCOMPARE(pixel(grid->viewport(), {10, grid->viewport()->height() - 2}), kCream);
        InputHeader* header = grid->inputHeader();
        // Near the heading's top left corner, away from its caption and from the sort mark at the
        // right end.
        QCOMPARE(pixel(header->viewport(), {header->sectionPosition(1) + 4, 4}), kMoneyGreen);
        QCOMPARE(pixel(window.fm().sb(), {4, 1}), kMoneyGreen);
    }

    void headingClicksSortTheRowsAndKeepTheSelectedRow() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        window.clickRow(1); // ПЕТРОВ ПЁТР

        window.clickHeading(1);
        // The space sorts before letters, so "ИВАНОВ ИВАН" comes ahead of "ИВАНОВА МАРИЯ".
        const QStringList ascending{"АКСЁНОВ ОЛЕГ", "ИВАНОВ ИВАН", "ИВАНОВА МАРИЯ",
                                    "ООО \"РОГА И КОПЫТА\" (ОТДЕЛ СНАБЖЕНИЯ И СБЫТА, ПРИЁМНАЯ "
                                    "ДИРЕКТОРА)",
                                    "ПЕТРОВ ПЁТР"};
        QCOMPARE(window.column(1), ascending);
        QCOMPARE(window.column(0), (QStringList{"1234567", "2345671", "2345672", "5678901",
                                                "3456789"})); // whole rows move
        // The current index and the selection are kept separately by the selection model, so both
        // are checked to have followed ПЕТРОВ ПЁТР from row 1 to row 4.
        QCOMPARE(grid->currentIndex().row(), 4);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 4);

        window.clickHeading(1);
        // Reversing the ascending list gives the exact descending one because no two names are
        // equal; ties could come out in either order.
        QStringList descending(ascending.rbegin(), ascending.rend());
        QCOMPARE(window.column(1), descending);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 0);

        // A new search brings the query's order; the column is still the
        // sorted one, so its next click flips the direction again.
        window.key(Qt::Key_Return);
        // ИВАНОВ ИВАН's phone is first again, though the rows were descending by name a moment
        // ago: the search does not reapply the sort.
        QCOMPARE(window.column(0).first(), QStringLiteral("2345671"));
        window.clickHeading(1);
        QCOMPARE(window.column(1), ascending);
    }

    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row
    // of the table, so the two names must be changed together.
    void theSortMarkShowsOnlyWhileTheRowsAreInItsOrder_data() {
        QTest::addColumn<Load>("kind");
        QTest::addColumn<QStringList>("rowsAfterTheClick");
        // 1001 entries: Next brings the one entry of page 1, Back page 0 again.
        const QStringList descendingPage0{"1001000", "1000999", "1000998"};
        // The third value is what the phone column starts with after the second heading click,
        // which sorts descending. Page 0 holds the phones up to 1001000, leaving 1001001 alone on
        // page 1.
        QTest::newRow("a search") << Load::Search << descendingPage0;
        QTest::newRow("Next") << Load::Next << QStringList{"1001001"};
        QTest::newRow("Back") << Load::Back << descendingPage0;
        QTest::newRow("Reset") << Load::Reset << QStringList{};
    }
    void theSortMarkShowsOnlyWhileTheRowsAreInItsOrder() {
        QFETCH(Load, kind);
        QFETCH(QStringList, rowsAfterTheClick);
        ShownWindow window(numberedDirectory(1001));
        InputHeader* header = window.fm().nxgr()->inputHeader();
        window.key(Qt::Key_Return);
        // Back needs a page to come back from, so this case starts on page 1; the others start on
        // page 0.
        if (kind == Load::Back) {
            window.clickCommand(window.fm().bs2());
        }
        // Rows fresh from a search are in the query's order, so there is no mark and no spoken
        // direction until a heading is clicked.
        QCOMPARE(header->sortMarkColumn(), std::nullopt);
        QCOMPARE(headingDescription(header, 0), QString());
        window.clickHeading(0);
        QCOMPARE(header->sortMarkColumn(), 0);
        QVERIFY(header->sortMarkAscending());
        QCOMPARE(headingDescription(header, 0), QStringLiteral("по возрастанию"));
        // Seven pixels in from the heading's right end, x = 93 for the 100 wide phone column, at
        // mid-height. The spot can be reused after the load: the phone column keeps its width even
        // if a scroll bar comes or goes.
        const QPoint markSpot(header->sectionViewportPosition(0) + header->sectionSize(0) - 7,
                              (header->viewport()->height() - 3) / 2);
        QVERIFY(pixel(header->viewport(), markSpot) != kMoneyGreen);

        load(window, kind);
        // The mark, its paint and its description go together, so a screen reader is not told of
        // an order the rows no longer have.
        QCOMPARE(header->sortMarkColumn(), std::nullopt);
        QCOMPARE(pixel(header->viewport(), markSpot), kMoneyGreen);
        QCOMPARE(headingDescription(header, 0), QString());
        QCOMPARE(window.fm().controller().sorting().sortedColumn(), 0); // the flag stays

        // The column is still the sorted one: the click flips it, and the mark
        // shows the rows' new direction.
        window.clickHeading(0);
        QCOMPARE(header->sortMarkColumn(), 0);
        QVERIFY(!header->sortMarkAscending());
        QCOMPARE(headingDescription(header, 0), QStringLiteral("по убыванию"));
        QCOMPARE(headingDescription(header, 1), QString());
        // mid() takes up to three entries and copes with fewer, so the one-row page and the empty
        // grid after Reset fit the same check.
        QCOMPARE(window.column(0).mid(0, 3), rowsAfterTheClick);
        QVERIFY(pixel(header->viewport(), markSpot) != kMoneyGreen);
    }

    void aFailedPageKeepsTheMarkOfTheRowsItLeaves() {
        ShownWindow window(numberedDirectory(1001));
        InputHeader* header = window.fm().nxgr()->inputHeader();
        window.key(Qt::Key_Return);
        window.clickHeading(1);
        // A page that fails to arrive leaves the sorted rows shown.
        RecordedErrors errors;
        // Must be set before the failing click, so that the message is collected in the list for
        // the check below.
        window.fm().setErrorDisplay(&errors);
        // Broken only after the search and the sort, since both need rows to have been loaded.
        window.breakDatabase();
        window.clickCommand(window.fm().bs2());
        QCOMPARE(errors.messages, QStringList{"SQL Error: file is encrypted or is not a database"});
        QCOMPARE(window.column(1).first(), QStringLiteral("АБОНЕНТ 1"));
        // Names are ordered as text, so "АБОНЕНТ 10" follows "АБОНЕНТ 1" where counting order
        // would have 2. This second row is what shows that the sorted rows stayed.
        QCOMPARE(window.column(1).at(1), QStringLiteral("АБОНЕНТ 10"));
        QCOMPARE(header->sortMarkColumn(), 1);
    }

    void inactiveCriteriaReadOnTheirCells() {
        ShownWindow window(smallDirectory());
        InputLine* line = window.fm().nxgr()->inputLine();
        window.key(Qt::Key_Right);
        window.type(QStringLiteral("ИВ"));
        window.key(Qt::Key_Return);
        window.key(Qt::Key_Down);
        QCOMPARE(line->state(), InputState::Inactive);
        // The cell is shrunk by two pixels a side so that its border cannot be taken for the
        // darkest text pixel.
        const QColor grey = textColour(line, line->cellRect(1).adjusted(2, 2, -2, -2));
        // 4.5:1 is the WCAG AA minimum for text of normal size. The ratio is taken from the
        // painted pixel, and the next check ties that pixel to the style's colour.
        QVERIFY2(style::contrastRatio(grey, kCream) >= 4.5, qPrintable(grey.name()));
        QCOMPARE(grey, style::inactiveCriterionColour());
        window.key(Qt::Key_Up); // active: the column's own colour, black
        QCOMPARE(textColour(line, line->cellRect(1).adjusted(2, 2, -2, -2)), QColor(Qt::black));
    }

    // The mark's darkest pixel against the heading's green, both read from
    // the painted heading, plain and pressed.
    void theSortMarkStandsOutFromItsHeading() {
        ShownWindow window(smallDirectory());
        InputHeader* header = window.fm().nxgr()->inputHeader();
        window.key(Qt::Key_Return);
        window.clickHeading(0);
        // A box 9 pixels wide, ending 3 short of the heading's right edge. The mark must lie
        // inside it but leave its top left corner free, because that corner is read as the
        // background.
        const QRect mark(header->sectionViewportPosition(0) + header->sectionSize(0) - 12, 4, 9,
                         style::kHeadingHeight - 10);
        const QColor markColour = textColour(header->viewport(), mark);
        const QColor heading = pixel(header->viewport(), mark.topLeft());
        QCOMPARE(heading, kMoneyGreen);
        QCOMPARE(markColour, style::sortMarkColour());
        // 3:1 is the WCAG minimum for graphics, lower than the one for text.
        QVERIFY2(style::contrastRatio(markColour, heading) >= 3.0, qPrintable(markColour.name()));
        // The pressed shade comes from the style; the mark's painted colour is measured against
        // it, so one mark colour has to serve both states.
        QVERIFY(style::contrastRatio(markColour, style::pressedHeadingColour()) >= 3.0);
    }

    void theThemesDarkShadeMarksTheSortWhereItStandsOut_data() {
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("shadow");
        QTest::addColumn<QColor>("mark");
        const QColor fixed = style::kSortMarkGreen;
        // The shadow shade here reaches about 3.16:1 on the plain green and is still passed over,
        // so 3:1 on the plain heading alone is not enough for a theme shade to be used.
        QTest::newRow("Fusion's light shades: the fixed green")
            << QColor(0x9F, 0x9D, 0x9A) << QColor(0x76, 0x74, 0x72) << fixed;
        QTest::newRow("a dark shade that stands out")
            << QColor(0x40, 0x40, 0x40) << QColor(Qt::black) << QColor(0x40, 0x40, 0x40);
        // The order of preference is the palette's Dark, then its Shadow, then the fixed green.
        QTest::newRow("only the shadow stands out")
            << QColor(0xA0, 0xA0, 0xA0) << QColor(0x30, 0x30, 0x30) << QColor(0x30, 0x30, 0x30);
        QTest::newRow("the old mark, 2.80:1")
            << QColor(0x71, 0x81, 0x71) << QColor(0x71, 0x81, 0x71) << fixed;
    }
    void theThemesDarkShadeMarksTheSortWhereItStandsOut() {
        QFETCH(QColor, dark);
        QFETCH(QColor, shadow);
        QFETCH(QColor, mark);
        // The palette belongs to the whole application. It is put back before the comparison
        // because a failing QCOMPARE returns from the slot at once and would leave the changed
        // palette to later tests.
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Dark, dark);
        palette.setColor(QPalette::Shadow, shadow);
        QApplication::setPalette(palette);
        const QColor chosen = style::sortMarkColour();
        QApplication::setPalette(saved);
        QCOMPARE(chosen, mark);
    }

    void theThemesGreyIsUsedWhereItReads_data() {
        QTest::addColumn<QColor>("themeGrey");
        QTest::addColumn<QColor>("shown");
        const QColor fixed = style::kReadableGrey;
        QTest::newRow("Fusion's #BEBEBE, 1.8:1 on cream") << QColor(0xBE, 0xBE, 0xBE) << fixed;
        // About 4.59:1 on cream but 3.21:1 on the green. A theme's grey has to reach 4.5:1 on both
        // backgrounds to be taken.
        QTest::newRow("#737373 reads on cream, not on the green")
            << QColor(0x73, 0x73, 0x73) << fixed;
        QTest::newRow("#505050 reads on both")
            << QColor(0x50, 0x50, 0x50) << QColor(0x50, 0x50, 0x50);
        QTest::newRow("a dark theme's light grey") << QColor(0xA0, 0xA0, 0xA0) << fixed;
    }
    void theThemesGreyIsUsedWhereItReads() {
        QFETCH(QColor, themeGrey);
        QFETCH(QColor, shown);
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        // Only the disabled group's text colour is replaced, as that is the entry the inactive
        // criterion's colour is drawn from.
        palette.setColor(QPalette::Disabled, QPalette::Text, themeGrey);
        QApplication::setPalette(palette);
        const QColor chosen = style::inactiveCriterionColour();
        QApplication::setPalette(saved);
        QCOMPARE(chosen, shown);
    }

    void theFixedGreyReadsOnTheGridAndTheStatusBar_data() {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("atLeast");
        QTest::newRow("the cells' cream") << kCream << 6.7;
        QTest::newRow("the status bar's and headings' green") << kMoneyGreen << 4.7;
    }
    void theFixedGreyReadsOnTheGridAndTheStatusBar() {
        QFETCH(QColor, background);
        QFETCH(double, atLeast);
        QVERIFY(style::contrastRatio(style::kReadableGrey, background) >= atLeast);
        // The ratio puts the lighter colour on top whichever argument it is, so callers need not
        // care about the order.
        QCOMPARE(style::contrastRatio(background, style::kReadableGrey),
                 style::contrastRatio(style::kReadableGrey, background));
    }

    void contrastRatiosAreTheKnownOnes_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The upper limit of the scale: (1 + 0.05) / (0 + 0.05) = 21.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("a colour on itself") << kMoneyGreen << kMoneyGreen << 1.0;
        QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("the old grey on cream") << QColor(0xBE, 0xBE, 0xBE) << kCream << 1.80;
    }
    void contrastRatiosAreTheKnownOnes() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The table's ratios are rounded to two decimals, so an exact comparison would fail: the
        // grey on cream is nearer 1.798 than 1.80.
        QVERIFY2(std::abs(style::contrastRatio(a, b) - ratio) < 0.01,
                 qPrintable(QString::number(style::contrastRatio(a, b))));
    }

    void theWindowIsPlacedInsideTheAvailableArea_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");
        // Half the spare room goes to each side, rounded down: (1024 - 657) / 2 = 183 and (768 -
        // 292) / 2 = 238.
        QTest::newRow("fits: centred")
            << QSize(657, 292) << QRect(0, 0, 1024, 768) << QPoint(183, 238);
        QTest::newRow("fits below a top panel")
            << QSize(657, 292) << QRect(0, 32, 1024, 736) << QPoint(183, 254);
        // Each direction is settled separately: 512 - 657 is negative, so x stays at the area's
        // left edge, while y is still centred at (384 - 292) / 2 = 46.
        QTest::newRow("scale 2 on 1024x768: too wide, at the left edge")
            << QSize(657, 292) << QRect(0, 0, 512, 384) << QPoint(0, 46);
        QTest::newRow("too tall: at the top edge")
            << QSize(300, 500) << QRect(0, 24, 800, 400) << QPoint(250, 24);
        // The fallback is the area's own corner, not (0, 0), which here would be on another
        // screen.
        QTest::newRow("too large both ways, on a second screen")
            << QSize(900, 700) << QRect(1024, 0, 640, 480) << QPoint(1024, 0);
        QTest::newRow("exactly the area")
            << QSize(640, 480) << QRect(10, 20, 640, 480) << QPoint(10, 20);
    }
    void theWindowIsPlacedInsideTheAvailableArea() {
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QPoint, topLeft);
        QCOMPARE(windowPlacement(size, available), topLeft);
    }

    void columnWidthsFollowTheRules_data() {
        QTest::addColumn<int>("client");
        QTest::addColumn<ColumnWidths>("own");
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<ColumnWidths>("expected");
        const ColumnWidths design{100, 305, 250};
        const QList<bool> all{true, true, true};
        QTest::newRow("the design width") << 655 << design << all << design;
        // The phone keeps its 100. The other 655 is split by 305:250, giving 655 * 305 / 555 =
        // 359.95, rounded to 360, and the address takes the remaining 295, so no pixel is lost.
        QTest::newRow("wider: shared 305:250")
            << 755 << design << all << ColumnWidths{100, 360, 295};
        QTest::newRow("scale 2 on 1024x768 with a scroll bar: the address gives way")
            << 494 << design << all << ColumnWidths{100, 305, 89};
        // 300 is left after the phone. The address stops shrinking at 60 and the name takes the
        // other 240.
        QTest::newRow("the address at its floor, then the name")
            << 400 << design << all << ColumnWidths{100, 240, 60};
        // With only 60 left the name is already at its least, 8, so the address drops below 60 to
        // 52.
        QTest::newRow("both at their floors, then the address to 8")
            << 160 << design << all << ColumnWidths{100, 8, 52};
        // A hidden column takes no room and keeps its own width, 250 here, ready for when it is
        // shown again.
        QTest::newRow("a hidden address: the name gives way")
            << 300 << design << QList<bool>{true, true, false} << ColumnWidths{100, 200, 250};
        QTest::newRow("a hidden phone leaves more")
            << 494 << design << QList<bool>{false, true, true} << ColumnWidths{100, 305, 189};
    }
    void columnWidthsFollowTheRules() {
        QFETCH(int, client);
        QFETCH(ColumnWidths, own);
        QFETCH(QList<bool>, shown);
        QFETCH(ColumnWidths, expected);
        QCOMPARE(fitColumnWidths(client, own, {shown[0], shown[1], shown[2]}), expected);
    }

    void theFirstSizeFitsTheScreen_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        const QSize design(657, 292);
        QTest::newRow("fits: the design size") << QRect(0, 0, 1024, 768) << design;
        QTest::newRow("scale 1 on 800x600: the design size") << QRect(0, 0, 800, 600) << design;
        // Each side is cut to the screen's on its own: the width to 512, while 292 fits in 384 and
        // stays.
        QTest::newRow("scale 2 on 1024x768: as wide as the screen")
            << QRect(0, 0, 512, 384) << QSize(512, 292);
        QTest::newRow("scale 2 on 800x600: both ways") << QRect(0, 0, 400, 288) << QSize(400, 288);
    }
    void theFirstSizeFitsTheScreen() {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QCOMPARE(firstWindowSize(QSize(657, 292), available), size);
        // Ties the two functions together: a size cut to the area must also be placed wholly
        // within it.
        QVERIFY(available.contains(QRect(windowPlacement(size, available), size)));
    }

    void theWindowStartsWhereThePlacementPutsIt() {
        ShownWindow window(smallDirectory());
        // The real screen differs from machine to machine, so the expected position is computed
        // from it, not written as a number.
        const QRect available = QApplication::primaryScreen()->availableGeometry();
        QCOMPARE(window.fm().pos(), windowPlacement(window.fm().size(), available));
        QVERIFY(available.contains(window.fm().pos()));
    }

    // Each column remembers its own direction. A click flips it only if that column is already the
    // sorted one; coming from another column, the click reuses the remembered direction.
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
        // An empty criterion shows that the typed text was dropped when the editor closed.
        QCOMPARE(window.criterion(2), QString());
        QVERIFY(!window.fm().nxgr()->inputLine()->editor()->isVisible());
        QCOMPARE(window.column(0).first(), QStringLiteral("1234567"));
    }

    void sortingAnEmptyGridStillMakesTheColumnSorted() {
        ShownWindow window(smallDirectory());
        window.clickHeading(0); // sorted, ascending
        window.key(Qt::Key_Return);
        window.clickHeading(0); // the second click flips it
        // Descending proves that the click on the empty grid counted. Had it been ignored, the
        // click after the search would have been the first and sorted ascending.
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
        // Narrower than the columns' own widths: the address gives way first.
        QTest::newRow("narrower: 355 left, the address to its floor, the name 10 narrower")
            << 457 << QList<int>{100, 295, 60};
        QTest::newRow("narrower still: the name gives way too") << 257 << QList<int>{100, 95, 60};
        // The client width is 98, less than the phone column alone, so both shared columns stop at
        // 8 and the columns together are wider than the grid.
        QTest::newRow("too narrow: at least 8 pixels each") << 100 << QList<int>{100, 8, 8};
    }
    void autoSizedColumnsShareTheClientWidth() {
        QFETCH(int, windowWidth);
        QFETCH(QList<int>, expected);
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.fm().resize(windowWidth, window.fm().height());
        // The new size may reach the grid only once events are processed, so the test waits for it
        // before reading the columns.
        QTRY_COMPARE(grid->width(), windowWidth);
        QCOMPARE(widths(grid), expected);
    }

    void sharesFollowTheWidthsTheUserGave() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        // Widths set by hand become the columns' own widths, from which later sharing and
        // shrinking start.
        grid->inputHeader()->resizeSection(1, 405); // the user widens the name column
        grid->inputHeader()->resizeSection(0, 150);
        window.fm().resize(757, window.fm().height());
        QTRY_COMPARE(grid->width(), 757);
        // 755 - 150 = 605 for 405 + 250: the address gives way
        QCOMPARE(widths(grid), (QList<int>{150, 405, 200}));
        window.fm().resize(957, window.fm().height());
        QTRY_COMPARE(grid->width(), 957);
        QCOMPARE(widths(grid), (QList<int>{150, 498, 307})); // 805 shared 405:250
        // Shrinking starts again from the user's 405, not from the stretched 498: 655 - 150 = 505
        // leaves 100 for the address. Stretching must therefore not overwrite the own widths.
        window.fm().resize(657, window.fm().height());
        QTRY_COMPARE(grid->width(), 657);
        QCOMPARE(widths(grid), (QList<int>{150, 405, 100}));
    }

    void aVerticalScrollBarNarrowsTheSharedColumns() {
        ShownWindow window(numberedDirectory(50));
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
        // The scroll bar's width depends on the style, so the expectations are built from the
        // viewport's measured width.
        const int client = grid->viewport()->width();
        QVERIFY(client < 655);
        QCOMPARE(grid->columnWidth(0), 100);
        QVERIFY(grid->columnWidth(1) + grid->columnWidth(2) <= client - 100);
        // One pixel may remain unused, but no more.
        QVERIFY(grid->columnWidth(1) + grid->columnWidth(2) >= client - 101);
        QTRY_VERIFY(!grid->horizontalScrollBar()->isVisible()); // once the layout has settled
    }

    void theHintShowsTextWiderThanItsColumn() {
        ShownWindow window(smallDirectory());
        ResultGrid* grid = window.fm().nxgr();
        window.key(Qt::Key_Return);
        const QString longName = window.column(1).at(4);

        // Sends the tooltip event straight to the viewport, as resting the pointer there would,
        // and returns the tip's text, or an empty string if none is showing.
        auto hintAt = [grid](int row, int column) {
            const QPoint point = grid->visualRect(grid->model()->index(row, column)).center();
            QHelpEvent event(QEvent::ToolTip, point, grid->viewport()->mapToGlobal(point));
            QApplication::sendEvent(grid->viewport(), &event);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // The retrying check calls hintAt afresh on each attempt. That matters most for the next
        // one, since Qt hides a tip after a short delay and the long name may still be showing at
        // first.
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
        // Parent and child are checked in both directions, here and for the cells, because screen
        // readers walk the tree both ways.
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
            // The text interface and the Value must agree, as assistive tools may read either.
            QCOMPARE(cell->textInterface()->text(0, cell->textInterface()->characterCount()),
                     values.last());
        }
        QCOMPARE(names, (QStringList{"Телефон", "Фамилия или название организации", "Адрес"}));
        QCOMPARE(values, (QStringList{"", "иванов", ""}));
        // The criterion was typed in the name cell, but after the search the focus is on the first
        // cell.
        QVERIFY(line->child(0)->state().focused);

        QAccessibleInterface* table = pane->child(2);
        QCOMPARE(table->role(), QAccessible::Table);
        // Lower-case "иванов" finds both ИВАНОВ ИВАН and ИВАНОВА МАРИЯ; the headings are not
        // counted as a row.
        QCOMPARE(table->tableInterface()->rowCount(), 2);
        QCOMPARE(table->tableInterface()->cellAt(1, 1)->text(QAccessible::Name),
                 QStringLiteral("ИВАНОВА МАРИЯ"));

        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(fm.sb()->panel());
        // The leading spaces belong to the panel's text and are passed on unchanged.
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("    Найдено 2 записей"));

        // moveSection takes screen positions: the phone heading goes from first to last, so its
        // input cell becomes child 2.
        fm.nxgr()->inputHeader()->moveSection(0, 2); // cells are told in screen order
        QCOMPARE(line->child(2)->text(QAccessible::Name), QStringLiteral("Телефон"));
        window.clickInputCell(0); // the open editor joins them, named as its column
        // The editor is added after the three cells, so their indexes do not shift while it is
        // open.
        QCOMPARE(line->childCount(), 4);
        QCOMPARE(line->child(3)->text(QAccessible::Name), QStringLiteral("Телефон"));
    }
};

// Supplies the program's entry point. The moc include has to follow the class, because Q_OBJECT is
// used here in a source file and the generated code needs the full class definition.
KALIVOR_WINDOW_TEST_MAIN(GridTest)
#include "grid_test.moc"
