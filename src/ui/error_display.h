#pragma once

#include <exception>

namespace kalivor::ui {

// Where the window hands the error of a command: the application object's
// error display in the program, a recorder in tests.
class ErrorDisplay {
public:
    virtual void displayError(const std::exception& error) = 0;

protected:
    ~ErrorDisplay() = default;
};

} // namespace kalivor::ui
