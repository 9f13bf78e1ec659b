#pragma once

#include <QKeyEvent>
#include <QKeySequence>

#include <optional>

namespace kalivor::ui {

// Return on the main block and Enter on the keypad act alike.
inline bool isEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Tab gives +1, Shift+Tab -1; with Ctrl or Alt, or any other key, nothing.
inline std::optional<int> tabStep(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        return std::nullopt;
    }
    if (event->key() == Qt::Key_Backtab ||
        (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier))) {
        return -1;
    }
    if (event->key() == Qt::Key_Tab) {
        return +1;
    }
    return std::nullopt;
}

// Sorts by column 0, 1 or 2 as a click on its heading: Ctrl+1, Ctrl+2, Ctrl+3.
inline QKeySequence sortKey(int column) {
    return QKeySequence(Qt::ControlModifier | Qt::Key(Qt::Key_1 + column));
}

} // namespace kalivor::ui
