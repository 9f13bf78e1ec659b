#pragma once

#include <QObject>
#include <QPointer>

class QMenuBar;
class QWidget;

namespace kalivor::ui {

// F10 takes the keyboard to the menu bar, as Alt does: the first command is
// highlighted, Left and Right move, Return runs the command; Esc, a second
// F10 or a command run give the focus back to where it was, or to `home`
// when that has gone.
class MenuBarKeyboard : public QObject {
    Q_OBJECT

public:
    MenuBarKeyboard(QWidget* window, QMenuBar* bar, QWidget* home);

    void toggle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enter();
    void leave();

    QMenuBar* m_bar;
    QWidget* m_home;
    QPointer<QWidget> m_returnFocus;
    bool m_active = false;
};

} // namespace kalivor::ui
