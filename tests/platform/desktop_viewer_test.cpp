// The real hand-off to the desktop's default plain-text application, with a
// fake application installed in a desktop environment of the test's own.
// GIO reads that environment once, so main sets it before anything else.
#include "errors/errors.h"
#include "platform/text_viewer.h"
#include "platform/viewer_handoff.h"

#include "test_support.h"

#include <sys/stat.h>

#include <memory>

namespace kalivor::platform {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The fake desktop: applications, the default choices, and where the fake
// viewer puts its copy of the file it is given.
struct FakeDesktop {
    TemporaryDirectory root;
    fs::path copy = root.path() / "copy.txt";
    fs::path tmpdir = root.path() / "tmp";

    FakeDesktop() {
        const fs::path data = root.path() / "data";
        const fs::path config = root.path() / "config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        fs::create_directories(tmpdir);

        // Copies under another name first, so the copy appears whole.
        const fs::path viewer = root.path() / "viewer.sh";
        writeFile(viewer, "#!/bin/sh\n/bin/cp \"$1\" '" + copy.string() + ".part' && /bin/mv '" +
                              copy.string() + ".part' '" + copy.string() + "'\n");
        fs::permissions(viewer, fs::perms(0755));
        writeFile(data / "applications/kalivor-test-viewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + viewer.string() +
                      " %f\nMimeType=text/plain;\nNoDisplay=true\n");
        // A viewer that runs in a terminal, on a desktop without one (the
        // PATH below holds no terminal emulator): GIO cannot launch it.
        writeFile(
            data / "applications/kalivor-missing-viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Missing viewer\nExec=" + viewer.string() +
                " %f\nTerminal=true\nMimeType=text/x-kalivor-missing;\nNoDisplay=true\n");
        writeFile(config / "mimeapps.list",
                  "[Default Applications]\ntext/plain=kalivor-test-viewer.desktop\n"
                  "text/x-kalivor-missing=kalivor-missing-viewer.desktop\n");

        // Only this desktop: no system applications or choices.
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root.path() / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root.path() / "none").c_str(), 1);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        fs::create_directories(root.path() / "bin");
        ::setenv("PATH", (root.path() / "bin").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
    }
};

FakeDesktop* desktop = nullptr;

const std::string kBytes = std::string("\xFF\xFE", 2) + std::string("1\0,\0\"\0\r\0\n\0", 10);

// Short enough for a test; the viewer reads once.
const RemovalTimes kTimes{std::chrono::milliseconds(200), std::chrono::seconds(20)};

// Waits, as the window's event loop would, until the viewer is done with the
// file: it has read it and the quiet period after has passed.
bool waitForRead(ViewerHandoff& handoff) {
    return eventually([&] { return handoff.mayRemove(); });
}

class DesktopViewerTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove(desktop->copy); }
    void TearDown() override { EXPECT_TRUE(entriesOf(desktop->tmpdir).empty()); }
};

void expectHandedOverAndRemoved(ViewerHandoff handoff) {
    const fs::path directory = handoff.file().directory().path();
    EXPECT_EQ(directory.parent_path(), desktop->tmpdir);
    ASSERT_TRUE(waitForRead(handoff)) << "the viewer never read " << handoff.file().path();
    { const ViewerHandoff finished = std::move(handoff); }
    EXPECT_FALSE(fs::exists(directory));
    ASSERT_TRUE(eventually([] { return fs::exists(desktop->copy); }));
    EXPECT_EQ(readFile(desktop->copy), kBytes);
}

TEST_F(DesktopViewerTest, TheDefaultViewerReadsTheFileWhichIsThenRemoved) {
    DesktopTextViewer viewer;
    expectHandedOverAndRemoved(handOffToViewer(kBytes, viewer, kTimes));
}

TEST_F(DesktopViewerTest, AFileAndALinkNamedExportTxtInTheWorkingDirectoryStayUntouched) {
    TemporaryDirectory working;
    const fs::path previous = fs::current_path();
    writeFile(working.path() / "export.txt", "the user's own file");
    writeFile(working.path() / "target", "the link's target");
    fs::create_directory(working.path() / "links");
    fs::create_symlink(working.path() / "target", working.path() / "links/export.txt");

    DesktopTextViewer viewer;
    for (const fs::path& directory : {working.path(), working.path() / "links"}) {
        fs::current_path(directory);
        expectHandedOverAndRemoved(handOffToViewer(kBytes, viewer, kTimes));
        fs::remove(desktop->copy);
    }
    fs::current_path(previous);

    EXPECT_EQ(readFile(working.path() / "export.txt"), "the user's own file");
    EXPECT_EQ(readFile(working.path() / "target"), "the link's target");
    EXPECT_TRUE(fs::is_symlink(working.path() / "links/export.txt"));
    EXPECT_EQ(fs::read_symlink(working.path() / "links/export.txt"), working.path() / "target");
}

// The message the error box shows, or "" when the hand-off succeeded.
std::string failureOf(DesktopTextViewer& viewer) {
    try {
        handOffToViewer(kBytes, viewer, kTimes);
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

// The file is removed at once either way (TearDown: the temporary folder is empty).
TEST_F(DesktopViewerTest, WithoutADefaultApplicationTheErrorSaysSoAndNothingIsLeft) {
    DesktopTextViewer viewer("text/x-kalivor-unknown");
    EXPECT_EQ(failureOf(viewer), "Нет программы для просмотра текста: для файлов "
                                 "text/x-kalivor-unknown программа не выбрана");
}

// GIO's reason is English: the box tells it in the program's words.
TEST_F(DesktopViewerTest, AnApplicationThatCannotStartIsToldInRussianAndLeavesNothing) {
    DesktopTextViewer viewer("text/x-kalivor-missing");
    EXPECT_EQ(failureOf(viewer), "Не удалось запустить программу просмотра текста «Missing "
                                 "viewer»: ей нужен терминал, а в системе его нет");
}

} // namespace
} // namespace kalivor::platform

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto environment = std::make_unique<kalivor::platform::FakeDesktop>();
    kalivor::platform::desktop = environment.get();
    return RUN_ALL_TESTS();
}
