#include "app/application.h"
#include "app/command_line.h"
#include "app/display_check.h"
#include "errors/errors.h"
#include "search/directory/directory_file.h"
#include "ui/tfm.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// KALIVOR_FAIL_STARTUP=<message> makes creating the main window fail with that
// message, so that the fatal start-up path can be run from outside.
constexpr const char* kFailStartupVariable = "KALIVOR_FAIL_STARTUP";

// The exit code of a command line that cannot be followed.
constexpr int kUsageErrorCode = 2;

int usageError(const std::string& problem) {
    std::cerr << "kalivor: " << problem << "\nСправка: kalivor --help" << std::endl;
    return kUsageErrorCode;
}

// The toolkit is given only the options meant for it, so that a FILE that
// looks like one of its options stays a FILE.
class ToolkitArguments {
public:
    ToolkitArguments(const char* program, const std::vector<std::string>& options)
        : m_texts(options) {
        m_texts.insert(m_texts.begin(), program);
        for (std::string& text : m_texts) {
            m_pointers.push_back(text.data());
        }
        m_pointers.push_back(nullptr);
        m_count = static_cast<int>(m_texts.size());
    }
    int& count() { return m_count; }
    char** values() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
    int m_count = 0;
};

} // namespace

int main(int argc, char** argv) {
    using kalivor::app::CommandLine;
    const CommandLine line = kalivor::app::parseCommandLine({argv + 1, argv + argc});
    switch (line.action) {
    case CommandLine::Action::Help:
        std::cout << kalivor::app::helpText();
        return 0;
    case CommandLine::Action::Version:
        std::cout << kalivor::app::versionText();
        return 0;
    case CommandLine::Action::UsageError:
        return usageError(line.problem);
    case CommandLine::Action::Run:
        break;
    }
    std::string database = kalivor::search::kDirectoryFileName;
    if (!line.file.empty()) {
        try {
            database = kalivor::app::resolveDirectoryFile(line.file);
        } catch (const kalivor::Error& error) {
            return usageError(error.what());
        }
    }

    const std::string problem =
        kalivor::app::displayProblem(kalivor::app::displaySettingsOfProcess(argc, argv));
    if (!problem.empty()) {
        std::cerr << problem << std::endl;
        return 1;
    }
    ToolkitArguments toolkit(argv[0], line.toolkitArguments);
    kalivor::app::PlatformStartGuard guard;
    kalivor::app::Application application(toolkit.count(), toolkit.values());
    guard.release();
    return application.run([&database]() -> std::unique_ptr<QWidget> {
        if (const char* message = std::getenv(kFailStartupVariable)) {
            throw kalivor::Error(message);
        }
        return std::make_unique<kalivor::ui::Tfm>(database);
    });
}
