// The text viewer when the desktop's default for plain text cannot start: a
// default that needs a terminal, on a desktop without one, beside a graphical
// application for the same type. GIO reads the desktop's applications once,
// so main sets the environment before anything else; the PATH, which it
// reads at each start, changes from test to test.
#include "errors/errors.h"
#include "platform/text_viewer.h"
#include "platform/viewer_handoff.h"

#include "test_support.h"

#include <memory>

namespace kalivor::platform {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A viewer script that writes the name of the file it got, then a copy of it
// (under another name first, so the copy appears whole).
std::string recorder(const fs::path& record) {
    return "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + ".name'\n/bin/cp \"$1\" '" +
           record.string() + ".part' && /bin/mv '" + record.string() + ".part' '" +
           record.string() + "'\n";
}

std::string desktopEntry(const std::string& name, const fs::path& program, bool terminal,
                         const std::string& types) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() +
           " %f\nTerminal=" + (terminal ? "true" : "false") + "\nMimeType=" + types +
           "\nNoDisplay=true\n";
}

struct FakeDesktop {
    TemporaryDirectory root;
    fs::path graphical = root.path() / "graphical.txt";
    fs::path terminalViewer = root.path() / "terminal.txt";
    fs::path terminalArguments = root.path() / "terminal-arguments.txt";
    fs::path tmpdir = root.path() / "tmp";
    fs::path noTerminal = root.path() / "bin";
    fs::path withTerminal = root.path() / "bin-with-terminal";
    fs::path terminalProgram = root.path() / "terminal-viewer.sh";

    static void writeProgram(const fs::path& path, const std::string& text) {
        writeFile(path, text);
        fs::permissions(path, fs::perms(0755));
    }

    FakeDesktop() {
        const fs::path applications = root.path() / "data/applications";
        fs::create_directories(applications);
        fs::create_directories(root.path() / "config");
        fs::create_directories(tmpdir);
        fs::create_directories(noTerminal);
        fs::create_directories(withTerminal);

        const fs::path graphicalProgram = root.path() / "graphical-viewer.sh";
        writeProgram(graphicalProgram, recorder(graphical));
        writeProgram(terminalProgram, recorder(terminalViewer));
        // The desktop's terminal emulator: notes its arguments, then runs the
        // command after -e.
        writeProgram(withTerminal / "x-terminal-emulator",
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + terminalArguments.string() +
                         "'\n[ \"$1\" = -e ] || exit 1\nshift\nexec \"$@\"\n");

        writeFile(applications / "kalivor-terminal-viewer.desktop",
                  desktopEntry("Terminal viewer", terminalProgram, true,
                               "text/plain;text/x-kalivor-terminal-only;"));
        writeFile(applications / "kalivor-graphical-viewer.desktop",
                  desktopEntry("Graphical viewer", graphicalProgram, false, "text/plain;"));
        // The index of the folder's types, as update-desktop-database writes
        // it: GIO lists the applications for a type from it.
        writeFile(applications / "mimeinfo.cache",
                  "[MIME Cache]\ntext/plain=kalivor-terminal-viewer.desktop;"
                  "kalivor-graphical-viewer.desktop;\n"
                  "text/x-kalivor-terminal-only=kalivor-terminal-viewer.desktop;\n");
        writeFile(applications / "mimeapps.list",
                  "[Default Applications]\ntext/plain=kalivor-terminal-viewer.desktop\n"
                  "text/x-kalivor-terminal-only=kalivor-terminal-viewer.desktop\n");

        // Only this desktop: no system applications or choices.
        ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root.path() / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root.path() / "none").c_str(), 1);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ::setenv("PATH", noTerminal.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
    }
};

FakeDesktop* desktop = nullptr;

const std::string kBytes = std::string("\xFF\xFE", 2) + std::string("1\0,\0\"\0\r\0\n\0", 10);
const RemovalTimes kTimes{std::chrono::milliseconds(200), std::chrono::seconds(20)};

class DesktopFallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& record : {desktop->graphical, desktop->terminalViewer}) {
            fs::remove(record);
            fs::remove(record.string() + ".name");
        }
        fs::remove(desktop->terminalArguments);
        ::setenv("PATH", desktop->noTerminal.c_str(), 1);
    }
    void TearDown() override { EXPECT_TRUE(entriesOf(desktop->tmpdir).empty()); }
};

// The viewer that got the export: its copy holds the bytes, the name it got
// is the export's, and the file is removed once it is done.
void expectShownBy(const fs::path& record, ViewerHandoff handoff) {
    const std::string path = handoff.file().path();
    ASSERT_TRUE(eventually([&] { return handoff.mayRemove(); })) << "the viewer never read it";
    { const ViewerHandoff finished = std::move(handoff); }
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(readFile(record), kBytes);
    EXPECT_EQ(readFile(record.string() + ".name"), path);
}

std::string failureOf(const std::string& contentType) {
    DesktopTextViewer viewer(contentType);
    try {
        handOffToViewer(kBytes, viewer, kTimes);
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST_F(DesktopFallbackTest, ADefaultThatNeedsAMissingTerminalGivesWayToAGraphicalViewer) {
    DesktopTextViewer viewer;
    expectShownBy(desktop->graphical, handOffToViewer(kBytes, viewer, kTimes));
    EXPECT_FALSE(fs::exists(desktop->terminalViewer));
}

TEST_F(DesktopFallbackTest, AGraphicalViewerComesBeforeTheTerminalEmulator) {
    ::setenv("PATH", desktop->withTerminal.c_str(), 1);
    DesktopTextViewer viewer;
    expectShownBy(desktop->graphical, handOffToViewer(kBytes, viewer, kTimes));
    EXPECT_FALSE(fs::exists(desktop->terminalArguments));
}

TEST_F(DesktopFallbackTest, ATerminalViewerRunsInTheTerminalEmulatorWhenThereIsOne) {
    ::setenv("PATH", desktop->withTerminal.c_str(), 1);
    DesktopTextViewer viewer("text/x-kalivor-terminal-only");
    ViewerHandoff handoff = handOffToViewer(kBytes, viewer, kTimes);
    const std::string path = handoff.file().path();
    expectShownBy(desktop->terminalViewer, std::move(handoff));
    EXPECT_EQ(readFile(desktop->terminalArguments),
              "-e\n" + desktop->terminalProgram.string() + "\n" + path + "\n");
}

// None can run: the box says so in Russian throughout, and nothing is left.
TEST_F(DesktopFallbackTest, WhenNoViewerCanRunTheReasonIsToldInRussian) {
    EXPECT_EQ(failureOf("text/x-kalivor-terminal-only"),
              "Не удалось запустить программу просмотра текста «Terminal viewer»: ей нужен "
              "терминал, а в системе его нет");
}

} // namespace
} // namespace kalivor::platform

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto environment = std::make_unique<kalivor::platform::FakeDesktop>();
    kalivor::platform::desktop = environment.get();
    return RUN_ALL_TESTS();
}
