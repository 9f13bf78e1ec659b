#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kalivor::app {

// Creates the program's main window over the directory file `databaseName`.
using MainWindowFactory = std::function<std::unique_ptr<QWidget>(const std::string& databaseName)>;

// The program from its command line to its end: --help, --version and usage
// errors (exit code 2), the display check, the application object, and the
// main window from `createWindow` with the event loop until it closes.
// Returns the process's exit code. main() gives the real window; a test may
// give one that fails, to see the fatal start-up path of the real program.
int runProgram(int argc, char** argv, const MainWindowFactory& createWindow);

} // namespace kalivor::app
