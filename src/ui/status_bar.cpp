#include "ui/status_bar.h"

#include "ui/window_style.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace kalivor::ui {
namespace {

constexpr int kPanelTop = 2; // the bar shows a line of its colour above the panel
constexpr int kPercent = 100;

} // namespace

StatusBar::StatusBar(QWidget* parent)
    : QStatusBar(parent), m_panel(new QLabel(this)), m_progress(new QProgressBar(this)) {
    setSizeGripEnabled(false);
    setAccessibleName(QStringLiteral("Строка состояния"));
    setFixedHeight(style::kStatusBarHeight);
    setAutoFillBackground(true);
    style::setColours(
        this, {{QPalette::Window, style::kMoneyGreen}, {QPalette::WindowText, style::kNavy}});

    m_panel->setFont(style::statusFont());
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_panel->setLineWidth(1);
    m_panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_panel->setTextFormat(Qt::PlainText);

    // A percentage, which is also what a screen reader says of it.
    m_progress->setAccessibleName(kProgressName);
    m_progress->setFocusPolicy(Qt::NoFocus);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, kPercent);
    m_progress->setStyleSheet(style::progressBarStyleSheet());
    m_progress->hide();
}

void StatusBar::setPanelText(const QString& text) {
    m_panel->setText(text);
}

QString StatusBar::panelText() const {
    return m_panel->text();
}

void StatusBar::showProgress(std::optional<double> share) {
    if (share) {
        m_progress->setRange(0, kPercent);
        m_progress->setValue(static_cast<int>(std::floor(std::clamp(*share, 0.0, 1.0) * kPercent)));
    } else {
        // Busy, with no value: a screen reader reads 0 of 0, not the -1 of a reset bar.
        m_progress->setRange(0, 0);
        m_progress->setValue(0);
    }
    m_progress->show();
    m_progress->raise();
}

void StatusBar::hideProgress() {
    m_progress->hide();
    m_progress->reset();
}

// The panel spans the bar; the progress bar sits at its right end, centred
// on the panel's height.
void StatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    const int panelHeight = height() - kPanelTop;
    m_panel->setGeometry(0, kPanelTop, width(), panelHeight);
    m_progress->setGeometry(width() - style::kProgressMargin - style::kProgressWidth,
                            kPanelTop + (panelHeight - style::kProgressHeight) / 2,
                            style::kProgressWidth, style::kProgressHeight);
}

} // namespace kalivor::ui
