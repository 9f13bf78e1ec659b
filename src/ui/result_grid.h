#pragma once

#include "ui/window_style.h"

#include <QTableView>

#include <array>
#include <optional>

namespace kalivor::ui {

class InputHeader;
class InputLine;
class ResultModel;
class RowMenu;

// The characters that the key handler receives for Enter and Esc.
inline constexpr char16_t kEnterKey = u'\r';
inline constexpr char16_t kEscapeKey = u'\x1b';

// The grid of results with its input line: the keys and clicks of the input
// line, the selected row drawn only while the grid has the focus and the
// input line is inactive, sorting by a click on a heading, the widths of the
// auto-sized columns and the hint for a cell too narrow for its text.
class ResultGrid : public QTableView {
    Q_OBJECT

public:
    explicit ResultGrid(QWidget* parent = nullptr);

    void setResultModel(ResultModel* model);
    ResultModel* resultModel() const { return m_model; }
    InputHeader* inputHeader() const { return m_header; }
    InputLine* inputLine() const { return m_inputLine; }
    RowMenu* rowMenu() const { return m_rowMenu; }

    // Whether the selected row is drawn as selected now.
    bool paintsSelection() const;

    // The auto-sized columns share what the other shown columns leave of the
    // client width (fitColumnWidths), from their own widths.
    void fitColumns();

signals:
    // A character typed in the grid: kEnterKey for Enter, kEscapeKey for Esc
    // (an open editor keeps its own Esc).
    void keyPress(char16_t key);
    // A click on a column heading asks for the rows to be sorted by it.
    void sortRequested(int column);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void enterInEditor();
    void typeCharacter(const QKeyEvent* event);
    void keyInActiveLine(QKeyEvent* event);
    void pasteCriterion();
    void keyInRows(QKeyEvent* event);
    void tab(int step);
    void selectEdgeRow(bool last);
    void sortByColumn(int column);
    void rowsRemoved();
    int currentRow() const;
    void openRowMenu(int row, std::optional<QPoint> globalPosition);
    void keepOwnWidths();

    ResultModel* m_model = nullptr;
    InputHeader* m_header;
    InputLine* m_inputLine;
    RowMenu* m_rowMenu = nullptr;
    int m_fittedWidth = -1;
    std::array<int, 3> m_ownWidths = style::kColumnWidths;
    bool m_fitting = false;
};

// The central area of the window: the grid, and to assistive technology the
// input line beside it.
class GridPane : public QWidget {
    Q_OBJECT

public:
    explicit GridPane(ResultGrid* grid, QWidget* parent = nullptr);
    ResultGrid* grid() const { return m_grid; }

private:
    ResultGrid* m_grid;
};

} // namespace kalivor::ui
