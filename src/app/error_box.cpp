/*
 * Shows an error in a modal message box and waits until it is closed, unless the Qt platform in
 * use draws no screen.
 */
#include "app/error_box.h"

#include "app/window_caption.h"

#include <QApplication>
#include <QMessageBox>

namespace kalivor::app {

namespace {

bool screenIsSeen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

// The caller owns the box even when it has a parent, so the box must be destroyed before that
// parent, which would otherwise delete it too.
std::unique_ptr<QMessageBox> createErrorBox(const QString& caption, const QString& text,
                                            QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                                             parent);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void MessageErrorBox::show(const QString& caption, const QString& text) {
    if (!screenIsSeen()) {
        return;
    }
    // Placed over the active window, so that it comes up on that window's screen.
    const std::unique_ptr<QMessageBox> box =
        createErrorBox(caption, text, QApplication::activeWindow());
    // Has to come before exec(), which returns only once the box is closed.
    if (caption.isEmpty()) {
        showEmptyCaption(*box);
    }
    box->exec();
}

} // namespace kalivor::app
