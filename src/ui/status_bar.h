#pragma once

#include <QStatusBar>

#include <optional>

class QLabel;
class QProgressBar;

namespace kalivor::ui {

// The status bar with its one raised panel spanning the whole bar. The panel
// is a label of its own, so the bar's passing messages never clear it. A
// slim progress bar at its right end shows how far a long search has got.
class StatusBar : public QStatusBar {
    Q_OBJECT

public:
    static inline const QString kProgressName = QStringLiteral("Ход поиска");

    explicit StatusBar(QWidget* parent = nullptr);

    void setPanelText(const QString& text);
    QString panelText() const;
    QLabel* panel() const { return m_panel; }

    // Shows the progress bar: the share counted, from 0 to 1, or a busy
    // indicator for a run that cannot tell.
    void showProgress(std::optional<double> share);
    void hideProgress();
    QProgressBar* progressBar() const { return m_progress; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_panel;
    QProgressBar* m_progress;
};

} // namespace kalivor::ui
