#include "app/program.h"

#include "app/application.h"
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/end_signals.h"
#include "app/journal.h"
#include "diagnostics/log.h"
#include "errors/errors.h"
#include "platform/leftover_exports.h"
#include "platform/private_directory.h"
#include "search/table/directory_file.h"

#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <iostream>
#include <optional>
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

// What a Save left when its watch was killed goes before this window's first.
void removeWhatKilledWatchesLeft() noexcept {
    try {
        for (const std::string& path :
             platform::removeLeftoverExports(platform::userTemporaryDirectory())) {
            diagnostics::log(diagnostics::Topic::Export, diagnostics::Level::Debug,
                             "removed the export that a killed watch left: " + path);
        }
    } catch (...) {
        // Nothing removed: the next start tries again.
    }
}

// The toolkit's start takes descriptors of its own (its event loop's
// wake-up pipes, the display's connection, the buses'); without them GLib
// ends the process with an error of its own. Measured with Debian 12's Qt on
// X: the window starts with 13 free, searches and shows its boxes; the rest
// is margin for the buses. Nullopt when that many can be opened.
constexpr int kDescriptorsToStart = 16;

std::optional<std::string> descriptorProblem() {
    std::vector<int> opened;
    int error = 0;
    while (opened.size() < kDescriptorsToStart) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
        opened.push_back(fd);
    }
    for (const int fd : opened) {
        ::close(fd);
    }
    if (error == 0) {
        return std::nullopt;
    }
    return std::string("kalivor: ") + std::strerror(error);
}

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
    if (const std::optional<std::string> tooFew = descriptorProblem()) {
        std::cerr << *tooFew << std::endl;
        return 1;
    }
    // Before any search thread can say something.
    const JournalSink journal;
    removeWhatKilledWatchesLeft();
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
