#pragma once

#include <QKeyEvent>

namespace kalivor::ui {

// Return on the main block and Enter on the keypad act alike.
inline bool isEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace kalivor::ui
