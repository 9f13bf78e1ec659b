/*
 * Turns a result row into text and puts it on the clipboard, directly or through a context menu.
 * The menu keeps only the row's number; both entries go through copy(), which reads the cells when
 * an entry is triggered, not when the menu opens. The two text functions share one signature so
 * that either can be handed to it.
 */
#include "ui/row_copy.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

namespace kalivor::ui {

namespace {

constexpr int kPhoneColumn = 0;

QString cellText(const QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data(Qt::DisplayRole).toString();
}

} // namespace

// An empty cell keeps its place: a row with no name gives two tabs between phone and address.
QString rowText(const QAbstractItemModel& model, int row) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column) {
        cells << cellText(model, row, column);
    }
    return cells.join(QLatin1Char('\t'));
}

QString phoneText(const QAbstractItemModel& model, int row) {
    return cellText(model, row, kPhoneColumn);
}

void copyToClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    setPrimarySelection(text);
}

void setPrimarySelection(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}

RowMenu::RowMenu(const QAbstractItemModel& model, QWidget* parent)
    : QMenu(parent), m_model(model), m_copyRow(addAction(QStringLiteral("Копировать строку"))),
      m_copyPhone(addAction(QStringLiteral("Копировать номер телефона"))) {
    setAccessibleName(QStringLiteral("Действия со строкой"));
    connect(m_copyRow, &QAction::triggered, this, [this] { copy(rowText); });
    connect(m_copyPhone, &QAction::triggered, this, [this] { copy(phoneText); });
}

// The rows may have been replaced while the menu was open: a row that has
// gone copies nothing.
void RowMenu::copy(QString (*text)(const QAbstractItemModel&, int)) {
    // m_row is -1 until openFor() first runs; with five rows, 0 to 4 pass.
    if (m_row >= 0 && m_row < m_model.rowCount()) {
        copyToClipboard(text(m_model, m_row));
    }
}

void RowMenu::openFor(int row, const QPoint& globalPosition, bool fromKeyboard) {
    // Stored before popup(), which returns at once; an entry triggered later finds its row here.
    m_row = row;
    popup(globalPosition);
    if (fromKeyboard) {
        setActiveAction(m_copyRow);
    }
}

} // namespace kalivor::ui
