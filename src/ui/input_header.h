#pragma once

#include <QHeaderView>

#include <optional>

class QAbstractItemView;

namespace kalivor::ui {

class InputLine;

// The column headings with the input line below them: the header reserves a
// strip under its sections and keeps the input line's cells under their
// columns as they are moved, resized and scrolled.
class InputHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit InputHeader(QAbstractItemView* view);

    InputLine* inputLine() const { return m_inputLine; }

    // The sort mark drawn on a heading; none before the first sort.
    void setSortMark(std::optional<int> column, bool ascending);
    // No heading shows a mark: the rows shown are in no column's order.
    void hideSortMark();
    std::optional<int> sortMarkColumn() const { return m_sortColumn; }
    bool sortMarkAscending() const { return m_sortAscending; }
    // The heading's sort direction in words, «по возрастанию» or «по
    // убыванию»; empty for a heading without the mark.
    QString sortDescription(int column) const;

    // Acts as a click on a column's heading, for the keyboard and for
    // assistive technology.
    void pressHeading(int column);

protected:
    void updateGeometries() override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placeInputLine();
    void paintHeading(QPainter& painter, const QRect& rect, bool pressed) const;

    InputLine* m_inputLine;
    std::optional<int> m_sortColumn;
    bool m_sortAscending = true;
};

} // namespace kalivor::ui
