#pragma once

#include <QLineEdit>
#include <QWidget>

class QAbstractItemView;
class QHeaderView;

namespace kalivor::ui {

class ResultModel;

// Inactive: a result row is the grid's current place. Active: a column of the
// input line is selected and no editor is open. Editing: an editor is open
// over one input cell.
enum class InputState { Inactive, Active, Editing };

// The one-line editor of a criterion. It takes only characters of the display
// code page, as the directory's own edit field does, and hands Enter and Esc
// to the input line.
class InputEditor : public QLineEdit {
    Q_OBJECT

public:
    explicit InputEditor(QWidget* parent);

signals:
    void enterPressed();
    void escapePressed();
    // Tab (+1) or Shift+Tab (-1).
    void tabPressed(int step);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The row of input cells under the headings: one criterion per column, drawn
// as text, with one editor opened on demand. It lives in the strip that the
// header reserves below its sections and follows the header's sections.
class InputLine : public QWidget {
    Q_OBJECT

public:
    InputLine(QHeaderView* header, QAbstractItemView* view);

    InputState state() const { return m_state; }
    int selectedColumn() const { return m_selected; } // a column index, not a place
    int editedColumn() const { return m_edited; }     // -1 while no editor is open
    QLineEdit* editor() const { return m_editor; }

    // Where the criteria are read and stored: the controller's, through the
    // grid's model; none until the grid has one.
    void setResultModel(ResultModel* model) { m_model = model; }
    QString criterion(int column) const;
    QString caption(int column) const;
    // The cell of a column in this widget's coordinates; empty when not shown.
    QRect cellRect(int column) const;
    // The selected cell is drawn as the grid's focus place.
    bool showsFocus(int column) const;

    // Between Inactive and Active; an open editor is closed first, unstored.
    void setState(InputState state);
    void selectColumn(int column);
    // To the neighbouring shown column in screen order, step -1 or +1; with
    // `wrap`, past the last column to the first and back.
    void moveSelection(int step, bool wrap = false);
    // Tab and Shift+Tab, step +1 or -1: an open editor's text is stored and
    // the editor closed, then the neighbouring column is selected, wrapping.
    void tab(int step);

    // Opens the editor over a column's cell with the given text, caret at the end.
    void openEditor(int column, const QString& text);
    // As a click on a column's cell: an open editor's text is stored, then
    // the editor opens there holding that column's criterion.
    void editCriterion(int column);
    // The editor's text becomes its column's criterion.
    void storeEditor();
    // The editor shows its column's criterion again, all of it selected.
    void refillEditor();
    // Closes the editor without storing its text.
    void closeEditor();
    // All rows went away: the editor closes unstored and column 0 is selected.
    void rowsRemoved();

    // Follows the sections after they moved, were resized or scrolled.
    void place();

signals:
    void editorEnterPressed();
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void paintCell(QPainter& painter, int column) const;
    void changeState(InputState state);
    void announceFocus() const;

    QHeaderView* m_header;
    QAbstractItemView* m_view;
    ResultModel* m_model = nullptr;
    InputEditor* m_editor;
    InputState m_state = InputState::Active;
    int m_selected = 0;
    int m_edited = -1;
};

// A text as the code page edit field would hold it: characters the code page
// lacks become "?".
QString codePageText(const QString& text);

// What of a pasted text could have been typed into a criterion: its first
// line, without control characters (a tab, for one, is no typed character).
QString typeableLine(const QString& text);

// Below the blank, DEL (the text of the Delete key) and the C1 range.
bool isControlCharacter(char16_t character);

} // namespace kalivor::ui
