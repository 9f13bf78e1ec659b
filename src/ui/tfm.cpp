#include "ui/tfm.h"

#include "platform/qt/viewer_handoffs.h"
#include "results/export_encoder.h"

#include "ui/menu_bar_keyboard.h"
#include "ui/result_grid.h"
#include "ui/result_model.h"
#include "ui/status_bar.h"
#include "ui/window_style.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>

namespace kalivor::ui {

Tfm::Tfm(std::string databaseName, QWidget* parent)
    : QMainWindow(parent), m_controller(databaseName) {
    style::substituteFonts();
    m_model = new ResultModel(m_controller, this);
    m_nxgr = new ResultGrid;
    m_sb = new StatusBar;
    setWindowTitle(QStringLiteral("Kalivor"));
    setFont(style::windowFont());

    m_nxgr->setObjectName(QStringLiteral("nxgr"));
    m_nxgr->setResultModel(m_model);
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

    connect(m_nxgr, &ResultGrid::keyPress, this, &Tfm::nxgrKeyPress);
    connect(m_nxgr, &ResultGrid::inputAccept, this, &Tfm::nxgrInputAccept);

    m_handoffs = std::make_unique<platform::ViewerHandoffs>(m_desktopViewer);

    m_controller.setObserver(this);
    commandsChanged();
    statusChanged();

    m_nxgr->setFocus(Qt::OtherFocusReason);
    placeOnScreen();
}

Tfm::~Tfm() {
    m_controller.setObserver(nullptr);
}

void Tfm::fonesearch() {
    m_controller.fonesearch();
}

void Tfm::clearform() {
    m_controller.clearform();
}

// The input line never becomes a row: the criteria stay where they are.
void Tfm::nxgrInputAccept(bool& accept) {
    accept = false;
}

void Tfm::clbClick() {
    m_controller.clbClick();
}

void Tfm::nxgrKeyPress(char16_t& key) {
    m_controller.nxgrKeyPress(key);
}

void Tfm::bs1Click() {
    m_controller.bs1Click();
}

void Tfm::bs2Click() {
    m_controller.bs2Click();
}

// Save: the rows shown, in the order shown, into export.txt for the text
// viewer. With no rows nothing at all happens. A file that cannot be written
// raises kalivor::InOutError and no viewer is started.
void Tfm::N1Click() {
    const results::ResultRows& rows = m_controller.rows();
    if (rows.empty()) {
        return;
    }
    m_handoffs->show(results::encodeExport(rows));
}

void Tfm::setTextViewer(platform::TextViewer& viewer) {
    m_handoffs = std::make_unique<platform::ViewerHandoffs>(viewer);
}

void Tfm::N2Click() {
    close();
}

void Tfm::rowsAboutToBeReplaced() {
    m_model->rowsAboutToBeReplaced();
}

void Tfm::rowsReplaced() {
    m_model->rowsReplaced();
}

void Tfm::criteriaChanged() {
    m_model->criteriaChanged();
}

void Tfm::commandsChanged() {
    m_bs1->setEnabled(m_controller.bs1Enabled());
    m_bs2->setEnabled(m_controller.bs2Enabled());
}

void Tfm::statusChanged() {
    m_sb->setPanelText(QString::fromStdU16String(m_controller.statusText()));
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
    connect(action, &QAction::triggered, this, handler);
    return action;
}

// The area below the menu bar is the grid and the status bar at their design
// size; the whole window is centred on the screen.
void Tfm::placeOnScreen() {
    const int height =
        menuBar()->sizeHint().height() + style::kGridHeight + style::kStatusBarHeight;
    resize(style::kGridWidth, height);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace kalivor::ui
