#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalivor::app {

// What the command line asks for. It is read before any window or display:
// a usage error needs neither.
struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };

    Action action = Action::Run;
    // The directory file as given; empty for fone.db3 in the working directory.
    std::string file;
    // The options meant for the toolkit (-platform NAME), in their order.
    std::vector<std::string> toolkitArguments;
    // For a usage error: what is wrong, one line without the program's name.
    std::string problem;
};

// kalivor [--help | --version] [-platform NAME] [--] [FILE]
// The arguments after the program's name.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// The texts of --help and --version, each ending with a line break.
std::string helpText();
std::string versionText();

// The directory file a FILE argument names, as an absolute path that later
// changes of the working directory leave alone. Throws kalivor::Error with
// the reason when it does not exist, is not a regular file or cannot be read;
// nothing is created.
std::string resolveDirectoryFile(const std::string& file);

} // namespace kalivor::app
