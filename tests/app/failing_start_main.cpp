#include "app/program.h"
#include "errors/errors.h"

#include <QWidget>

#include <memory>
#include <string>

// The real program's start-up, whose main window fails while it is being
// created: the fatal start-up path, seen from outside.
int main(int argc, char** argv) {
    return kalivor::app::runProgram(argc, argv, [](const std::string&) -> std::unique_ptr<QWidget> {
        throw kalivor::Error("SQL Error: unable to open database file");
    });
}
