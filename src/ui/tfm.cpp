#include "ui/tfm.h"

#include "platform/export_handoffs.h"
#include "results/export_encoder.h"
#include "sqlite/engine_error.h"

#include "ui/error_display.h"
#include "ui/menu_bar_keyboard.h"
#include "ui/result_grid.h"
#include "ui/result_model.h"
#include "ui/status_bar.h"
#include "ui/window_placement.h"
#include "ui/window_style.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>

namespace kalivor::ui {

Tfm::Tfm(std::string databaseName, QWidget* parent)
    : QMainWindow(parent), m_controller(databaseName, [this](std::function<void()> task) {
          postToWindow(std::move(task));
      }) {
    // Made now, while there is memory, for the command or the run that finds none.
    sqlite::outOfMemoryError();
    style::substituteFonts();
    m_model = std::make_unique<ResultModel>(m_controller);
    m_nxgr = new ResultGrid;
    m_sb = new StatusBar;
    setWindowTitle(QStringLiteral("Kalivor"));
    setFont(style::windowFont());

    m_nxgr->setObjectName(QStringLiteral("nxgr"));
    m_nxgr->setResultModel(m_model.get());
    setCentralWidget(new GridPane(m_nxgr));
    m_sb->setObjectName(QStringLiteral("sb"));
    setStatusBar(m_sb);
    showDirectoryFile(databaseName);

    QMenuBar* bar = menuBar();
    bar->setFont(style::windowFont());
    bar->setStyleSheet(style::menuBarStyleSheet());
    bar->setNativeMenuBar(false);
    m_clb = addCommand(QStringLiteral("     Сброс     "), &Tfm::clbClick);
    m_bs1 = addCommand(QStringLiteral("     Назад     "), &Tfm::bs1Click);
    m_bs2 = addCommand(QStringLiteral("     Далее     "), &Tfm::bs2Click);
    m_N1 = addCommand(QStringLiteral("     Сохранить     "), &Tfm::N1Click);
    m_N2 = addCommand(QStringLiteral("     Выход     "), &Tfm::N2Click);

    new MenuBarKeyboard(this, bar, m_nxgr);

    connect(m_nxgr, &ResultGrid::keyPress, this,
            [this](char16_t key) { runCommand([this, key] { nxgrKeyPress(key); }); });
    connect(m_nxgr, &ResultGrid::sortRequested, this,
            [this](int column) { runCommand([this, column] { m_controller.sortBy(column); }); });

    m_busyTimer.setSingleShot(true);
    m_busyTimer.setTimerType(Qt::PreciseTimer); // never sooner than the delay
    m_busyTimer.setInterval(kBusyDelayMs);
    connect(&m_busyTimer, &QTimer::timeout, this, [this] { setBusy(true); });

    setTextViewer(std::make_shared<platform::DesktopTextViewer>());

    m_controller.addObserver(*this);
    commandsChanged();
    statusChanged();

    m_nxgr->setFocus(Qt::OtherFocusReason);
    placeOnScreen();
}

// The widgets go first, while the model they show and the controller it
// reads still exist; the controller's worker is joined last.
Tfm::~Tfm() {
    m_controller.removeObserver(*this);
    setBusy(false);
    delete takeCentralWidget();
}

void Tfm::fonesearch() {
    m_controller.runPage();
}

void Tfm::clbClick() {
    m_controller.reset();
}

// Enter starts a new search from the first page; Esc stops the run going.
void Tfm::nxgrKeyPress(char16_t key) {
    if (key == kEnterKey) {
        m_controller.search();
    } else if (key == kEscapeKey) {
        m_controller.stop();
    }
}

void Tfm::bs1Click() {
    m_controller.back();
}

void Tfm::bs2Click() {
    m_controller.next();
}

void Tfm::N1Click() {
    save();
}

// The rows shown, in the order shown, into export.txt for the text viewer.
// With no rows nothing at all happens. A file that cannot be written raises
// kalivor::InOutError and no viewer is started.
void Tfm::save() {
    const results::ResultRows& rows = m_controller.rows();
    if (rows.empty()) {
        return;
    }
    m_handoffs->show(results::encodeExport(rows));
}

void Tfm::setTextViewer(std::shared_ptr<platform::TextViewer> viewer) {
    // The old hand-offs go while the viewer they use is still here.
    m_handoffs = std::make_unique<platform::ExportHandoffs>(
        *viewer, platform::RemovalTimes::fromEnvironment());
    m_viewer = std::move(viewer);
}

void Tfm::N2Click() {
    close();
}

// The window closes at once: a run going is interrupted and its thread joined.
void Tfm::closeEvent(QCloseEvent* event) {
    m_controller.stop();
    QMainWindow::closeEvent(event);
}

// The program's one catch of its own lack of memory (a command's, a page's
// hand-over's, a run's on the worker's thread): reported as the engine
// reports its own; the window goes on.
void Tfm::runCommand(const std::function<void()>& command) {
    try {
        try {
            command();
        } catch (const std::bad_alloc&) {
            std::rethrow_exception(sqlite::outOfMemoryError());
        }
    } catch (const std::exception& error) {
        showError(error);
    }
}

void Tfm::showError(const std::exception& error) {
    ErrorDisplay* display = m_errorDisplay;
    if (display == nullptr) {
        display = dynamic_cast<ErrorDisplay*>(QCoreApplication::instance());
    }
    if (display != nullptr) {
        display->displayError(error);
    } else {
        qCritical("%s", error.what());
    }
}

// Called on the worker's thread: the task runs later on this window's thread,
// and not at all once the window is gone.
void Tfm::postToWindow(std::function<void()> task) {
    QMetaObject::invokeMethod(
        this, [this, task = std::move(task)] { runCommand(task); }, Qt::QueuedConnection);
}

void Tfm::commandsChanged() {
    m_bs1->setEnabled(m_controller.backEnabled());
    m_bs2->setEnabled(m_controller.nextEnabled());
}

void Tfm::statusChanged() {
    m_sb->setPanelText(m_busy ? kBusyText : QString::fromStdU16String(m_controller.statusText()));
}

void Tfm::runningChanged() {
    if (m_controller.running()) {
        m_busyTimer.start();
    } else {
        m_busyTimer.stop();
        setBusy(false);
    }
}

// Told by the run's own reports; shown only while the window shows it is busy.
void Tfm::progressChanged() {
    if (m_busy) {
        m_sb->showProgress(m_controller.progress());
    }
}

// Shown as a command's error is, the window up to date behind the box.
void Tfm::runFailed(const std::exception_ptr& error) {
    runCommand([&error] { std::rethrow_exception(error); });
}

// After kBusyDelayMs of a run: the busy status line, the progress bar and the
// busy cursor.
void Tfm::setBusy(bool busy) {
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        m_sb->showProgress(m_controller.progress());
    } else {
        QGuiApplication::restoreOverrideCursor();
        m_sb->hideProgress();
    }
    statusChanged();
}

// Which file the searches read, for the pointer and for assistive technology.
void Tfm::showDirectoryFile(const std::string& databaseName) {
    const QString path = QFileInfo(QString::fromStdString(databaseName)).absoluteFilePath();
    m_sb->setToolTip(path);
    setAccessibleDescription(path);
}

// Commands sit directly on the bar; a disabled one is not triggered at all.
QAction* Tfm::addCommand(const QString& caption, void (Tfm::*handler)()) {
    QAction* action = menuBar()->addAction(caption);
    connect(action, &QAction::triggered, this,
            [this, handler] { runCommand([this, handler] { (this->*handler)(); }); });
    return action;
}

// The area below the menu bar is the grid and the status bar at their design
// size, centred on the screen; where the screen is smaller (a large scale
// factor), the window is as large as the screen's free area and on it whole.
void Tfm::placeOnScreen() {
    const QSize design(style::kGridWidth, menuBar()->sizeHint().height() + style::kGridHeight +
                                              style::kStatusBarHeight);
    const QScreen* screen = QApplication::primaryScreen();
    if (screen == nullptr) {
        resize(design);
        return;
    }
    const QRect available = screen->availableGeometry();
    resize(firstWindowSize(design, available));
    move(windowPlacement(size(), available));
}

} // namespace kalivor::ui
