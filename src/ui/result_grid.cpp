#include "ui/result_grid.h"

#include "ui/input_accessible.h"
#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/keys.h"
#include "ui/result_model.h"
#include "ui/row_copy.h"
#include "ui/window_placement.h"
#include "ui/window_style.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kalivor::ui {
namespace {

bool isCopy(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return event->matches(QKeySequence::Copy) ||
           (modifiers == Qt::ControlModifier &&
            (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert));
}

bool isPaste(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return event->matches(QKeySequence::Paste) ||
           (modifiers == Qt::ControlModifier && event->key() == Qt::Key_V) ||
           (modifiers == Qt::ShiftModifier && event->key() == Qt::Key_Insert);
}

// The Menu key and Shift+F10 ask for the context menu of the current row.
bool isContextMenuKey(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

bool hasNoModifier(const QKeyEvent* event) {
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool hasOnlyControl(const QKeyEvent* event) {
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

// The one printable character a key typed, if any.
std::optional<char16_t> typedCharacter(const QKeyEvent* event) {
    const QString text = event->text();
    if (text.size() != 1 || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        return std::nullopt;
    }
    return text.at(0).unicode();
}

class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(ResultGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell(option);
        cell.state &= ~QStyle::State_HasFocus;
        if ((cell.state & QStyle::State_Selected) && !m_grid->paintsSelection()) {
            cell.state &= ~QStyle::State_Selected;
            painter->fillRect(cell.rect, style::kCream);
        }
        QStyledItemDelegate::paint(painter, cell, index);
    }

    // The whole text shows in a hint while its column is too narrow for it.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem&,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid()) {
            return false;
        }
        const QString text = index.data().toString();
        const int textWidth = QFontMetrics(style::cellFont(index.column())).horizontalAdvance(text);
        if (m_grid->columnWidth(index.column()) < textWidth + style::kTextFitMargin) {
            QToolTip::showText(event->globalPos(), text, view->viewport(),
                               m_grid->visualRect(index));
        } else {
            QToolTip::hideText();
        }
        return true;
    }

private:
    ResultGrid* m_grid;
};

// Grid lines in the button-face colour.
class GridStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Table_GridLineColor) {
            return static_cast<int>(style::buttonFace().rgba());
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

ResultGrid::ResultGrid(QWidget* parent)
    : QTableView(parent), m_header(new InputHeader(this)), m_inputLine(m_header->inputLine()) {
    installInputAccessibility();
    setHorizontalHeader(m_header);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(style::kRowHeight);
    verticalHeader()->setDefaultSectionSize(style::kRowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setItemDelegate(new CellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setShowGrid(true);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    auto* gridStyle = new GridStyle;
    gridStyle->setParent(this);
    setStyle(gridStyle);
    style::setColours(this, {{QPalette::Base, style::kCream},
                             {QPalette::Text, Qt::black},
                             {QPalette::Highlight, style::kSelection},
                             {QPalette::HighlightedText, style::kNavy}});
    setAccessibleName(QStringLiteral("Результаты поиска"));

    connect(m_header, &QHeaderView::sectionClicked, this, &ResultGrid::sortByColumn);
    connect(m_header, &QHeaderView::sectionResized, this, &ResultGrid::keepOwnWidths);
    // Ctrl+1, Ctrl+2 and Ctrl+3 act as a click on the heading of the phone,
    // name and address column, wherever the column is shown; in the editor too.
    for (int column = 0; column < static_cast<int>(style::kColumnWidths.size()); ++column) {
        auto* shortcut = new QShortcut(sortKey(column), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, m_header,
                [this, column] { m_header->pressHeading(column); });
    }
    connect(m_inputLine, &InputLine::editorEnterPressed, this, &ResultGrid::enterInEditor);
    connect(m_inputLine, &InputLine::stateChanged, viewport(), qOverload<>(&QWidget::update));
}

void ResultGrid::setResultModel(ResultModel* model) {
    m_model = model;
    setModel(model);
    m_rowMenu = new RowMenu(*model, this);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, m_rowMenu, &QWidget::close);
    for (int column = 0; column < static_cast<int>(style::kColumnWidths.size()); ++column) {
        setColumnWidth(column, style::kColumnWidths[column]);
    }
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ResultGrid::rowsRemoved);
    m_inputLine->setResultModel(model);
    connect(model, &ResultModel::criteriaUpdated, m_inputLine, qOverload<>(&QWidget::update));
}

bool ResultGrid::paintsSelection() const {
    return hasFocus() && m_inputLine->state() == InputState::Inactive;
}

void ResultGrid::fitColumns() {
    if (!m_model) {
        return;
    }
    std::array<bool, 3> shown{};
    for (int column = 0; column < static_cast<int>(shown.size()); ++column) {
        shown[column] = column < m_header->count() && !m_header->isSectionHidden(column);
    }
    const ColumnWidths widths = fitColumnWidths(viewport()->width(), m_ownWidths, shown);
    const QScopedValueRollback fitting(m_fitting, true);
    for (int column = 0; column < static_cast<int>(widths.size()); ++column) {
        if (style::kAutoSized.at(column) && shown[column]) {
            setColumnWidth(column, widths[column]);
        }
    }
}

// A width set by the user (a drag, or a resize from outside) becomes the
// columns' own widths: the fits that follow start from them.
void ResultGrid::keepOwnWidths() {
    if (m_fitting) {
        return;
    }
    for (int column = 0; column < static_cast<int>(m_ownWidths.size()); ++column) {
        if (column < m_header->count()) {
            m_ownWidths[column] = columnWidth(column);
        }
    }
}

void ResultGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    if (viewport()->width() != m_fittedWidth) {
        m_fittedWidth = viewport()->width();
        fitColumns();
    }
}

// Tab and Shift+Tab stay in the grid: they move between the criteria.
bool ResultGrid::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (const std::optional<int> step = tabStep(static_cast<const QKeyEvent*>(event))) {
            tab(*step);
            return true;
        }
    }
    return QTableView::event(event);
}

// From a row back to the input line; in the input line to the next criterion.
void ResultGrid::tab(int step) {
    if (m_inputLine->state() == InputState::Inactive) {
        m_inputLine->setState(InputState::Active);
    } else {
        m_inputLine->tab(step);
    }
}

void ResultGrid::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (isEnter(event)) {
        emit keyPress(kEnterKey);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        emit keyPress(kEscapeKey);
        return;
    }
    if (isCopy(event)) {
        if (const int row = currentRow(); row >= 0) {
            copyToClipboard(rowText(*m_model, row));
        }
        return;
    }
    if (isContextMenuKey(event)) {
        openRowMenu(currentRow(), {});
        return;
    }
    if (event->key() == Qt::Key_F2 && hasNoModifier(event)) {
        m_inputLine->editCriterion(m_inputLine->selectedColumn());
        return;
    }
    if (m_inputLine->state() == InputState::Active) {
        keyInActiveLine(event);
    } else {
        keyInRows(event);
    }
}

void ResultGrid::keyInActiveLine(QKeyEvent* event) {
    if (isPaste(event)) {
        pasteCriterion();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        m_inputLine->moveSelection(-1);
        return;
    case Qt::Key_Right:
        m_inputLine->moveSelection(+1);
        return;
    case Qt::Key_Down:
        selectEdgeRow(false);
        return;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (hasOnlyControl(event)) {
            selectEdgeRow(event->key() == Qt::Key_End);
            return;
        }
        break;
    default:
        break;
    }
    typeCharacter(event);
    // A character above the blank opens the editor with itself as its whole
    // text; a control character is no typed character.
    const std::optional<char16_t> typed = typedCharacter(event);
    if (typed && *typed > 32 && !isControlCharacter(*typed)) {
        m_inputLine->openEditor(m_inputLine->selectedColumn(), event->text());
    }
}

// As typing does: the clipboard's first line opens the editor in place of the
// selected criterion, with what could not have been typed left out.
void ResultGrid::pasteCriterion() {
    const QString text = typeableLine(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    if (!text.isEmpty()) {
        m_inputLine->openEditor(m_inputLine->selectedColumn(), text);
    }
}

void ResultGrid::keyInRows(QKeyEvent* event) {
    const bool onFirstRow = !currentIndex().isValid() || currentIndex().row() == 0;
    switch (event->key()) {
    case Qt::Key_Up:
        if (onFirstRow) {
            m_inputLine->setState(InputState::Active);
            return;
        }
        break;
    case Qt::Key_Home:
    case Qt::Key_End: {
        // As in a list: Home and End, with or without Ctrl, to the first and
        // the last row (the table alone would only move between columns).
        QKeyEvent toRowEnd(event->type(), event->key(), event->modifiers() | Qt::ControlModifier);
        QTableView::keyPressEvent(&toRowEnd);
        return;
    }
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        break;
    default:
        // No search by typing: characters only reach the key handler.
        typeCharacter(event);
        return;
    }
    QTableView::keyPressEvent(event);
}

// From the input line to the first or the last row, when there are rows.
void ResultGrid::selectEdgeRow(bool last) {
    if (m_model && m_model->rowCount() > 0) {
        m_inputLine->setState(InputState::Inactive);
        setCurrentIndex(m_model->index(last ? m_model->rowCount() - 1 : 0, 0));
    }
}

void ResultGrid::typeCharacter(const QKeyEvent* event) {
    if (std::optional<char16_t> typed = typedCharacter(event)) {
        emit keyPress(*typed);
    }
}

// Enter in the editor: the text becomes the criterion (never a row), the
// editor shows the criterion selected, and the key handler receives
// character 13.
void ResultGrid::enterInEditor() {
    m_inputLine->storeEditor();
    m_inputLine->refillEditor();
    emit keyPress(kEnterKey);
}

void ResultGrid::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (m_inputLine->state() == InputState::Editing) {
        if (!index.isValid()) {
            return; // beside the rows: the editor stays open
        }
        m_inputLine->storeEditor();
        m_inputLine->closeEditor();
    }
    if (index.isValid()) {
        m_inputLine->setState(InputState::Inactive);
    }
    QTableView::mousePressEvent(event);
}

void ResultGrid::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        openRowMenu(index.isValid() ? index.row() : -1, event->globalPos());
    } else {
        openRowMenu(currentRow(), {});
    }
}

// The row the user sees selected: none while the input line is active.
int ResultGrid::currentRow() const {
    if (!m_model || m_inputLine->state() != InputState::Inactive || !currentIndex().isValid()) {
        return -1;
    }
    return currentIndex().row();
}

// From the keyboard the menu opens over the row's phone cell.
void ResultGrid::openRowMenu(int row, std::optional<QPoint> globalPosition) {
    if (row < 0 || !m_rowMenu) {
        return;
    }
    const bool fromKeyboard = !globalPosition;
    if (fromKeyboard) {
        const QRect cell = visualRect(m_model->index(row, 0));
        globalPosition = viewport()->mapToGlobal(cell.center());
    }
    m_rowMenu->openFor(row, *globalPosition, fromKeyboard);
}

void ResultGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (current.isValid() && m_model) {
        setPrimarySelection(rowText(*m_model, current.row()));
    }
}

void ResultGrid::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // With no rows there is no current row to return to. The focus also
    // comes back here on a click in the input line, which keeps its editor.
    if (m_inputLine->state() == InputState::Inactive && m_model && m_model->rowCount() == 0) {
        m_inputLine->setState(InputState::Active);
    }
    m_inputLine->update();
}

void ResultGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    m_inputLine->update();
}

// Sorting closes an open editor without storing its text.
void ResultGrid::sortByColumn(int column) {
    if (!m_model) {
        return;
    }
    m_inputLine->closeEditor();
    emit sortRequested(column);
    const results::ColumnSorting& sorting = m_model->sorting();
    m_header->setSortMark(sorting.sortedColumn(),
                          sorting.sortKind(column) == results::SortKind::Ascending);
}

// The rows that come next arrive in the query's order, whatever the sorted
// column: its mark goes until a click sorts them again.
void ResultGrid::rowsRemoved() {
    m_inputLine->rowsRemoved();
    m_header->hideSortMark();
}

GridPane::GridPane(ResultGrid* grid, QWidget* parent) : QWidget(parent), m_grid(grid) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(grid);
}

} // namespace kalivor::ui
