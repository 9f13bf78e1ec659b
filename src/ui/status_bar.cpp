#include "ui/status_bar.h"

#include "ui/window_style.h"

#include <QLabel>

namespace kalivor::ui {
namespace {

constexpr int kPanelTop = 2; // the bar shows a line of its colour above the panel

} // namespace

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent), m_panel(new QLabel(this)) {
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
}

void StatusBar::setPanelText(const QString& text) {
    m_panel->setText(text);
}

QString StatusBar::panelText() const {
    return m_panel->text();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    m_panel->setGeometry(0, kPanelTop, width(), height() - kPanelTop);
}

} // namespace kalivor::ui
