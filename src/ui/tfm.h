#pragma once

#include "platform/text_viewer.h"
#include "search/run/search_controller.h"
#include "search/table/directory_file.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class QAction;

namespace kalivor::platform {
class ExportHandoffs;
}

namespace kalivor::ui {

class ErrorDisplay;
class ResultGrid;
class ResultModel;
class StatusBar;

// The program's one window: the grid with its input line, the menu bar with
// its five commands and the status bar, over the search controller.
// Every command runs through runCommand on the interface thread: an error it
// raises goes to the error display there and never into Qt's event loop; so
// does a failed run, which the controller tells of.
// Pages are fetched on the controller's worker thread; their outcome is
// posted back to this window's thread.
class Tfm : public QMainWindow, private search::SearchObserver {
    Q_OBJECT

public:
    static inline const QString kBusyText = QStringLiteral("    Идёт поиск… Esc — остановить");
    // A run that ends sooner shows no sign of being busy at all.
    static constexpr int kBusyDelayMs = 200;

    explicit Tfm(std::string databaseName = search::kDirectoryFileName, QWidget* parent = nullptr);
    ~Tfm() override;

    void fonesearch();
    void clbClick();
    void nxgrKeyPress(char16_t key);
    void bs1Click();
    void bs2Click();
    void N1Click();
    void N2Click();
    // Save, as N1Click asks for it.
    void save();

    // Runs one command; a std::exception it raises is shown, not passed on.
    void runCommand(const std::function<void()>& command);
    // Where errors are shown; by default the application object when it is
    // an ErrorDisplay.
    void setErrorDisplay(ErrorDisplay* display) { m_errorDisplay = display; }

    const search::SearchController& controller() const { return m_controller; }
    // Where the searches' pages come from, for the runs started from now on.
    void setPageSource(search::SearchController::PageSource source) {
        m_controller.setPageSource(std::move(source));
    }
    bool showsBusy() const { return m_busy; }
    ResultGrid* nxgr() const { return m_nxgr; }
    StatusBar* sb() const { return m_sb; }
    QAction* clb() const { return m_clb; }
    QAction* bs1() const { return m_bs1; }
    QAction* bs2() const { return m_bs2; }
    QAction* N1() const { return m_N1; }
    QAction* N2() const { return m_N2; }

    // Save shows its file in this viewer from now on (the desktop's default
    // application for plain text until then); files that no watch helper took
    // are removed.
    // The window keeps the viewer as long as it may use it; not null.
    void setTextViewer(std::shared_ptr<platform::TextViewer> viewer);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The controller's notifications of the window's own parts (the model
    // hears of the rows and the criteria itself).
    void commandsChanged() override;
    void statusChanged() override;
    void runningChanged() override;
    void progressChanged() override;
    void runFailed(const std::exception_ptr& error) override;

    void showDirectoryFile(const std::string& databaseName);
    void postToWindow(std::function<void()> task);
    void showError(const std::exception& error);
    void setBusy(bool busy);
    QAction* addCommand(const QString& caption, void (Tfm::*handler)());
    void placeOnScreen();

    // The controller outlives the model that reads it, and both outlive the
    // child widgets (destroyed by the base class after these members).
    search::SearchController m_controller;
    std::unique_ptr<ResultModel> m_model;
    ResultGrid* m_nxgr = nullptr;
    StatusBar* m_sb = nullptr;
    QAction* m_clb = nullptr;
    QAction* m_bs1 = nullptr;
    QAction* m_bs2 = nullptr;
    QAction* m_N1 = nullptr;
    QAction* m_N2 = nullptr;
    QTimer m_busyTimer;
    bool m_busy = false;
    ErrorDisplay* m_errorDisplay = nullptr;
    std::shared_ptr<platform::TextViewer> m_viewer;
    std::unique_ptr<platform::ExportHandoffs> m_handoffs; // destroyed before the viewer it uses
};

} // namespace kalivor::ui
