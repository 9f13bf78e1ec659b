#pragma once

#include "ui/error_display.h"
#include "ui/tfm.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace kalivor::ui::testing {

struct Entry {
    std::string numb;
    std::string nam;
    std::string adr;
};

// A few directory entries in a deliberately unsorted order.
std::vector<Entry> smallDirectory();
// `count` entries numbered from 1, phone "1" + six digits, name "АБОНЕНТ n".
std::vector<Entry> numberedDirectory(int count);

// What the window would show as errors.
struct RecordedErrors : ErrorDisplay {
    QStringList messages;
    void displayError(const std::exception& error) override {
        messages << QString::fromUtf8(error.what());
    }
};

// A directory file in a temporary folder and the window over it, shown,
// active, and with the keyboard focus in the grid.
class ShownWindow {
public:
    explicit ShownWindow(const std::vector<Entry>& entries);
    ~ShownWindow();

    Tfm& fm() { return *m_fm; }
    std::string databasePath() const;
    // Replaces the directory file with bytes that are no database.
    void breakDatabase() const;

    // Keys, text and clicks as the user gives them; each waits until a search
    // run it started has been applied (the window goes on handling events).
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    void type(const QString& text) const;
    // A click on a menu command, a heading, an input cell or a result row.
    void clickCommand(QAction* command);
    void clickHeading(int column);
    void clickInputCell(int column);
    void clickRow(int row);

    // The cells of one column, top row first.
    QStringList column(int column) const;
    QString criterion(int column) const;

    // Handles events until no search run is going; false after `bound`.
    bool waitForRun(int boundMs = 20000) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Tfm> m_fm;
};

void writeDirectory(const std::string& path, const std::vector<Entry>& entries);

} // namespace kalivor::ui::testing
