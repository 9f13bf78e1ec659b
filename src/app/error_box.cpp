#include "app/error_box.h"

#include <QApplication>
#include <QMessageBox>

namespace kalivor::app {

namespace {

bool screenIsSeen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void MessageErrorBox::show(const QString& caption, const QString& text) {
    if (!screenIsSeen()) {
        return;
    }
    // Placed over the active window, so that it comes up on that window's screen.
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace kalivor::app
