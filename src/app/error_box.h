#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace kalivor::app {

// Where an error's text is shown: a seam, so that tests record what the box
// would show instead of waiting for someone to press OK.
class ErrorBox {
public:
    virtual ~ErrorBox() = default;

    // Shows the text and returns once it has been acknowledged.
    virtual void show(const QString& caption, const QString& text) = 0;
};

// A critical-icon message box with one OK button, modal for the whole
// application. On a platform that draws no screen (offscreen, minimal) nobody
// could press OK, so nothing is shown there. An empty caption stays empty on
// the window manager's title bar too.
class MessageErrorBox : public ErrorBox {
public:
    void show(const QString& caption, const QString& text) override;
};

// The box that MessageErrorBox shows, not yet shown.
std::unique_ptr<QMessageBox> createErrorBox(const QString& caption, const QString& text,
                                            QWidget* parent);

} // namespace kalivor::app
