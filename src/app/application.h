#pragma once

#include "app/error_box.h"
#include "ui/error_display.h"

#include <QApplication>
#include <QString>
#include <QTranslator>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace kalivor::app {

// The identity under which the desktop knows the program: the .desktop file's
// and the AppStream component's name.
inline constexpr const char* kDesktopId = "org.kalivor.Kalivor";

// The application object: its title (from the executable's name), the program
// icon, and the one place where an error raised while an event is handled
// becomes visible.
class Application : public QApplication, public ui::ErrorDisplay {
public:
    using WindowFactory = std::function<std::unique_ptr<QWidget>()>;

    // argc is kept by reference for the object's lifetime, as QApplication needs.
    Application(int& argc, char** argv);

    const QString& title() const noexcept { return m_title; }

    // Replaces where error texts are shown (a message box by default).
    void setErrorBox(std::unique_ptr<ErrorBox> box);

    // Shows the error's text in the error box.
    void displayError(const std::exception& error) override;

    // Every event passes here; an exception that leaves its handler is shown
    // and the event loop goes on. The window's commands catch their own
    // errors: this is the last net. A std::bad_alloc that gets here came from
    // the toolkit's own code and ends the program (diagnostics::
    // endForLackOfMemory), as does one that reaches std::terminate.
    bool notify(QObject* receiver, QEvent* event) override;

    // Creates the main window, shows it and runs the event loop until the last
    // window has closed: 0 then, 1 when creating the window failed. SIGTERM,
    // SIGHUP and SIGINT close the windows meanwhile, as Exit does.
    int run(const WindowFactory& createWindow);

private:
    void reportFatalStartupError(const std::exception& error, const void* address);

    QString m_title;
    std::unique_ptr<ErrorBox> m_errorBox;
    QTranslator m_qtTexts;
};

} // namespace kalivor::app
