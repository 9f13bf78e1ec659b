#include "app/program.h"

#include "app/application.h"
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/end_signals.h"
#include "app/journal.h"
#include "errors/errors.h"
#include "search/table/directory_file.h"

#include <QWidget>

#include <iostream>
#include <string>
#include <vector>

namespace kalivor::app {

namespace {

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

// Started from a desktop launcher, nobody reads standard error.
int showStartRefusal(ui::ErrorDisplay& display, const std::string& problem) {
    display.displayError(Error(problem));
    return kUsageErrorCode;
}

int runProgram(int argc, char** argv, const MainWindowFactory& createWindow) {
    const CommandLine line = parseCommandLine({argv + 1, argv + argc});
    switch (line.action) {
    case CommandLine::Action::Help:
        std::cout << helpText();
        return 0;
    case CommandLine::Action::Version:
        std::cout << versionText();
        return 0;
    case CommandLine::Action::UsageError:
        return usageError(line.problem);
    case CommandLine::Action::Run:
        break;
    }
    std::string database = search::kDirectoryFileName;
    std::string refusal;
    if (!line.file.empty()) {
        try {
            database = resolveDirectoryFile(line.file);
        } catch (const Error& error) {
            refusal = error.what();
            usageError(refusal);
        }
    }

    const std::string problem = displayProblem(displaySettingsOfProcess(argc, argv));
    if (!problem.empty()) {
        if (!refusal.empty()) {
            return kUsageErrorCode; // the line on standard error is all there can be
        }
        std::cerr << problem << std::endl;
        return 1;
    }
    // Before any search thread can say something.
    const JournalSink journal;
    ToolkitArguments toolkit(argv[0], line.toolkitArguments);
    PlatformStartGuard guard;
    Application application(toolkit.count(), toolkit.values());
    guard.release();
    if (!refusal.empty()) {
        // A logout while the box is up closes it, as it would the window.
        const EndSignals endSignals([] { QApplication::closeAllWindows(); });
        return showStartRefusal(application, refusal);
    }
    return application.run([&] { return createWindow(database); });
}

} // namespace kalivor::app
