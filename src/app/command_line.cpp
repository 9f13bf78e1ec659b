/*
 * Turns the arguments into a CommandLine in one pass from left to right, and turns a file name
 * into an absolute path that has been opened once for reading. Parsing touches no file and reports
 * a problem inside the returned value. Resolving does go to the disk and reports by throwing
 * Error, so a caller has two kinds of failure to handle.
 */
#include "app/command_line.h"

#include "errors/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace kalivor::app {

namespace {

namespace fs = std::filesystem;

bool isPlatformOption(std::string_view argument) {
    return argument == "-platform" || argument == "--platform";
}

CommandLine usageError(std::string problem) {
    CommandLine line;
    line.action = CommandLine::Action::UsageError;
    line.problem = std::move(problem);
    return line;
}

std::string inQuotes(std::string_view text) {
    return "«" + std::string(text) + "»";
}

// The searches only read the file: one they could not read is refused now,
// not at the first Enter.
void checkReadable(const fs::path& path, const std::string& file) {
    // Opening the file gets the system's own answer, which the permission bits alone would not
    // give where access lists apply.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Copied at once, because building the strings below may change errno.
        const int reason = errno;
        const std::string start = "файл " + inQuotes(file) + " не удаётся прочитать: ";
        if (reason == EACCES || reason == EPERM) {
            throw Error(start + "нет прав на чтение");
        }
        throw Error(start + "системная ошибка " + std::to_string(reason));
    }
    ::close(fd);
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    bool haveFile = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-" is too short to be an option and so names a file. After "--" nothing is an
        // option: "-- -h" gives the file "-h".
        const bool isOption = !optionsEnded && argument.size() > 1 && argument.front() == '-';
        if (isOption && argument == "--") {
            optionsEnded = true;
        } else if (isOption && (argument == "--help" || argument == "-h")) {
            line.action = CommandLine::Action::Help;
        } else if (isOption && argument == "--version") {
            // Help wins in either order: "--help --version" is stopped here, and "--version
            // --help" overwrites Version above. The loop goes on after both, so an unknown option
            // later in the line is still a usage error.
            if (line.action != CommandLine::Action::Help) {
                line.action = CommandLine::Action::Version;
            }
        } else if (isOption && isPlatformOption(argument)) {
            if (i + 1 == arguments.size()) {
                return usageError("у параметра " + inQuotes(argument) + " нет значения");
            }
            // Option and value stay two separate entries. Stepping i over the value keeps it from
            // being read as a file or an option: "-platform xcb a.db3" leaves only a.db3 as the
            // file.
            line.toolkitArguments.emplace_back(argument);
            line.toolkitArguments.emplace_back(arguments[++i]);
        } else if (isOption) {
            return usageError("неизвестный параметр " + inQuotes(argument));
        } else if (haveFile) {
            return usageError("лишний аргумент " + inQuotes(argument) +
                              ": файл можно указать один");
        } else if (argument.empty()) {
            return usageError("имя файла пусто");
        } else {
            line.file = argument;
            haveFile = true;
        }
    }
    return line;
}

std::string helpText() {
    return "Использование: kalivor [ФАЙЛ]\n"
           "Поиск в телефонном справочнике: номер, фамилия или название организации, адрес.\n"
           "\n"
           "ФАЙЛ — справочник, база данных SQLite с таблицей fone. Без него поиск идёт\n"
           "в файле fone.db3 рабочего каталога.\n"
           "\n"
           "  -h, --help     показать эту справку и выйти\n"
           "      --version  показать версию и выйти\n";
}

std::string versionText() {
    return "kalivor " KALIVOR_VERSION "\n";
}

std::string resolveDirectoryFile(const std::string& file) {
    std::error_code error;
    // Links are followed, so a link to a regular file passes and a dangling one counts as not
    // found. With the error code given, a failure comes back in the status and not as a
    // filesystem_error.
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
        throw Error("файл " + inQuotes(file) + " не найден");
    }
    if (!fs::is_regular_file(status)) {
        throw Error(inQuotes(file) + " — не обычный файл");
    }
    // Symbolic links and "." are resolved once, for a path that reads well.
    const fs::path absolute = fs::canonical(file, error);
    // The file can vanish after the checks above; that ends in the same message.
    if (error) {
        throw Error("файл " + inQuotes(file) + " не найден");
    }
    // Opens the resolved path, while the message quotes the name as the user gave it.
    checkReadable(absolute, file);
    return absolute.string();
}

} // namespace kalivor::app
