/*
 * Draws the column headings with their sort mark and keeps the line of criteria in the strip
 * beneath them. The constructor makes the header tall enough for both and takes the strip out of
 * its viewport, so the base class lays out its sections in the upper part alone. Section moves,
 * resizes and scrolling reach InputLine::place directly, while changes of the header's own
 * geometry go through placeInputLine. The mark's column and direction are set in setSortMark, and
 * both painting and sortDescription read them from there.
 */
#include "ui/input_header.h"

#include "ui/input_accessible.h"
#include "ui/input_line.h"
#include "ui/window_style.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionHeader>

namespace kalivor::ui {
namespace {

constexpr int kSortMarkSize = 7;

} // namespace

InputHeader::InputHeader(QAbstractItemView* view)
    : QHeaderView(Qt::Horizontal, view), m_inputLine(new InputLine(this, view)) {
    setFixedHeight(style::kHeadingHeight + style::kInputLineHeight);
    setViewportMargins(0, 0, 0, style::kInputLineHeight);
    setFont(style::gridFont());
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    setMinimumSectionSize(style::kMinAutoSizedWidth);
    setDefaultAlignment(Qt::AlignCenter);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    connect(this, &QHeaderView::sectionResized, m_inputLine, &InputLine::place);
    connect(this, &QHeaderView::sectionMoved, m_inputLine, &InputLine::place);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, m_inputLine, &InputLine::place);
}

// Assistive technology hears of each heading whose direction changed: the
// one that loses the mark and the one that has it now. Nothing is allocated
// when nothing changes, as at every load of rows with no mark shown.
void InputHeader::setSortMark(std::optional<int> column, bool ascending) {
    // With no mark before or after, the direction is not compared: hiding an already hidden mark
    // ends here.
    if (column == m_sortColumn && (!column || ascending == m_sortAscending)) {
        return;
    }
    // The fields change before the announcements, so a listener that asks sortDescription gets the
    // new words. Moving the mark from column 0 to 2 announces both; turning the direction within
    // column 2 leaves `before` equal to `column` and announces it once.
    const std::optional<int> before = m_sortColumn;
    m_sortColumn = column;
    m_sortAscending = ascending;
    viewport()->update();
    if (before && before != column) {
        announceHeadingDescription(this, *before);
    }
    if (column) {
        announceHeadingDescription(this, *column);
    }
}

QString InputHeader::sortDescription(int column) const {
    if (m_sortColumn != column) {
        return {};
    }
    return m_sortAscending ? QStringLiteral("по возрастанию") : QStringLiteral("по убыванию");
}

void InputHeader::hideSortMark() {
    setSortMark(std::nullopt, m_sortAscending);
}

void InputHeader::pressHeading(int column) {
    // The index is a logical one. The signal is the one ResultGrid sorts on, so this takes the
    // same path as a mouse click; an index outside the sections emits nothing.
    if (column >= 0 && column < count()) {
        emit sectionClicked(column);
    }
}

void InputHeader::updateGeometries() {
    QHeaderView::updateGeometries();
    placeInputLine();
}

void InputHeader::resizeEvent(QResizeEvent* event) {
    QHeaderView::resizeEvent(event);
    placeInputLine();
}

// A heading is drawn pressed while the button is held on it; movable headings
// do not repaint for that on their own.
void InputHeader::mousePressEvent(QMouseEvent* event) {
    QHeaderView::mousePressEvent(event);
    viewport()->update();
}

void InputHeader::mouseReleaseEvent(QMouseEvent* event) {
    QHeaderView::mouseReleaseEvent(event);
    viewport()->update();
}

void InputHeader::placeInputLine() {
    // The coordinates are the header's own, not the viewport's. The geometry comes first because
    // place() sizes an open editor from the line's height.
    m_inputLine->setGeometry(0, style::kHeadingHeight, width(), style::kInputLineHeight);
    m_inputLine->place();
}

void InputHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) {
        return;
    }
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    const bool pressed = option.state & QStyle::State_Sunken;

    painter->save();
    paintHeading(*painter, rect, pressed);
    QRect captionArea = rect.adjusted(3, 0, -3, -style::kHeadingStrip);
    if (pressed) {
        captionArea.translate(1, 1);
    }
    // The mark shows only when the caption area is wider than 21 pixels. With size 7, `half` is 3
    // and `half / 2` is 1, so the triangle is 7 pixels wide and runs from y - 2 to y + 2, its tip
    // up for ascending.
    if (m_sortColumn == logicalIndex && captionArea.width() > 3 * kSortMarkSize) {
        const int x = captionArea.right() - kSortMarkSize;
        const int y = captionArea.center().y();
        const int half = kSortMarkSize / 2;
        QPainterPath mark;
        if (m_sortAscending) {
            mark.moveTo(x, y + half / 2 + 1);
            mark.lineTo(x + kSortMarkSize, y + half / 2 + 1);
            mark.lineTo(x + half, y - half / 2 - 1);
        } else {
            mark.moveTo(x, y - half / 2 - 1);
            mark.lineTo(x + kSortMarkSize, y - half / 2 - 1);
            mark.lineTo(x + half, y + half / 2 + 1);
        }
        mark.closeSubpath();
        painter->fillPath(mark, style::sortMarkColour());
        // The caption is centred and elided in what remains left of the mark: with x at 89 its
        // area ends at 87.
        captionArea.setRight(x - 2);
    }
    painter->setFont(font());
    painter->setPen(Qt::black);
    const QString caption =
        model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    painter->drawText(
        captionArea, Qt::AlignCenter,
        painter->fontMetrics().elidedText(caption, Qt::ElideRight, captionArea.width()));
    painter->restore();
}

// Filled with the heading colour above a three-pixel shaded strip, a light
// line at the left edge and a shadow line at the right.
void InputHeader::paintHeading(QPainter& painter, const QRect& rect, bool pressed) const {
    const QColor fill = pressed ? style::pressedHeadingColour() : style::kMoneyGreen;
    const int stripTop = rect.bottom() - style::kHeadingStrip + 1;
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), stripTop - rect.top()), fill);
    // One factor per line of the strip, darker downwards; a taller strip needs more factors, since
    // missing ones would be 0.
    const int shades[style::kHeadingStrip] = {112, 124, 140};
    for (int line = 0; line < style::kHeadingStrip; ++line) {
        painter.setPen(style::kMoneyGreen.darker(shades[line]));
        painter.drawLine(rect.left(), stripTop + line, rect.right(), stripTop + line);
    }
    painter.setPen(pressed ? fill.darker(130) : QColor(Qt::white));
    painter.drawLine(rect.left(), rect.top(), rect.left(), stripTop - 1);
    painter.setPen(style::kMoneyGreen.darker(150));
    painter.drawLine(rect.right(), rect.top(), rect.right(), stripTop - 1);
}

// Beyond the last column the heading row continues empty.
void InputHeader::paintEvent(QPaintEvent* event) {
    QHeaderView::paintEvent(event);
    const int end = length() - offset();
    if (end < viewport()->width()) {
        QPainter painter(viewport());
        const QRect empty(end, 0, viewport()->width() - end, viewport()->height());
        painter.fillRect(empty, style::kMoneyGreen);
        // One pixel wider than the gap, which puts the shadow line just outside the viewport, so
        // no column edge shows there.
        paintHeading(painter, empty.adjusted(0, 0, 1, 0), false);
    }
}

} // namespace kalivor::ui
