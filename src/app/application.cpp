#include "app/application.h"

#include "app/end_signals.h"
#include "app/error_text.h"
#include "app/icon_sizes.h"
#include "app/title.h"
#include "diagnostics/log.h"
#include "diagnostics/out_of_memory_end.h"

#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QWidget>

#include <dlfcn.h>

#include <iostream>

namespace kalivor::app {

namespace {

QIcon programIcon() {
    QIcon icon;
    for (const int size : kIconSizes) {
        icon.addFile(QStringLiteral(":/icons/kalivor-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

// Qt's own texts (an editor's context menu, the standard buttons) in the
// program's one language, whatever the user's locale; from the system's Qt
// translations, and in English where they are not installed.
void loadRussianQtTexts(QTranslator& translator) {
    if (translator.load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&translator);
    }
}

// A drag in progress must not outlive the command that failed in it.
void cancelMouseCapture() {
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
    while (QGuiApplication::overrideCursor() != nullptr) {
        QGuiApplication::restoreOverrideCursor();
    }
}

// A code address as an offset into the module that holds it, so that it reads
// the same on every run despite address-space randomisation.
std::uintptr_t moduleOffset(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv),
      m_title(titleFromExecutable(QCoreApplication::applicationFilePath())),
      m_errorBox(std::make_unique<MessageErrorBox>()) {
    // Also where the toolkit's event dispatch lets a lack of memory escape.
    diagnostics::endForLackOfMemoryOnTerminate();
    // No display name of its own: the platform would append it to every
    // window's caption ("Kalivor — kalivor"). Where Qt asks for one it gets
    // the application name, which is the title.
    setApplicationName(m_title);
    setDesktopFileName(QString::fromLatin1(kDesktopId));
    setWindowIcon(programIcon());
    loadRussianQtTexts(m_qtTexts);
    // The window's colours and style sheets are drawn the same on every desktop.
    setStyle(QStringLiteral("Fusion"));
    // A heading starts moving its column once pressed and moved more than 3 pixels.
    setStartDragDistance(4);
}

void Application::setErrorBox(std::unique_ptr<ErrorBox> box) {
    m_errorBox = std::move(box);
}

// The program's commands and the pages it is handed catch their own lack of
// memory where the program's state is whole (Tfm::runCommand): one that
// reaches here came out of the toolkit's own code, whose state it broke.
bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        diagnostics::endForLackOfMemory();
    } catch (const std::exception& error) {
        displayError(error);
    }
    return false;
}

// Never throws: it runs where Qt cannot carry an exception.
void Application::displayError(const std::exception& error) {
    cancelMouseCapture();
    QString text;
    try {
        text = withFullStop(QString::fromUtf8(error.what()));
    } catch (...) {
        // No memory even for the box's text, and nothing of the toolkit's
        // touched yet: only the journal hears of it, and the program goes on.
        diagnostics::log(diagnostics::Topic::Search, diagnostics::Level::Warning, error.what());
        return;
    }
    try {
        m_errorBox->show(m_title, text);
    } catch (const std::bad_alloc&) {
        // Within the toolkit's widgets, which have no cleanups behind them:
        // a half-made box leaves events posted to what is gone.
        diagnostics::endForLackOfMemory();
    } catch (...) {
        diagnostics::log(diagnostics::Topic::Search, diagnostics::Level::Warning, error.what());
    }
}

int Application::run(const WindowFactory& createWindow) {
    // Closing every window also closes an error box that is up, whose own
    // event loop would otherwise hold the end back; the main window then
    // stops its search, as on Exit, and the loop ends with code 0.
    const EndSignals endSignals([] { QApplication::closeAllWindows(); });
    std::unique_ptr<QWidget> window;
    try {
        window = createWindow();
    } catch (const std::exception& error) {
        reportFatalStartupError(error, __builtin_return_address(0));
        return 1;
    }
    window->show();
    return exec();
}

void Application::reportFatalStartupError(const std::exception& error, const void* address) {
    const QString text =
        fatalStartupText(exceptionClassName(error), QFileInfo(applicationFilePath()).fileName(),
                         moduleOffset(address), QString::fromUtf8(error.what()));
    std::cerr << text.toStdString() << std::endl;
    m_errorBox->show(QStringLiteral("Application Error"), text);
}

} // namespace kalivor::app
