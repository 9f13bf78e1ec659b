/*
 * Tests the two steps from the program's arguments to the file it opens: parsing them into an
 * action, a file name and toolkit options, and turning the name into an absolute path. Parsing is
 * checked by a table of cases without touching the disk. Resolving works on real files, links and
 * folders in a temporary directory that is made the working directory. The refusal of an
 * unreadable file is checked in a child process, because root may read a file whatever its mode.
 */
#include "app/command_line.h"

#include "errors/errors.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace {

using kalivor::app::CommandLine;
using kalivor::app::parseCommandLine;
using kalivor::app::resolveDirectoryFile;
using Action = CommandLine::Action;
namespace fs = std::filesystem;

// One row of the table: the arguments without the program's name, and the four fields the parser
// must give for them.
struct ArgumentCase {
    const char* rule;
    std::vector<std::string_view> arguments;
    Action action;
    std::string file;
    std::vector<std::string> toolkit;
    std::string problem;
};

// GoogleTest finds this by the argument's type and prints the rule in a failure, instead of the
// struct's raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out) {
    *out << c.rule;
}

class ParseCommandLine : public testing::TestWithParam<ArgumentCase> {};

// The four fields are compared for each row, so a usage error that left a file name behind, or a
// good line with a problem text, fails as well.
TEST_P(ParseCommandLine, GivesTheActionTheFileAndTheToolkitOptions) {
    const ArgumentCase& c = GetParam();
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << c.rule;
    EXPECT_EQ(line.file, c.file) << c.rule;
    EXPECT_EQ(line.toolkitArguments, c.toolkit) << c.rule;
    EXPECT_EQ(line.problem, c.problem) << c.rule;
}

// In these rows a usage error leaves the file empty: `a.db3 b.db3` gives no file at all, not the
// first. Help keeps the file it met, x.db3, and overrides --version whatever the order. The value
// after -platform belongs to the toolkit, so `-platform offscreen a.db3` still has a.db3 as its
// one file.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseCommandLine,
    testing::Values(
        ArgumentCase{"No argument: fone.db3 in the working directory", {}, Action::Run, "", {}, ""},
        ArgumentCase{"A file", {"/srv/fone.db3"}, Action::Run, "/srv/fone.db3", {}, ""},
        ArgumentCase{"Help, short or long, wins over everything else",
                     {"x.db3", "--version", "-h"},
                     Action::Help,
                     "x.db3",
                     {},
                     ""},
        ArgumentCase{"Version", {"--version"}, Action::Version, "", {}, ""},
        ArgumentCase{"The toolkit's platform option passes with its value",
                     {"-platform", "offscreen", "a.db3"},
                     Action::Run,
                     "a.db3",
                     {"-platform", "offscreen"},
                     ""},
        ArgumentCase{"After -- a name that looks like an option is a file",
                     {"--", "-h"},
                     Action::Run,
                     "-h",
                     {},
                     ""},
        ArgumentCase{"A lone - is a file name", {"-"}, Action::Run, "-", {}, ""},
        ArgumentCase{
            "An unknown option", {"-x"}, Action::UsageError, "", {}, "неизвестный параметр «-x»"},
        ArgumentCase{"A second file",
                     {"a.db3", "b.db3"},
                     Action::UsageError,
                     "",
                     {},
                     "лишний аргумент «b.db3»: файл можно указать один"},
        ArgumentCase{"An empty file name", {""}, Action::UsageError, "", {}, "имя файла пусто"},
        ArgumentCase{"The platform option without its value",
                     {"-platform"},
                     Action::UsageError,
                     "",
                     {},
                     "у параметра «-platform» нет значения"}));

class ResolveDirectoryFile : public testing::Test {
protected:
    // Declared before m_working, which is built from its path; members are destroyed in reverse,
    // so the working directory object goes before the directory itself.
    kalivor::fixtures::TempDirectory m_dir;
    kalivor::fixtures::WorkingDirectory m_working{m_dir.path()};
};

TEST_F(ResolveDirectoryFile, ARelativeNameBecomesTheAbsolutePathOfTheSameFile) {
    fs::create_directory("sub");
    std::ofstream("sub/phones.sqlite") << "";
    fs::create_symlink("sub/phones.sqlite", "link.db3");
    // Taken through canonical because the temporary directory's own path may contain a link; the
    // plain path could then differ from the result.
    const std::string expected = fs::canonical("sub/phones.sqlite").string();

    EXPECT_EQ(resolveDirectoryFile("sub/phones.sqlite"), expected);
    EXPECT_EQ(resolveDirectoryFile("./sub/../sub/phones.sqlite"), expected);
    // A link gives the path of the file it points to, not its own.
    EXPECT_EQ(resolveDirectoryFile("link.db3"), expected);
    EXPECT_EQ(resolveDirectoryFile(expected), expected);
}

TEST_F(ResolveDirectoryFile, AMissingFileOrAnotherKindOfFileIsRefusedAndNothingIsCreated) {
    fs::create_directory("folder");
    // A link whose target does not exist is reported as not found, under the link's name.
    fs::create_symlink("nowhere.db3", "dangling.db3");
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"fone.db3", "файл «fone.db3» не найден"},
        {"no/such/dir/fone.db3", "файл «no/such/dir/fone.db3» не найден"},
        {"dangling.db3", "файл «dangling.db3» не найден"},
        {"folder", "«folder» — не обычный файл"},
        {"/dev/null", "«/dev/null» — не обычный файл"},
    };
    for (const auto& c : refused) {
        try {
            resolveDirectoryFile(c.name);
            // Reached only when nothing was thrown, so an accepted name fails the test instead of
            // passing unnoticed.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const kalivor::Error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // A refused name must leave no trace: neither the file, nor its missing folders, nor the
    // target of the dangling link.
    EXPECT_FALSE(fs::exists("fone.db3"));
    EXPECT_FALSE(fs::exists("no"));
    EXPECT_FALSE(fs::exists("nowhere.db3"));
}

// What resolveDirectoryFile says of a file, as a user without root's rights:
// the check runs in a child process that gives them up first.
std::string refusalForAnOrdinaryUser(const std::string& file) {
    // Carries the child's answer back, since the child's memory is its own after the fork.
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string said = "accepted";
        const uid_t nobody = 65534;
        // The group is changed before the user: once the user is no longer root, setgid would be
        // refused. A process that is not root skips this and checks with the rights it has.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            said = "could not become an ordinary user";
        } else {
            try {
                resolveDirectoryFile(file);
            } catch (const kalivor::Error& error) {
                said = error.what();
            }
        }
        // The child leaves by _exit, so it runs neither the exit handlers nor the rest of the
        // tests, and does not flush output buffers copied from the parent.
        const ssize_t written = ::write(pipe[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent's own write end had to be closed first: while it stays open, read never reports
    // the end and the loop below would hang.
    std::string said;
    std::array<char, 256> buffer{};
    for (ssize_t got; (got = ::read(pipe[0], buffer.data(), buffer.size())) > 0;) {
        // Bytes are joined as they come, so a Cyrillic letter split between two reads is whole
        // again in the result.
        said.append(buffer.data(), static_cast<size_t>(got));
    }
    ::close(pipe[0]);
    // Waiting for the child removes it from the process table.
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

TEST_F(ResolveDirectoryFile, AFileThatCannotBeReadIsRefused) {
    fs::permissions(m_dir.path(), fs::perms(0755)); // the folder may be entered
    std::ofstream("locked.db3") << "";
    std::ofstream("open.db3") << "";
    fs::permissions("locked.db3", fs::perms::none);
    fs::permissions("open.db3", fs::perms(0644));
    EXPECT_EQ(refusalForAnOrdinaryUser("locked.db3"),
              "файл «locked.db3» не удаётся прочитать: нет прав на чтение");
    // The readable file in the same folder shows that the refusal above comes from the file's
    // mode, not from the folder or the change of user.
    EXPECT_EQ(refusalForAnOrdinaryUser("open.db3"), "accepted");
    fs::permissions("locked.db3", fs::perms(0600));
}

} // namespace
