/*
 * Hands runProgram a factory that builds the Tfm window over the database name it receives.
 */
#include "app/program.h"
#include "ui/tfm.h"

#include <memory>
#include <string>

int main(int argc, char** argv) {
    return kalivor::app::runProgram(
        argc, argv, [](const std::string& databaseName) -> std::unique_ptr<QWidget> {
            return std::make_unique<kalivor::ui::Tfm>(databaseName);
        });
}
