#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kalivor::ui {
class ErrorDisplay;
}

namespace kalivor::app {

// The exit code of a command line that cannot be followed.
inline constexpr int kUsageErrorCode = 2;

// Creates the program's main window over the directory file `databaseName`.
using MainWindowFactory = std::function<std::unique_ptr<QWidget>(const std::string& databaseName)>;

// The program from its command line to its end: --help, --version and usage
// errors (exit code 2), the display check, the application object, and the
// main window from `createWindow` with the event loop until it closes.
// Returns the process's exit code. main() gives the real window; a test may
// give one that fails, to see the fatal start-up path of the real program.
int runProgram(int argc, char** argv, const MainWindowFactory& createWindow);

// A FILE that cannot be the directory, said in the error box once a display
// is open (its line on standard error is written already). Returns the exit
// code that follows, kUsageErrorCode.
int showStartRefusal(ui::ErrorDisplay& display, const std::string& problem);

} // namespace kalivor::app
