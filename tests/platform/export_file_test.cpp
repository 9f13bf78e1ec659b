/*
 * Checks that exported bytes land in a file inside a private directory under TMPDIR, that both
 * vanish with the object that owns them, and that system errors become numbered messages. Failures
 * are provoked with the real system: a bad TMPDIR, a file size limit, a device without space.
 * Where a limit or a user identity must change, the work runs in a forked child that sends its
 * result back as text through a pipe. The last tests hand an export to a recording viewer, to pin
 * the order of writing, showing and removing.
 */
#include "platform/export_file.h"
#include "platform/io_error.h"
#include "platform/viewer_handoff.h"

#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace kalivor::platform {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The lengths are given because the literals hold zero bytes: without the 8, the second string
// would end after "1". The whole is 10 bytes, UTF-16LE with its byte order mark.
const std::string kBytes = std::string("\xFF\xFE", 2) + std::string("1\0,\0\r\0\n\0", 8);

// Joins code and text, as in "101 Disk full", so that one comparison covers both.
std::string describe(const InOutError& error) {
    return std::to_string(error.code()) + " " + error.what();
}

using ExportFileTest = OwnTmpdirTest;

// Runs `body` in a child process and returns the text it produced: for
// limits and identities that must not reach the test process itself.
std::string inChildProcess(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Whatever the body does to limits or user ids stays in this copy of the process.
        const std::string result = body();
        // The child leaves through _exit straight after this, so it neither carries on with the
        // parent's test nor flushes stdio buffers copied from the parent.
        [[maybe_unused]] const ssize_t ignored = ::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[256];
    // read reports the end only when no write end is open, so the parent has to close its own copy
    // first or this loop would never finish. Reading comes before waitpid because a child blocked
    // on a full pipe could not exit.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

// Turns the outcome into text that can cross the pipe. The returned ExportFile is discarded, so it
// is destroyed at once and a successful write leaves nothing behind either.
std::string writeReportingError() {
    try {
        ExportFile::write(kBytes);
        return "written";
    } catch (const InOutError& error) {
        return describe(error);
    }
}

TEST(InOutErrorMapping, SystemErrorsGiveTheKnownCodesAndTexts) {
    // The last two rows belong to no known group and keep their errno as the code. EIO is 5 on
    // Linux, the same code as "File access denied", so only the text tells them apart.
    const std::vector<std::pair<int, std::string>> cases{
        {ENOENT, "2 File not found"},
        {ENOTDIR, "3 Invalid filename"},
        {ENAMETOOLONG, "3 Invalid filename"},
        {ELOOP, "3 Invalid filename"},
        {EMFILE, "4 Too many open files"},
        {ENFILE, "4 Too many open files"},
        {EACCES, "5 File access denied"},
        {EPERM, "5 File access denied"},
        {EROFS, "5 File access denied"},
        {ENOSPC, "101 Disk full"},
        {EDQUOT, "101 Disk full"},
        {EFBIG, "101 Disk full"},
        {EBUSY, "16 I/O error 16"},
        {EIO, "5 I/O error 5"},
    };
    for (const auto& [errorNumber, expected] : cases) {
        EXPECT_EQ(describe(inOutError(errorNumber)), expected) << "errno " << errorNumber;
    }
    EXPECT_EQ(describe(diskFullError()), "101 Disk full");
}

// Only ENOENT differs from inOutError here, giving 3 instead of 2; the other four values map the
// same way in both functions.
TEST(InOutErrorMapping, WhileCreatingNoSuchEntryMeansAMissingDirectory) {
    EXPECT_EQ(describe(creationError(ENOENT)), "3 Invalid filename");
    EXPECT_EQ(describe(creationError(ENOTDIR)), "3 Invalid filename");
    EXPECT_EQ(describe(creationError(EACCES)), "5 File access denied");
    EXPECT_EQ(describe(creationError(ENOSPC)), "101 Disk full");
    EXPECT_EQ(describe(creationError(EBUSY)), "16 I/O error 16");
}

TEST_F(ExportFileTest, WritesTheBytesIntoAPrivateDirectoryAndRemovesBoth) {
    // Declared outside the block so that the paths can still be checked after the export is
    // destroyed.
    fs::path file;
    fs::path directory;
    {
        const ExportFile exported = ExportFile::write(kBytes);
        file = exported.path();
        directory = exported.directory().path();

        EXPECT_EQ(file.filename(), "export.txt");
        EXPECT_EQ(directory.parent_path(), tmpdir());
        EXPECT_EQ(file.parent_path(), directory);
        EXPECT_EQ(readFile(file), kBytes);

        // lstat does not follow links, so a link in place of the directory or the file would fail
        // the type checks. The mask 07777 drops the file type and keeps the permission, set-id and
        // sticky bits.
        struct stat info {};
        ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_TRUE(entriesOf(tmpdir()).empty());
}

// Both exports are alive together and both files are called export.txt, so only separate
// directories keep the second from overwriting the first.
TEST_F(ExportFileTest, EverySaveHasItsOwnDirectory) {
    const ExportFile first = ExportFile::write("first");
    const ExportFile second = ExportFile::write("second");
    EXPECT_NE(first.directory().path(), second.directory().path());
    EXPECT_EQ(readFile(first.path()), "first");
    EXPECT_EQ(readFile(second.path()), "second");
}

// A viewer may add a backup file or folder; a link planted there goes as a
// link, and what it points to stays as it was.
TEST_F(ExportFileTest, RemovalTakesWhateverTheViewerLeftInTheDirectory) {
    TemporaryDirectory outside;
    writeFile(outside.path() / "letter.txt", "a user's letter");
    fs::create_directory(outside.path() / "documents");
    writeFile(outside.path() / "documents" / "a.txt", "kept");
    fs::path directory;
    {
        ExportFile exported = ExportFile::write(kBytes);
        directory = exported.directory().path();
        writeFile(directory / "export.txt~", "a viewer's backup");
        fs::create_directories(directory / "backups" / "older");
        writeFile(directory / "backups" / "export.txt.1", "an older backup");
        writeFile(directory / "backups" / "older" / "export.txt.2", "the oldest");
        fs::create_symlink(outside.path() / "letter.txt", directory / "file-link");
        fs::create_directory_symlink(outside.path() / "documents", directory / "folder-link");
        // This link and folder-link lead to the same outside folder from two depths; a removal
        // that followed either one would delete a.txt.
        fs::create_directory_symlink(outside.path() / "documents",
                                     directory / "backups" / "inner-link");
        ExportFile moved = std::move(exported); // the moved-from one removes nothing
        EXPECT_TRUE(fs::exists(moved.path()));
    }
    // symlink_status looks at the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(directory)));
    EXPECT_EQ(readFile(outside.path() / "letter.txt"), "a user's letter");
    EXPECT_EQ(readFile(outside.path() / "documents" / "a.txt"), "kept");
    EXPECT_EQ(entriesOf(outside.path() / "documents").size(), 1u);
}

TEST_F(ExportFileTest, AnExportFileInTheWorkingDirectoryIsNeverTouched) {
    TemporaryDirectory working;
    const fs::path previous = fs::current_path();
    fs::current_path(working.path());
    writeFile("export.txt", "the user's own file");
    writeFile("target", "the link's target");
    fs::create_directory("links");
    fs::create_symlink(working.path() / "target", "links/export.txt");
    {
        // The first save runs beside a plain export.txt, the second beside a link of that name. A
        // write relative to the working directory would overwrite the user's file, or the target
        // through the link.
        const ExportFile exported = ExportFile::write(kBytes);
        fs::current_path(working.path() / "links");
        const ExportFile second = ExportFile::write(kBytes);
        EXPECT_EQ(readFile(second.path()), kBytes);
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(previous);
    EXPECT_EQ(readFile(working.path() / "export.txt"), "the user's own file");
    EXPECT_EQ(readFile(working.path() / "target"), "the link's target");
    EXPECT_TRUE(fs::is_symlink(working.path() / "links/export.txt"));
}

TEST_F(ExportFileTest, ATemporaryDirectoryUnderARegularFileGivesInvalidFilename) {
    // A path that passes through a regular file fails with ENOTDIR, which maps to code 3.
    writeFile(tmpdir() / "plain", "not a directory");
    const ScopedEnvironment badTmpdir("TMPDIR", (tmpdir() / "plain/sub").string());
    EXPECT_EQ(writeReportingError(), "3 Invalid filename");
    EXPECT_EQ(entriesOf(tmpdir()), std::vector<fs::path>{tmpdir() / "plain"});
}

// Creating in a directory that is not there is the path-not-found case; only
// a file that is missing itself is "File not found".
TEST_F(ExportFileTest, AMissingTemporaryDirectoryGivesInvalidFilename) {
    for (const fs::path& missing : {tmpdir() / "missing", tmpdir() / "missing/deeper"}) {
        const ScopedEnvironment badTmpdir("TMPDIR", missing.string());
        EXPECT_EQ(writeReportingError(), "3 Invalid filename") << missing;
    }
    EXPECT_TRUE(entriesOf(tmpdir()).empty());
}

TEST_F(ExportFileTest, AnUnwritableTemporaryDirectoryGivesFileAccessDenied) {
    const fs::path readOnly = tmpdir() / "read-only";
    fs::create_directory(readOnly);
    // Lets other users pass through the parent folder, so that the refusal after the change of
    // user comes from read-only.
    fs::permissions(tmpdir(), fs::perms(0755));
    fs::permissions(readOnly, fs::perms(0555));
    const ScopedEnvironment badTmpdir("TMPDIR", readOnly.string());

    // Root ignores file modes: the child gives up its privileges first.
    const std::string result = inChildProcess([] {
        // Groups go before the user id, since a process that has given up root may no longer
        // change them. Without root this step is skipped, as the 0555 mode already applies.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            return std::string("could not drop privileges");
        }
        return writeReportingError();
    });
    EXPECT_EQ(result, "5 File access denied");
    EXPECT_TRUE(entriesOf(readOnly).empty());
}

TEST_F(ExportFileTest, AFileThatCannotGrowGivesDiskFullAndLeavesNothing) {
    const std::string bytes(1000, 'x');
    const std::string result = inChildProcess([&bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 100 bytes fails with EFBIG instead of killing the
        // child, and EFBIG maps to 101. The limit does not apply to pipes, so the result still
        // gets through.
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            ExportFile::write(bytes);
            return std::string("written");
        } catch (const InOutError& error) {
            return describe(error);
        }
    });
    EXPECT_EQ(result, "101 Disk full");
    // Nothing is cleaned up by _exit, so an empty folder shows that the partial file and its
    // directory were removed while the error was being raised.
    EXPECT_TRUE(entriesOf(tmpdir()).empty());
}

TEST(WriteAll, ADeviceWithoutSpaceGivesDiskFull) {
    // Every write to /dev/full fails with ENOSPC, which tests writeAll without filling a disk.
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    try {
        writeAll(full.get(), "some bytes");
        FAIL() << "no error raised";
    } catch (const InOutError& error) {
        EXPECT_EQ(describe(error), "101 Disk full");
    }
}

// Notes the path, and whether the file was there, before it may throw, so a failed start can be
// checked as well.
class RecordingViewer : public TextViewer {
public:
    explicit RecordingViewer(bool starts) : m_starts(starts) {}
    void show(const std::string& path) override {
        m_shown.push_back(path);
        m_existedWhenShown = fs::exists(path);
        if (!m_starts) {
            throw Error("the viewer cannot start");
        }
    }
    std::vector<std::string> m_shown;
    bool m_existedWhenShown = false;

private:
    bool m_starts;
};

TEST_F(ExportFileTest, AViewerThatCannotStartLeavesNothing) {
    RecordingViewer viewer(false);
    EXPECT_THROW(handOffToViewer(kBytes, viewer), Error);
    ASSERT_EQ(viewer.m_shown.size(), 1u);
    // Shows that the file was in place before the viewer was called, so the empty folder below is
    // the result of a removal.
    EXPECT_TRUE(viewer.m_existedWhenShown);
    EXPECT_TRUE(entriesOf(tmpdir()).empty());
}

TEST_F(ExportFileTest, AFailedWriteStartsNoViewer) {
    // This viewer would start, so the only possible failure is the write, and an empty m_shown
    // proves that writing comes first.
    RecordingViewer viewer(true);
    const ScopedEnvironment badTmpdir("TMPDIR", (tmpdir() / "missing").string());
    EXPECT_THROW(handOffToViewer(kBytes, viewer), InOutError);
    EXPECT_TRUE(viewer.m_shown.empty());
}

TEST_F(ExportFileTest, AStartedViewerGetsTheFileWhichStaysUntilTheHandoffEnds) {
    RecordingViewer viewer(true);
    // Held in an optional so that reset can end the hand-off at a chosen point, between the check
    // that the file is readable and the check that it is gone.
    std::optional<ViewerHandoff> handoff(handOffToViewer(kBytes, viewer));
    EXPECT_EQ(viewer.m_shown, std::vector<std::string>{handoff->file().path()});
    EXPECT_EQ(readFile(handoff->file().path()), kBytes);
    handoff.reset();
    EXPECT_TRUE(entriesOf(tmpdir()).empty());
}

} // namespace
} // namespace kalivor::platform
