#include "app/command_line.h"

#include "errors/errors.h"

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

} // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    bool haveFile = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument.front() == '-';
        if (isOption && argument == "--") {
            optionsEnded = true;
        } else if (isOption && (argument == "--help" || argument == "-h")) {
            line.action = CommandLine::Action::Help;
        } else if (isOption && argument == "--version") {
            if (line.action != CommandLine::Action::Help) {
                line.action = CommandLine::Action::Version;
            }
        } else if (isOption && isPlatformOption(argument)) {
            if (i + 1 == arguments.size()) {
                return usageError("у параметра " + inQuotes(argument) + " нет значения");
            }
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
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
        throw Error("файл " + inQuotes(file) + " не найден");
    }
    if (!fs::is_regular_file(status)) {
        throw Error(inQuotes(file) + " — не обычный файл");
    }
    // Symbolic links and "." are resolved once, for a path that reads well.
    const fs::path absolute = fs::canonical(file, error);
    if (error) {
        throw Error("файл " + inQuotes(file) + " не найден");
    }
    return absolute.string();
}

} // namespace kalivor::app
