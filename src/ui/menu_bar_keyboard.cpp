/*
 * Moves the keyboard focus to the menu bar and back. F10 toggles between enter, which remembers
 * the focused widget, and leave, which restores it; running a command also leaves. An event filter
 * on the bar handles Esc and a focus lost some other way.
 */
#include "ui/menu_bar_keyboard.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QShortcut>

namespace kalivor::ui {

MenuBarKeyboard::MenuBarKeyboard(QWidget* window, QMenuBar* bar, QWidget* home)
    : QObject(window), m_bar(bar), m_home(home) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F10), window);
    connect(key, &QShortcut::activated, this, &MenuBarKeyboard::toggle);
    connect(bar, &QMenuBar::triggered, this, &MenuBarKeyboard::leave);
    bar->installEventFilter(this);
}

void MenuBarKeyboard::toggle() {
    if (m_active) {
        leave();
    } else {
        enter();
    }
}

void MenuBarKeyboard::enter() {
    const QList<QAction*> commands = m_bar->actions();
    if (commands.isEmpty()) {
        return;
    }
    // Taken before the bar gets the focus.
    m_returnFocus = QApplication::focusWidget();
    m_active = true;
    m_bar->setFocus(Qt::MenuBarFocusReason);
    m_bar->setActiveAction(commands.first());
}

void MenuBarKeyboard::leave() {
    if (!m_active) {
        return;
    }
    // Cleared before the focus moves, so that the filter ignores the FocusOut which setFocus sends
    // to the bar.
    m_active = false;
    m_bar->setActiveAction(nullptr);
    if (QApplication::focusWidget() == m_bar) {
        // The command may have closed what had the focus (an input editor).
        QWidget* target =
            m_returnFocus && m_returnFocus->isVisible() ? m_returnFocus.data() : m_home;
        target->setFocus(Qt::MenuBarFocusReason);
    }
    m_returnFocus = nullptr;
}

bool MenuBarKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_bar && m_active) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            leave();
            return true;
        }
        // The focus has already gone elsewhere, so only the state is dropped and nothing is given
        // back.
        if (event->type() == QEvent::FocusOut) {
            m_active = false;
            m_returnFocus = nullptr;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kalivor::ui
