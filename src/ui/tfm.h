#pragma once

#include "platform/text_viewer.h"
#include "search/search_controller.h"

#include <QMainWindow>

#include <memory>
#include <string>

class QAction;

namespace kalivor::platform {
class ViewerHandoffs;
}

namespace kalivor::ui {

class ResultGrid;
class ResultModel;
class StatusBar;

// The program's one window: the grid with its input line, the menu bar with
// its five commands and the status bar, over the search controller.
// The command handlers catch nothing: a kalivor::Error leaves the window as
// the controller left it and goes on to the application's error display.
class Tfm : public QMainWindow, private search::SearchObserver {
    Q_OBJECT

public:
    explicit Tfm(std::string databaseName = "fone.db3", QWidget* parent = nullptr);
    ~Tfm() override;

    void fonesearch();
    void clearform();
    void nxgrInputAccept(bool& accept);
    void clbClick();
    void nxgrKeyPress(char16_t& key);
    void bs1Click();
    void bs2Click();
    void N1Click();
    void N2Click();

    const search::SearchController& controller() const { return m_controller; }
    ResultGrid* nxgr() const { return m_nxgr; }
    StatusBar* sb() const { return m_sb; }
    QAction* clb() const { return m_clb; }
    QAction* bs1() const { return m_bs1; }
    QAction* bs2() const { return m_bs2; }
    QAction* N1() const { return m_N1; }
    QAction* N2() const { return m_N2; }

    // Save shows its file in this viewer from now on (the desktop's default
    // application for plain text until then); files still waiting are removed.
    void setTextViewer(platform::TextViewer& viewer);

private:
    // The controller's notifications.
    void rowsAboutToBeReplaced() override;
    void rowsReplaced() override;
    void criteriaChanged() override;
    void commandsChanged() override;
    void statusChanged() override;

    void showDirectoryFile(const std::string& databaseName);
    QAction* addCommand(const QString& caption, void (Tfm::*handler)());
    void placeOnScreen();

    search::SearchController m_controller;
    ResultModel* m_model = nullptr;
    ResultGrid* m_nxgr = nullptr;
    StatusBar* m_sb = nullptr;
    QAction* m_clb = nullptr;
    QAction* m_bs1 = nullptr;
    QAction* m_bs2 = nullptr;
    QAction* m_N1 = nullptr;
    QAction* m_N2 = nullptr;
    platform::DesktopTextViewer m_desktopViewer;
    std::unique_ptr<platform::ViewerHandoffs> m_handoffs; // destroyed before the viewer it uses
};

} // namespace kalivor::ui
