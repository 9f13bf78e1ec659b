/*
 * Paints the criteria under the headings and runs the single editor that opens over one of them.
 * The criteria themselves stay in the model: openEditor puts a text into the editor, storeEditor
 * writes it back, and closeEditor drops whatever was not stored, so a caller that wants the text
 * must store before closing. The state, the selected column and the edited column are shared by
 * painting, keys and mouse; changeState is where a new state is set, repainted and signalled.
 * Columns are logical indexes, turned into screen places through the header.
 */
#include "ui/input_line.h"

#include "text/display_code_page.h"
#include "ui/input_accessible.h"
#include "ui/keys.h"
#include "ui/result_model.h"
#include "ui/window_style.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QValidator>

#include <limits>

namespace kalivor::ui {
namespace {

class CodePageValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Never refuses input but rewrites it, so typing goes on with the fitted text. When three
    // units shrink to two, a caret at 3 moves to 2.
    State validate(QString& input, int& position) const override {
        const QString fitted = codePageText(input);
        if (fitted != input) {
            // A surrogate pair shrinks to one "?": keep the caret inside the text.
            position = std::min<int>(position, static_cast<int>(fitted.size()));
            input = fitted;
        }
        return Acceptable;
    }
};

} // namespace

QString codePageText(const QString& text) {
    return QString::fromStdU16String(text::fromCodePage(text::toCodePage(text.toStdU16String())));
}

bool isControlCharacter(char16_t character) {
    return character < 32 || character == 127 || (character >= 0x80 && character <= 0x9F);
}

QString typeableLine(const QString& text) {
    QString line;
    for (const QChar character : text) {
        // Tested before the control characters, which include both breaks: otherwise these would
        // be skipped and the lines joined. "12\t3\nab" gives "123", and a text that starts with a
        // break gives an empty line.
        if (character == u'\n' || character == u'\r') {
            break;
        }
        if (!isControlCharacter(character.unicode())) {
            line += character;
        }
    }
    return line;
}

InputEditor::InputEditor(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setFont(style::gridFont());
    // Lifts the edit field's default limit of 32767 characters, which would cut a longer
    // criterion.
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(new CodePageValidator(this));
    hide();
}

// Tab and Shift+Tab move between the criteria, never the focus out of the grid.
bool InputEditor::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Caught here because QWidget::event turns Tab into a focus change before keyPressEvent is
        // called.
        if (const std::optional<int> step = tabStep(static_cast<const QKeyEvent*>(event))) {
            emit tabPressed(*step);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void InputEditor::keyPressEvent(QKeyEvent* event) {
    if (isEnter(event)) {
        emit enterPressed();
    } else if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
    } else {
        QLineEdit::keyPressEvent(event);
    }
    // Keys the edit field does not use stay with the editor, not the grid.
    event->accept();
}

InputLine::InputLine(QHeaderView* header, QAbstractItemView* view)
    : QWidget(header), m_header(header), m_view(view), m_editor(new InputEditor(this)) {
    setFocusPolicy(Qt::NoFocus);
    connect(m_editor, &InputEditor::enterPressed, this, &InputLine::editorEnterPressed);
    connect(m_editor, &InputEditor::escapePressed, this, &InputLine::closeEditor);
    connect(m_editor, &InputEditor::tabPressed, this, &InputLine::tab);
}

QString InputLine::criterion(int column) const {
    return m_model ? m_model->criterion(column) : QString();
}

QString InputLine::caption(int column) const {
    const QAbstractItemModel* model = m_header->model();
    return model ? model->headerData(column, Qt::Horizontal).toString() : QString();
}

QRect InputLine::cellRect(int column) const {
    if (column < 0 || column >= m_header->count() || m_header->isSectionHidden(column)) {
        return {};
    }
    // The section position already has the scroll offset taken off: a section at 200 scrolled by
    // 50 starts at 150.
    return {m_header->sectionViewportPosition(column), 0, m_header->sectionSize(column), height()};
}

bool InputLine::showsFocus(int column) const {
    return m_state == InputState::Active && column == m_selected && m_view->hasFocus();
}

void InputLine::setState(InputState state) {
    if (state == InputState::Editing || state == m_state) {
        return;
    }
    // closeEditor leaves the state Active, so going from Editing to Inactive signals twice, while
    // for Active the changeState below finds nothing to do.
    if (m_state == InputState::Editing) {
        closeEditor();
    }
    changeState(state);
}

void InputLine::selectColumn(int column) {
    if (column == m_selected) {
        return;
    }
    m_selected = column;
    update();
    announceFocus();
}

void InputLine::moveSelection(int step, bool wrap) {
    const int count = m_header->count();
    int place = m_header->visualIndex(m_selected);
    for (int tried = 1; tried < count; ++tried) {
        place += step;
        if (place < 0 || place >= count) {
            if (!wrap) {
                return;
            }
            // Adding count first keeps the remainder from going negative: with 3 columns, -1
            // becomes 2 and 3 becomes 0.
            place = (place + count) % count;
        }
        const int column = m_header->logicalIndex(place);
        if (!m_header->isSectionHidden(column)) {
            selectColumn(column);
            return;
        }
    }
}

void InputLine::tab(int step) {
    if (m_state == InputState::Editing) {
        storeEditor();
        closeEditor();
    }
    moveSelection(step, true);
}

void InputLine::openEditor(int column, const QString& text) {
    // An editor that is already open is reused and its text overwritten, so a caller that needs
    // the text stores it first. The edited column is set before the state changes, because place()
    // and the cell painting go by it.
    m_selected = column;
    m_edited = column;
    style::setColours(m_editor, {{QPalette::Base, style::kCream},
                                 {QPalette::Text, style::cellTextColour(column)}});
    m_editor->setText(codePageText(text));
    m_editor->deselect();
    m_editor->end(false);
    m_editor->setAccessibleName(caption(column));
    changeState(InputState::Editing);
    place();
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void InputLine::editCriterion(int column) {
    // Stored before criterion() is read below, so a click on the cell being edited reopens it with
    // what was stored.
    if (m_edited >= 0) {
        storeEditor();
    }
    openEditor(column, criterion(column));
}

void InputLine::storeEditor() {
    if (m_edited < 0 || !m_model) {
        return;
    }
    m_model->setCriterion(m_edited, m_editor->text());
}

void InputLine::refillEditor() {
    if (m_edited < 0) {
        return;
    }
    // Read back from the model, so the editor shows what was kept there; with all of it selected,
    // the next typed character replaces it.
    m_editor->setText(criterion(m_edited));
    m_editor->selectAll();
}

void InputLine::closeEditor() {
    if (m_edited < 0) {
        return;
    }
    // Asked before hiding, which takes the focus away. The view gets it only if the editor had it,
    // and clearing m_edited first makes a nested call return at once.
    const bool hadFocus = m_editor->hasFocus();
    m_edited = -1;
    // The state changes first: hiding the focused editor hands the focus on.
    changeState(InputState::Active);
    m_editor->hide();
    if (hadFocus) {
        m_view->setFocus(Qt::OtherFocusReason);
    }
}

void InputLine::rowsRemoved() {
    closeEditor();
    selectColumn(0);
}

void InputLine::place() {
    if (m_edited >= 0) {
        // The editor leaves the cell's right and bottom grid lines showing.
        m_editor->setGeometry(cellRect(m_edited).adjusted(0, 0, -1, -1));
    }
    update();
}

void InputLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), style::kCream);
    for (int place = 0; place < m_header->count(); ++place) {
        const int column = m_header->logicalIndex(place);
        if (!m_header->isSectionHidden(column)) {
            paintCell(painter, column);
        }
    }
    painter.setPen(style::buttonFace());
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}

void InputLine::paintCell(QPainter& painter, int column) const {
    const QRect cell = cellRect(column);
    const QRect inner = cell.adjusted(0, 0, -1, -1);
    QColor textColour = m_state == InputState::Inactive ? style::inactiveCriterionColour()
                                                        : style::cellTextColour(column);
    if (showsFocus(column)) {
        painter.fillRect(inner, style::kSelection);
        textColour = style::kNavy;
    }
    painter.setPen(style::buttonFace());
    painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
    if (column == m_edited) {
        return;
    }
    painter.setFont(style::inputCellFont());
    painter.setPen(textColour);
    const QRect textArea = inner.adjusted(2, 0, -2, 0);
    const QString text =
        painter.fontMetrics().elidedText(criterion(column), Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignCenter, text);
}

void InputLine::mousePressEvent(QMouseEvent* event) {
    // logicalIndexAt allows for scrolling and moved columns and gives -1 beyond the last column,
    // where a click does nothing.
    const int column = m_header->logicalIndexAt(event->position().toPoint().x());
    if (event->button() != Qt::LeftButton || column < 0) {
        return;
    }
    editCriterion(column);
}

void InputLine::changeState(InputState state) {
    if (state == m_state) {
        return;
    }
    // Set before the signal: the grid's repaint asks state() whether to show the selected row.
    m_state = state;
    update();
    emit stateChanged();
    announceFocus();
}

void InputLine::announceFocus() const {
    if (showsFocus(m_selected)) {
        announceInputCellFocus(const_cast<InputLine*>(this), m_selected);
    }
}

} // namespace kalivor::ui
