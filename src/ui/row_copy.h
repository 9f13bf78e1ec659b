#pragma once

#include <QMenu>
#include <QString>

class QAbstractItemModel;

namespace kalivor::ui {

// The cells of one result row in the column-list order (phone, name,
// address), joined by tabs, as a spreadsheet takes them.
QString rowText(const QAbstractItemModel& model, int row);
// The phone cell of a row alone.
QString phoneText(const QAbstractItemModel& model, int row);

// Puts text on the clipboard and, where the platform has one, into the
// primary selection.
void copyToClipboard(const QString& text);
// Only the primary selection, as selecting a row does on X11.
void setPrimarySelection(const QString& text);

// The context menu of a result row: copy the row, or its phone number.
class RowMenu : public QMenu {
    Q_OBJECT

public:
    explicit RowMenu(const QAbstractItemModel& model, QWidget* parent = nullptr);

    QAction* copyRow() const { return m_copyRow; }
    QAction* copyPhone() const { return m_copyPhone; }

    // Opens at a global position for the given row; its entries act on it.
    // Opened from the keyboard, its first entry is current, so that the
    // keyboard user hears where they are and Return acts at once.
    void openFor(int row, const QPoint& globalPosition, bool fromKeyboard = false);

private:
    void copy(QString (*text)(const QAbstractItemModel&, int));

    const QAbstractItemModel& m_model;
    QAction* m_copyRow;
    QAction* m_copyPhone;
    int m_row = -1;
};

} // namespace kalivor::ui
