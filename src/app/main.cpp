#include "app/application.h"
#include "app/display_check.h"
#include "errors/errors.h"
#include "ui/tfm.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

// KALIVOR_FAIL_STARTUP=<message> makes creating the main window fail with that
// message, so that the fatal start-up path can be run from outside.
constexpr const char* kFailStartupVariable = "KALIVOR_FAIL_STARTUP";

std::unique_ptr<QWidget> createMainWindow() {
    if (const char* message = std::getenv(kFailStartupVariable)) {
        throw kalivor::Error(message);
    }
    return std::make_unique<kalivor::ui::Tfm>();
}

} // namespace

int main(int argc, char** argv) {
    const std::string problem =
        kalivor::app::displayProblem(kalivor::app::displaySettingsOfProcess(argc, argv));
    if (!problem.empty()) {
        std::cerr << problem << std::endl;
        return 1;
    }
    kalivor::app::PlatformStartGuard guard;
    kalivor::app::Application application(argc, argv);
    guard.release();
    return application.run(createMainWindow);
}
