#include "ui/input_accessible.h"

#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/keys.h"
#include "ui/result_grid.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPointer>

#include <array>

namespace kalivor::ui {
namespace {

int indexAmongChildren(const QAccessibleInterface& parent, const QAccessibleInterface* child) {
    for (int index = 0; index < parent.childCount(); ++index) {
        if (parent.child(index) == child) {
            return index;
        }
    }
    return -1;
}

const QString kInputLineName = QStringLiteral("Параметры поиска");

class InputCellAccessible : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    InputCellAccessible(InputLine* line, int column) : m_line(line), m_column(column) {}

    bool isValid() const override { return !m_line.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_line ? m_line->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_line.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!m_line) {
            return {};
        }
        switch (kind) {
        case QAccessible::Name:
            return m_line->caption(m_column);
        case QAccessible::Value:
            return criterion();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!m_line) {
            return {};
        }
        const QRect cell = m_line->cellRect(m_column);
        return cell.isEmpty() ? QRect() : QRect(m_line->mapToGlobal(cell.topLeft()), cell.size());
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!m_line) {
            state.invalid = true;
            return state;
        }
        state.editable = true;
        state.focusable = true;
        state.focused = m_line->showsFocus(m_column);
        state.selectable = true;
        state.selected =
            m_line->state() != InputState::Inactive && m_line->selectedColumn() == m_column;
        state.invisible = m_line->cellRect(m_column).isEmpty();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this)
                                                  : nullptr;
    }

    // The cell's text is read only here: the editor, once open, has its own.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return criterion().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(criterion().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    QString criterion() const { return m_line ? m_line->criterion(m_column) : QString(); }

    QPointer<InputLine> m_line;
    int m_column;
};

// A column heading: pressing it sorts the rows as a click does; Ctrl+1 to
// Ctrl+3 are its keys.
class HeadingAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    HeadingAccessible(InputHeader* header, int column) : m_header(header), m_column(column) {}

    bool isValid() const override { return !m_header.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_header ? m_header->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_header.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!m_header || kind != QAccessible::Name || !m_header->model()) {
            return {};
        }
        return m_header->model()->headerData(m_column, Qt::Horizontal).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!m_header || m_header->isSectionHidden(m_column)) {
            return {};
        }
        const QRect section(m_header->sectionViewportPosition(m_column), 0,
                            m_header->sectionSize(m_column), m_header->viewport()->height());
        return {m_header->viewport()->mapToGlobal(section.topLeft()), section.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invalid = !m_header;
        state.invisible = m_header && m_header->isSectionHidden(m_column);
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (m_header && name == pressAction()) {
            m_header->pressHeading(m_column);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name != pressAction()) {
            return {};
        }
        return {sortKey(m_column).toString(QKeySequence::NativeText)};
    }

private:
    QPointer<InputHeader> m_header;
    int m_column;
};

// The headings, in screen order.
class HeadingsAccessible : public QAccessibleWidget {
public:
    explicit HeadingsAccessible(InputHeader* header)
        : QAccessibleWidget(header, QAccessible::Grouping) {}

    ~HeadingsAccessible() override {
        for (QAccessible::Id id : m_headings) {
            if (id != 0) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(header()->parentWidget()->parentWidget());
    }
    int childCount() const override { return header()->count(); }
    QAccessibleInterface* child(int index) const override {
        const int column = header()->logicalIndex(index);
        if (column < 0 || column >= static_cast<int>(m_headings.size())) {
            return nullptr;
        }
        QAccessible::Id& id = m_headings[column];
        if (id == 0) {
            id = QAccessible::registerAccessibleInterface(new HeadingAccessible(header(), column));
        }
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return indexAmongChildren(*this, child);
    }

private:
    InputHeader* header() const { return static_cast<InputHeader*>(widget()); }

    mutable std::array<QAccessible::Id, 3> m_headings{};
};

class InputLineAccessible : public QAccessibleWidget {
public:
    explicit InputLineAccessible(InputLine* line)
        : QAccessibleWidget(line, QAccessible::Grouping, kInputLineName) {}

    ~InputLineAccessible() override {
        for (QAccessible::Id id : m_cells) {
            if (id != 0) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(header()->parentWidget()->parentWidget());
    }
    int childCount() const override {
        return header()->count() + (line()->editedColumn() >= 0 ? 1 : 0);
    }
    QAccessibleInterface* child(int index) const override {
        if (index >= 0 && index < header()->count()) {
            return cell(header()->logicalIndex(index));
        }
        if (index == header()->count() && line()->editedColumn() >= 0) {
            return QAccessible::queryAccessibleInterface(line()->editor());
        }
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return indexAmongChildren(*this, child);
    }

    QAccessibleInterface* cell(int column) const {
        if (column < 0 || column >= static_cast<int>(m_cells.size())) {
            return nullptr;
        }
        QAccessible::Id& id = m_cells[column];
        if (id == 0) {
            id = QAccessible::registerAccessibleInterface(new InputCellAccessible(line(), column));
        }
        return QAccessible::accessibleInterface(id);
    }

private:
    InputLine* line() const { return static_cast<InputLine*>(widget()); }
    QHeaderView* header() const { return static_cast<QHeaderView*>(line()->parentWidget()); }

    mutable std::array<QAccessible::Id, 3> m_cells{};
};

// The pane shows the grid and, inside the grid's header, the headings and
// the input line; to assistive technology all three are its children.
class GridPaneAccessible : public QAccessibleWidget {
public:
    explicit GridPaneAccessible(GridPane* pane) : QAccessibleWidget(pane, QAccessible::Grouping) {}

    int childCount() const override { return 3; }
    QAccessibleInterface* child(int index) const override {
        switch (index) {
        case 0:
            return QAccessible::queryAccessibleInterface(pane()->grid()->inputHeader());
        case 1:
            return QAccessible::queryAccessibleInterface(pane()->grid()->inputLine());
        case 2:
            return QAccessible::queryAccessibleInterface(pane()->grid());
        default:
            return nullptr;
        }
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return indexAmongChildren(*this, child);
    }

private:
    GridPane* pane() const { return static_cast<GridPane*>(widget()); }
};

QAccessibleInterface* inputAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(InputLine::staticMetaObject.className())) {
        if (auto* line = qobject_cast<InputLine*>(object)) {
            return new InputLineAccessible(line);
        }
    }
    if (className == QLatin1String(InputHeader::staticMetaObject.className())) {
        if (auto* header = qobject_cast<InputHeader*>(object)) {
            return new HeadingsAccessible(header);
        }
    }
    if (className == QLatin1String(GridPane::staticMetaObject.className())) {
        if (auto* pane = qobject_cast<GridPane*>(object)) {
            return new GridPaneAccessible(pane);
        }
    }
    return nullptr;
}

} // namespace

void installInputAccessibility() {
    // Once for each application object, not once per process: Qt forgets its
    // factories when the application object is destroyed.
    static QPointer<QCoreApplication> installedFor;
    if (installedFor == QCoreApplication::instance()) {
        return;
    }
    QAccessible::installFactory(&inputAccessibleFactory);
    installedFor = QCoreApplication::instance();
}

void announceInputCellFocus(InputLine* line, int column) {
    if (!QAccessible::isActive()) {
        return;
    }
    auto* lineInterface =
        dynamic_cast<InputLineAccessible*>(QAccessible::queryAccessibleInterface(line));
    if (QAccessibleInterface* cell = lineInterface ? lineInterface->cell(column) : nullptr) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace kalivor::ui
