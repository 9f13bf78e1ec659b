/*
 * Describes the grid pane to assistive technology as a tree that differs from the nesting of the
 * widgets: headings, input line and grid are siblings under the pane. Qt asks the factory for a
 * widget's interface, and the groups for headings and input line then make one interface per
 * column on demand. Those column interfaces have no QObject, so they are registered with Qt, kept
 * by id and deleted with their group. The announce functions reach a column through its group's
 * interface, so they have an effect only where the factory supplied that interface.
 */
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

// Compares addresses, which works because a parent hands out the same registered interface for a
// column on each call. Asking for the children may create them.
int indexAmongChildren(const QAccessibleInterface& parent, const QAccessibleInterface* child) {
    for (int index = 0; index < parent.childCount(); ++index) {
        if (parent.child(index) == child) {
            return index;
        }
    }
    return -1;
}

const QString kInputLineName = QStringLiteral("Параметры поиска");

// A part of a widget told as an object of its own: one column's cell or
// heading, with no children, its widget's group as its parent.
template <typename Owner> class ColumnPartAccessible : public QAccessibleInterface {
public:
    ColumnPartAccessible(Owner* owner, int column) : m_owner(owner), m_column(column) {}

    bool isValid() const override { return !m_owner.isNull(); }
    // With no object to be found by, the part is known to Qt by its registered id, and events
    // about it are built from the interface itself.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_owner ? m_owner->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_owner.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // Becomes null when the widget is destroyed. Qt may still hold this interface then, so methods
    // that use the widget test the pointer first.
    QPointer<Owner> m_owner;
    int m_column;
};

// Caption, criterion, place and focus are asked of the input line at each call; nothing is cached,
// so there is nothing to keep in step when the line changes.
class InputCellAccessible : public ColumnPartAccessible<InputLine>,
                            public QAccessibleTextInterface {
public:
    using ColumnPartAccessible::ColumnPartAccessible;

    QString text(QAccessible::Text kind) const override {
        if (!m_owner) {
            return {};
        }
        switch (kind) {
        case QAccessible::Name:
            return m_owner->caption(m_column);
        case QAccessible::Value:
            return criterion();
        default:
            return {};
        }
    }

    QRect rect() const override {
        if (!m_owner) {
            return {};
        }
        // cellRect counts from the line's own corner, while Qt expects screen coordinates here. An
        // empty cell gives a null rectangle and is reported as invisible in state().
        const QRect cell = m_owner->cellRect(m_column);
        return cell.isEmpty() ? QRect() : QRect(m_owner->mapToGlobal(cell.topLeft()), cell.size());
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!m_owner) {
            state.invalid = true;
            return state;
        }
        state.editable = true;
        state.focusable = true;
        state.focused = m_owner->showsFocus(m_column);
        state.selectable = true;
        // The selected column alone does not decide: while the line is inactive no cell is told as
        // selected.
        state.selected =
            m_owner->state() != InputState::Inactive && m_owner->selectedColumn() == m_column;
        state.invisible = m_owner->cellRect(m_column).isEmpty();
        return state;
    }
    // The cast to the text base must be explicit: with two base classes that part of the object
    // has an address of its own, and Qt uses the returned pointer as exactly that type.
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
    // The end is exclusive: 2 and 5 give the three characters from index 2. mid() cuts a range
    // that runs past the text.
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
    // Empty once the line is gone, which spares the text methods above a test of their own.
    QString criterion() const { return m_owner ? m_owner->criterion(m_column) : QString(); }
};

// A column heading: pressing it sorts the rows as a click does; Ctrl+1 to
// Ctrl+3 are its keys.
class HeadingAccessible : public ColumnPartAccessible<InputHeader>,
                          public QAccessibleActionInterface {
public:
    using ColumnPartAccessible::ColumnPartAccessible;

    QString text(QAccessible::Text kind) const override {
        if (!m_owner || !m_owner->model()) {
            return {};
        }
        switch (kind) {
        case QAccessible::Name:
            return m_owner->model()->headerData(m_column, Qt::Horizontal).toString();
        case QAccessible::Description:
            return m_owner->sortDescription(m_column);
        default:
            return {};
        }
    }

    QRect rect() const override {
        if (!m_owner || m_owner->isSectionHidden(m_column)) {
            return {};
        }
        // The position counts from the viewport's edge with scrolling already included, so it is
        // the viewport, not the header, that maps it to the screen.
        const QRect section(m_owner->sectionViewportPosition(m_column), 0,
                            m_owner->sectionSize(m_column), m_owner->viewport()->height());
        return {m_owner->viewport()->mapToGlobal(section.topLeft()), section.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invalid = !m_owner;
        // The pointer is tested before the header is asked, since state() must still answer after
        // the header is gone.
        state.invisible = m_owner && m_owner->isSectionHidden(m_column);
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    // Actions are told apart by name; an unknown name, or a header already destroyed, does
    // nothing.
    void doAction(const QString& name) override {
        if (m_owner && name == pressAction()) {
            m_owner->pressHeading(m_column);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name != pressAction()) {
            return {};
        }
        return {sortKey(m_column).toString(QKeySequence::NativeText)};
    }
};

// One accessible interface per column, made on first use and deleted with
// the group that tells them.
class ColumnInterfaces {
public:
    ColumnInterfaces() = default;
    // A copy would hold the same ids, and both destructors would delete the same interfaces.
    ColumnInterfaces(const ColumnInterfaces&) = delete;
    ColumnInterfaces& operator=(const ColumnInterfaces&) = delete;
    ~ColumnInterfaces() {
        for (QAccessible::Id id : m_ids) {
            // Id 0 marks a column whose interface was never asked for.
            if (id != 0) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }

    // Calls make the first time a column is asked for; later calls look up the same interface by
    // its id. Registering passes ownership to Qt, so deletion goes through the id as well. A
    // column outside the array gives null.
    template <typename Make> QAccessibleInterface* get(int column, Make make) {
        if (column < 0 || column >= static_cast<int>(m_ids.size())) {
            return nullptr;
        }
        QAccessible::Id& id = m_ids[column];
        if (id == 0) {
            id = QAccessible::registerAccessibleInterface(make(column));
        }
        return QAccessible::accessibleInterface(id);
    }

private:
    // The size has to cover the columns of the header: get() answers null for a column from 3 up.
    std::array<QAccessible::Id, 3> m_ids{};
};

// A group that lies inside the grid's header but that the pane tells beside
// the grid, with one child per column.
class PaneGroupAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    // Climbs past the grid and its header to the pane, so that the parent told here agrees with
    // the pane's list of children. Without a pane above, the ordinary widget parent is used.
    QAccessibleInterface* parent() const override {
        for (QWidget* above = widget()->parentWidget(); above; above = above->parentWidget()) {
            if (qobject_cast<GridPane*>(above)) {
                return QAccessible::queryAccessibleInterface(above);
            }
        }
        return QAccessibleWidget::parent();
    }
    // The column parts have no QObject to be matched by, so they are looked for by address.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return indexAmongChildren(*this, child);
    }

protected:
    // Mutable because child() is const in Qt's interface, yet creates the column's interface on
    // first use.
    mutable ColumnInterfaces m_columns;
};

// The headings, in screen order.
class HeadingsAccessible : public PaneGroupAccessible {
public:
    explicit HeadingsAccessible(InputHeader* header)
        : PaneGroupAccessible(header, QAccessible::Grouping) {}

    // Hidden sections are counted too; their headings report themselves invisible.
    int childCount() const override { return header()->count(); }
    QAccessibleInterface* child(int index) const override {
        // Children follow the screen while interfaces are kept by logical column: with column 2
        // moved to the front, child 0 is heading 2. An index outside the header gives logical
        // column -1, which get() answers with null.
        return heading(header()->logicalIndex(index));
    }

    QAccessibleInterface* heading(int column) const {
        return m_columns.get(column,
                             [this](int at) { return new HeadingAccessible(header(), at); });
    }

private:
    InputHeader* header() const { return static_cast<InputHeader*>(widget()); }
};

// The children are the cells in screen order and, while a column is being edited, the editor after
// them.
class InputLineAccessible : public PaneGroupAccessible {
public:
    explicit InputLineAccessible(InputLine* line)
        : PaneGroupAccessible(line, QAccessible::Grouping, kInputLineName) {}

    int childCount() const override {
        // With three columns the count is 3, or 4 with an open editor, which is then child 3. The
        // count and child() must use the same condition, or the last child would be announced but
        // not found.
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

    QAccessibleInterface* cell(int column) const {
        return m_columns.get(column,
                             [this](int at) { return new InputCellAccessible(line(), at); });
    }

private:
    InputLine* line() const { return static_cast<InputLine*>(widget()); }
    // Holds only while the line is a direct child of the header; placing a widget between them
    // would break this cast.
    QHeaderView* header() const { return static_cast<QHeaderView*>(line()->parentWidget()); }
};

// The pane shows the grid and, inside the grid's header, the headings and
// the input line; to assistive technology all three are its children.
class GridPaneAccessible : public QAccessibleWidget {
public:
    explicit GridPaneAccessible(GridPane* pane) : QAccessibleWidget(pane, QAccessible::Grouping) {}

    int childCount() const override { return 3; }
    // The headings and the line lie deeper, inside the grid's header, so they are fetched through
    // the grid. The number of cases must match childCount().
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

// Qt calls this with the class name of the object and then of its base classes, so a subclass is
// served too. Null leaves the object to other factories; a returned interface belongs to Qt.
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
    // The pointer clears itself when the application object dies, so a new one is recognised even
    // at the same address. Before any application object exists both sides are null and nothing is
    // installed.
    if (installedFor == QCoreApplication::instance()) {
        return;
    }
    QAccessible::installFactory(&inputAccessibleFactory);
    installedFor = QCoreApplication::instance();
}

void announceInputCellFocus(InputLine* line, int column) {
    // Without a listener the query below would build interfaces for nothing.
    if (!QAccessible::isActive()) {
        return;
    }
    // The cast gives null both for a missing interface and for one of another type; no event is
    // sent then, nor for a column out of range.
    auto* lineInterface =
        dynamic_cast<InputLineAccessible*>(QAccessible::queryAccessibleInterface(line));
    if (QAccessibleInterface* cell = lineInterface ? lineInterface->cell(column) : nullptr) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

// Works as announceInputCellFocus does, but takes the logical column and tells that the heading's
// description changed, so the listener can ask text() for the new sort description.
void announceHeadingDescription(InputHeader* header, int column) {
    if (!QAccessible::isActive()) {
        return;
    }
    auto* headings =
        dynamic_cast<HeadingsAccessible*>(QAccessible::queryAccessibleInterface(header));
    if (QAccessibleInterface* heading = headings ? headings->heading(column) : nullptr) {
        QAccessibleEvent event(heading, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace kalivor::ui
