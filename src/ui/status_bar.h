#pragma once

#include <QStatusBar>

class QLabel;

namespace kalivor::ui {

// The status bar with its one raised panel spanning the whole bar. The panel
// is a label of its own, so the bar's passing messages never clear it.
class StatusBar : public QStatusBar {
    Q_OBJECT

public:
    explicit StatusBar(QWidget* parent = nullptr);

    void setPanelText(const QString& text);
    QString panelText() const;
    QLabel* panel() const { return m_panel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_panel;
};

} // namespace kalivor::ui
