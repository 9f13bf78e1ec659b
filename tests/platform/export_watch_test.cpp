// The removal rule, the watch that feeds it, the helper's command line and
// where the helper is found.
#include "platform/detached_watch.h"
#include "platform/export_watch.h"
#include "platform/open_files.h"
#include "platform/removal_rule.h"
#include "platform/viewer_handoff.h"
#include "platform/watch_command.h"
#include "platform/watch_helper.h"

#include "errors/errors.h"
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>

namespace kalivor::platform {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every expected time in the rule tests follows from these two: a last event at 2s gives 2s + 10s
// = 12s, and no event at all gives 60s.
const RemovalTimes kTimes{10s, 60s};
// The rule is given its time points as arguments, so the tests can cover a whole day without
// reading the clock or sleeping.
const WatchClock::time_point kStart = WatchClock::time_point(1h);

WatchClock::time_point at(std::chrono::milliseconds offset) {
    return kStart + offset;
}

// What the watch has seen, in order, and when the rule then lets the file go.
struct RuleCase {
    const char* story;
    std::function<void(RemovalRule&)> events;
    // Counted from kStart, not from the last event.
    std::optional<std::chrono::milliseconds> removal; // none: not while open
};

// Each story runs on a rule of its own, so no case depends on the one before it. After the events
// the rule is asked twice: for its removal time, and whether it is due just around that time.
TEST(RemovalRule, TheFileGoesOnlyAQuietPeriodAfterTheLastEventAndNeverWhenFoundOpen) {
    const RuleCase cases[] = {
        {"a file never opened goes at the bound", [](RemovalRule&) {}, 60s},
        {"a read goes a quiet period after its close",
         [](RemovalRule& rule) {
             rule.touched(at(1s));
             rule.touched(at(2s));
         },
         12s},
        {"a close near the bound still gets its quiet period",
         [](RemovalRule& rule) {
             // The close at 59s gives 59s + 10s = 69s, past the bound of 60s: once the file has
             // been opened, the bound no longer counts.
             rule.touched(at(58s));
             rule.touched(at(59s));
         },
         69s},
        {"a peek, then a read: the quiet period counts from the second close",
         [](RemovalRule& rule) {
             // The first close, at 100ms, would let the file go at 10.1s. The later open and close
             // replace it, so the last event alone decides: 3s + 10s = 13s.
             rule.touched(at(0ms));
             rule.touched(at(100ms));
             rule.touched(at(2s));
             rule.touched(at(3s));
         },
         13s},
        {"found open when due: no removal, not even after the bound",
         [](RemovalRule& rule) {
             // The event alone would give 11s; foundOpen() takes that time away, and no other
             // takes its place until a further event.
             rule.touched(at(1s));
             rule.foundOpen();
         },
         std::nullopt},
        {"found open before any event came", [](RemovalRule& rule) { rule.foundOpen(); },
         std::nullopt},
        {"found open, then closed: a quiet period from that close",
         [](RemovalRule& rule) {
             // The event after foundOpen() lifts the hold and starts a new quiet period: 70s + 10s
             // = 80s, although the bound passed at 60s.
             rule.touched(at(1s));
             rule.foundOpen();
             rule.touched(at(70s));
         },
         80s},
        {"events lost: as if one came then",
         [](RemovalRule& rule) {
             // The lost events may include the very close the rule is waiting for. So losing track
             // lifts the hold as an event would, 5s + 10s = 15s; otherwise the file could wait for
             // a close that has already happened.
             rule.foundOpen();
             rule.lostTrack(at(5s));
         },
         15s},
    };
    for (const RuleCase& test : cases) {
        RemovalRule rule(kTimes, kStart);
        test.events(rule);
        const std::optional<WatchClock::time_point> removal = rule.removalTime();
        // Without a removal time the rule must not be due even a day later. The case ends here
        // because the checks below dereference the optional.
        if (!test.removal) {
            EXPECT_FALSE(removal.has_value()) << test.story;
            EXPECT_FALSE(rule.due(at(24h))) << test.story;
            continue;
        }
        // An assertion that ends the test, not merely an expectation: the next lines dereference
        // the value.
        ASSERT_TRUE(removal.has_value()) << test.story;
        EXPECT_EQ(*removal - kStart, *test.removal) << test.story;
        // The limit is inclusive: not due one millisecond before the removal time, due exactly at
        // it.
        EXPECT_FALSE(rule.due(*removal - 1ms)) << test.story;
        EXPECT_TRUE(rule.due(*removal)) << test.story;
    }
}

// A directory that no longer exists leaves nothing to protect, so gone() outweighs the hold set by
// foundOpen(). The rule is due at kStart itself, with no period to wait out.
TEST(RemovalRule, AGoneDirectoryIsDueAtOnceEvenWhenFoundOpen) {
    RemovalRule rule(kTimes, kStart);
    rule.foundOpen();
    rule.gone();
    EXPECT_TRUE(rule.due(kStart));
}

// A rule can be built from another's state in place of a start time, which is how a watch changes
// hands without starting afresh.
TEST(RemovalRule, TheHandedOnStateGivesTheSameRule) {
    RemovalRule first(kTimes, kStart);
    first.touched(at(3s));
    first.foundOpen();
    RemovalRule taken(kTimes, first.state());
    // The hold travels with the state: without it the new rule would answer 13s, from the event at
    // 3s. Its next event, at 4s, then gives 14s.
    EXPECT_FALSE(taken.removalTime().has_value());
    taken.touched(at(4s));
    EXPECT_EQ(taken.removalTime(), at(14s));

    // For a file never opened the state carries the start, so the bound still ends 60s after
    // kStart and is not counted anew from the hand-over.
    const RemovalRule unopened(kTimes, RemovalRule(kTimes, kStart).state());
    EXPECT_EQ(unopened.removalTime(), at(60s));
}

TEST(RemovalTimes, TheEnvironmentShortensThemOnlyWithAPositiveNumber) {
    EXPECT_EQ(RemovalTimes::kQuietPeriod, 10s);
    EXPECT_EQ(RemovalTimes::kUnopenedBound, 60s);
    // An empty optional means that the default stays. "12x" must not be read as 12, and the number
    // of twenty digits is too large for 64 bits; neither raises an error.
    const std::pair<const char*, std::optional<std::chrono::milliseconds>> cases[] = {
        {"250", 250ms},      {"1", 1ms},
        {"0", std::nullopt}, {"-5", std::nullopt},
        {"", std::nullopt},  {"12x", std::nullopt},
        {"x", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Both variables get the same text, so each row checks the two readings at once.
        const ScopedEnvironment quiet("KALIVOR_EXPORT_QUIET_MS", text);
        const ScopedEnvironment bound("KALIVOR_EXPORT_BOUND_MS", text);
        const RemovalTimes times = RemovalTimes::fromEnvironment();
        EXPECT_EQ(times.quietPeriod, expected.value_or(RemovalTimes::kQuietPeriod)) << text;
        EXPECT_EQ(times.unopenedBound, expected.value_or(RemovalTimes::kUnopenedBound)) << text;
    }
    ::unsetenv("KALIVOR_EXPORT_QUIET_MS");
    // A variable that is not set at all, unlike the empty one in the table, gives the default too.
    EXPECT_EQ(RemovalTimes::fromEnvironment().quietPeriod, RemovalTimes::kQuietPeriod);
}

// The pointers lead into the strings of `words`, which must outlive them and stay unchanged while
// they are used.
std::vector<const char*> pointersTo(const std::vector<std::string>& words) {
    std::vector<const char*> pointers;
    for (const std::string& word : words) {
        pointers.push_back(word.c_str());
    }
    return pointers;
}

TEST(WatchCommand, WhatTheWindowWritesTheHelperReadsBack) {
    WatchCommand command{{1500ms, 2500ms}, {}};
    // The blank in the path shows that each value travels as a word of its own, with no quoting or
    // splitting. The two exports differ in both flags and in the time, so values swapped between
    // them would be noticed.
    command.exports.push_back({3, 4, "/tmp/kalivor-a b", {true, true, at(5s), false}});
    // A watch descriptor of -1 is valid here and must survive the trip, whereas a negative
    // directory descriptor is refused, as the next test shows.
    command.exports.push_back({-1, 5, "/tmp/kalivor-c", {false, false, kStart, false}});
    const std::vector<std::string> words = command.arguments();
    const std::vector<const char*> pointers = pointersTo(words);
    const WatchCommand read = WatchCommand::parse(pointers);

    EXPECT_EQ(read.times.quietPeriod, 1500ms);
    EXPECT_EQ(read.times.unopenedBound, 2500ms);
    ASSERT_EQ(read.exports.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const WatchCommand::Export& written = command.exports[i];
        const WatchCommand::Export& got = read.exports[i];
        EXPECT_EQ(got.inotifyFd, written.inotifyFd) << i;
        EXPECT_EQ(got.directoryFd, written.directoryFd) << i;
        EXPECT_EQ(got.directory, written.directory) << i;
        EXPECT_EQ(got.state.everOpened, written.state.everOpened) << i;
        EXPECT_EQ(got.state.heldOpen, written.state.heldOpen) << i;
        EXPECT_EQ(got.state.since, written.state.since) << i;
    }
}

TEST(WatchCommand, AnythingElseIsRefusedWithWhatWasWrong) {
    // After --export come the watch descriptor, the directory descriptor, two flags, a number and
    // the directory; each row breaks one thing. 4294967299 is 2^32 + 3: cut down to 32 bits it
    // would become descriptor 3, so the range must be checked before the value is narrowed.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "missing --quiet-ms"},
        {{"--quiet-ms", "10", "--bound-ms", "20"}, "no export to watch"},
        {{"--quiet-ms", "ten", "--bound-ms", "20"}, "bad quiet period: ten"},
        {{"--quiet-ms", "10", "--bound", "20"}, "expected --bound-ms, got --bound"},
        {{"--quiet-ms", "10", "--bound-ms", "20", "--export", "3", "4", "0", "0", "1"},
         "missing directory"},
        {{"--quiet-ms", "10", "--bound-ms", "20", "--export", "3", "4", "2", "0", "1", "/d"},
         "bad opened flag: 2"},
        {{"--quiet-ms", "10", "--bound-ms", "20", "--export", "3", "-4", "0", "0", "1", "/d"},
         "bad directory descriptor: -4"},
        {{"--quiet-ms", "10", "--bound-ms", "20", "--export", "3", "4", "0", "0", "1", "rel"},
         "bad directory: rel"},
        {{"--quiet-ms", "10", "--bound-ms", "20", "--export", "3", "4294967299", "0", "0", "1",
          "/d"},
         "bad directory descriptor: 4294967299"},
    };
    for (const auto& [words, message] : cases) {
        const std::vector<const char*> pointers = pointersTo(words);
        try {
            WatchCommand::parse(pointers);
            // Records the failure without leaving the loop, so the remaining rows are still tried.
            ADD_FAILURE() << "accepted, expected: " << message;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

// The places are worked out from the program's path, which lets a temporary folder stand for the
// root. The program itself is never created; only its folder is.
TEST(WatchHelper, FoundInThePackagesFolderElseNextToTheProgram) {
    TemporaryDirectory root;
    const fs::path installed = root.path() / "usr/lib/kalivor/kalivor-export-watch";
    const fs::path beside = root.path() / "usr/bin/kalivor-export-watch";
    const fs::path program = root.path() / "usr/bin/kalivor";
    fs::create_directories(installed.parent_path());
    fs::create_directories(program.parent_path());
    EXPECT_EQ(watchHelperFor(program), "") << "neither";

    // The file is there but has no execute bit, so it must be passed over as if it were missing.
    writeFile(beside, "#!/bin/sh\n");
    fs::permissions(beside, fs::perms(0644));
    EXPECT_EQ(watchHelperFor(program), "") << "not executable";
    fs::permissions(beside, fs::perms(0755));
    EXPECT_EQ(watchHelperFor(program), beside.string()) << "the build tree";

    // Directories normally carry execute bits, so a test of permissions alone would accept this
    // one. It has to be a regular file, and the search goes on to the next place.
    fs::create_directory(installed);
    EXPECT_EQ(watchHelperFor(program), beside.string()) << "a directory is no helper";
    fs::remove(installed);
    writeFile(installed, "#!/bin/sh\n");
    fs::permissions(installed, fs::perms(0755));
    // Both places now hold a usable helper, and the installed one wins.
    EXPECT_EQ(watchHelperFor(program), installed.string()) << "installed";
}

using ExportWatchTest = OwnTmpdirTest;

// The watch sees every process's opens and closes, this one's included.
TEST_F(ExportWatchTest, OpensAndClosesOfTheDirectorysFilesDecideNotItsListing) {
    // The export is written before the hand-off gets it, so opening and closing it for writing
    // must leave no trace in the rule.
    ViewerHandoff handoff(ExportFile::write("bytes"), kTimes);
    ASSERT_GE(handoff.fd(), 0);
    const WatchClock::time_point start = WatchClock::now();
    handoff.processPendingEvents();
    EXPECT_FALSE(handoff.watch().rule().state().everOpened) << "the writing itself counts not";

    const fs::path directory = handoff.file().directory().path();
    // Only the side effect matters: listing opens and closes the directory itself, which inotify
    // reports as well. If that counted, any file manager showing the folder would put off the
    // removal.
    entriesOf(directory);
    handoff.processPendingEvents();
    EXPECT_FALSE(handoff.watch().rule().state().everOpened) << "a listing is no open";

    UniqueFd reader(::open(handoff.file().path().c_str(), O_RDONLY | O_CLOEXEC));
    // The backup is opened and closed while `reader` stays open, so the latest event is a close
    // although a file is still in use.
    writeFile(directory / "export.txt~", "a viewer's backup");
    handoff.processPendingEvents();
    EXPECT_TRUE(handoff.watch().rule().state().everOpened);
    // An hour ahead is past both the quiet period and the bound, so only the open descriptor can
    // be what prevents the removal.
    EXPECT_FALSE(handoff.mayRemove(WatchClock::now() + 1h)) << "open";
    EXPECT_FALSE(handoff.removalTime().has_value()) << "open";

    reader.reset();
    // Taken once and passed on as the time of the events, so that the removal time can be compared
    // exactly instead of within a tolerance.
    const WatchClock::time_point closed = WatchClock::now();
    handoff.processPendingEvents(closed);
    ASSERT_TRUE(handoff.removalTime().has_value());
    EXPECT_EQ(*handoff.removalTime(), closed + kTimes.quietPeriod);
    // The period is counted from the close, not from the hand-off.
    EXPECT_GT(*handoff.removalTime(), start + kTimes.quietPeriod);
    EXPECT_FALSE(handoff.mayRemove(closed + kTimes.quietPeriod - 1ms));
    EXPECT_TRUE(handoff.mayRemove(closed + kTimes.quietPeriod));
}

// Identical events in a row reach the watch as one, so the events cannot
// tell what is open: a descriptor still held is found before the file goes.
TEST_F(ExportWatchTest, ADescriptorStillHeldKeepsTheFileUntilTheNextEvent) {
    ViewerHandoff handoff(ExportFile::write("bytes"), kTimes);
    UniqueFd first(::open(handoff.file().path().c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd second(::open(handoff.file().path().c_str(), O_RDONLY | O_CLOEXEC));
    // Two opens may arrive as one event, followed by one close. Counting them would give 1 - 1 = 0
    // open files while `second` is still held.
    first.reset();
    handoff.processPendingEvents();
    const WatchClock::time_point later = WatchClock::now() + 1h;
    EXPECT_TRUE(anyFileOpenIn(handoff.file().directory().path()));
    EXPECT_FALSE(handoff.mayRemove(later)) << "held open";
    EXPECT_FALSE(handoff.removalTime().has_value()) << "open until the next close";

    second.reset();
    // The close is dated `later`, so the quiet period runs to `later` + 10s, not to ten seconds
    // from the real present.
    handoff.processPendingEvents(later);
    EXPECT_FALSE(anyFileOpenIn(handoff.file().directory().path()));
    EXPECT_TRUE(handoff.mayRemove(later + kTimes.quietPeriod));
}

TEST_F(ExportWatchTest, OnlyDescriptorsInsideTheDirectoryCountAsOpen) {
    ViewerHandoff handoff(ExportFile::write("bytes"), kTimes);
    const std::string directory = handoff.file().directory().path();
    EXPECT_FALSE(anyFileOpenIn(directory)) << "the directory itself is held by the hand-off";
    // The neighbour's path begins with the directory's whole path. A comparison of beginnings that
    // ignored the separating slash would take it for a file inside.
    writeFile(directory + "-other", "a neighbour with the same start");
    UniqueFd neighbour(::open((directory + "-other").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(anyFileOpenIn(directory));
    UniqueFd inside(::open(handoff.file().path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(anyFileOpenIn(directory));
    fs::remove(directory + "-other");
}

// However $TMPDIR is spelled, the export's directory is its real path, and
// a descriptor open in it is found under any spelling of the directory.
TEST_F(ExportWatchTest, TheOpenFileCheckMatchesWhateverTheSpellingOfThePaths) {
    // Resolved first, because the paths below are compared as text with real paths.
    const fs::path base = fs::canonical(tmpdir());
    std::vector<Spelling> spellings = nonCanonicalSpellings(base);
    // The plain real path serves as a control beside the unusual spellings.
    spellings.push_back({"as it is", (base / "real").string()});
    for (const auto& [spelling, value] : spellings) {
        const ScopedEnvironment given("TMPDIR", value);
        ViewerHandoff handoff(ExportFile::write("bytes"), kTimes);
        const fs::path directory = handoff.file().directory().path();
        EXPECT_EQ(directory.parent_path(), base / "real") << spelling;
        EXPECT_EQ(directory, fs::canonical(directory)) << spelling;
        EXPECT_EQ(handoff.file().path(), (directory / "export.txt").string()) << spelling;

        const std::string name = directory.filename().string();
        // Opened through the given spelling, as a viewer might do it. The check must therefore
        // match the file opened and not the text of the path used.
        UniqueFd reader(::open((value + "/" + name + "/export.txt").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(reader.valid()) << spelling;
        // The real path, the given spelling, the same with a slash at its end, and the way through
        // a link must give one and the same answer.
        for (const std::string& asked :
             {directory.string(), value + "/" + name, value + "/" + name + "/",
              (base / "link" / name).string()}) {
            EXPECT_TRUE(anyFileOpenIn(asked)) << spelling << ", asked as " << asked;
        }
        // Due, and held open: the file stays until the next close.
        handoff.processPendingEvents();
        EXPECT_FALSE(handoff.mayRemove(WatchClock::now() + 1h)) << spelling;
        reader.reset();
        EXPECT_FALSE(anyFileOpenIn(value + "/" + name)) << spelling;
    }
    // A directory that cannot be found holds nothing open: the answer is false, not an error.
    EXPECT_FALSE(anyFileOpenIn((base / "gone").string())) << "a missing directory";
}

// A relative $TMPDIR is taken from the working directory of the moment; the
// export's path is absolute all the same. One that names no directory fails
// as a missing directory does; none at all, or an empty one, is /tmp.
TEST_F(ExportWatchTest, ARelativeTmpdirIsTakenFromTheWorkingDirectoryAndAMissingOneFails) {
    const fs::path base = fs::canonical(tmpdir());
    fs::create_directory(base / "relative");
    // The working directory belongs to the whole process, so it is kept here and put back before
    // the later checks.
    const fs::path previous = fs::current_path();
    fs::current_path(base);
    {
        const ScopedEnvironment given("TMPDIR", "relative");
        // The file owns its directory and takes it along at the end of this block; the check that
        // "relative" is empty further down relies on that.
        const ExportFile file = ExportFile::write("bytes");
        EXPECT_EQ(fs::path(file.directory().path()).parent_path(), base / "relative");
        EXPECT_EQ(readFile(file.path()), "bytes");
    }
    {
        const ScopedEnvironment given("TMPDIR", "missing");
        try {
            ExportFile::write("bytes");
            ADD_FAILURE() << "written under a missing directory";
        } catch (const InOutError& error) {
            EXPECT_EQ(error.code(), 3);
            EXPECT_STREQ(error.what(), "Invalid filename");
        }
    }
    fs::current_path(previous);
    EXPECT_TRUE(entriesOf(base / "relative").empty());
    // The failed write must not create the missing directory either.
    EXPECT_FALSE(fs::exists(base / "missing"));
    for (const bool empty : {false, true}) {
        // Both rounds begin with an empty value; the first then removes the variable altogether,
        // so the two cases run through the same checks.
        const ScopedEnvironment given("TMPDIR", "");
        if (!empty) {
            ::unsetenv("TMPDIR");
        }
        const ExportFile file = ExportFile::write("bytes");
        // /tmp may itself be a link, and the export's directory is a resolved path, so the
        // expected one is resolved too.
        EXPECT_EQ(fs::path(file.directory().path()).parent_path(), fs::canonical("/tmp")) << empty;
    }
}

// The helper run with a command it cannot follow: exit code 2, nothing removed
// (the window removes the files itself then).
int runHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{KALIVOR_TEST_WATCH_HELPER};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Filled only once `words` is complete: adding a word later could move the strings and leave
    // these pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // With no file actions or attributes the child inherits each descriptor not marked
    // close-on-exec, under the same number. That is why numbers written as text still mean
    // something to the helper.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 also stands for an end by a signal. No exit code can be negative, so it is never mistaken
    // for the expected 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ExportWatchTest, TheHelperRefusesDescriptorsThatAreNotWhatTheyClaim) {
    ViewerHandoff handoff(ExportFile::write("bytes"), kTimes);
    const PrivateDirectory& directory = handoff.file().directory();
    const int inotify = ::dup(handoff.fd()); // inherited: no close-on-exec
    const int folder = ::dup(directory.fd());
    // Opened without O_CLOEXEC so that the helper inherits it, as it does the two duplicates;
    // otherwise it would be refused for being closed, not for being a file.
    const int file = ::open(handoff.file().path().c_str(), O_RDONLY);
    // With both periods and the time at 0, the rule would call the file due at once. A helper that
    // went on regardless would thus have no reason to leave it for the read at the end.
    const auto command = [&](int watchFd, int directoryFd, const std::string& path) {
        return std::vector<std::string>{"--quiet-ms",
                                        "0",
                                        "--bound-ms",
                                        "0",
                                        "--export",
                                        std::to_string(watchFd),
                                        std::to_string(directoryFd),
                                        "0",
                                        "0",
                                        "0",
                                        path};
    };
    EXPECT_EQ(runHelper({"--quiet-ms"}), 2);
    // From here on each command spoils a single argument of an otherwise matching set, so each
    // refusal has one cause.
    EXPECT_EQ(runHelper(command(inotify, file, directory.path())), 2) << "a file as directory";
    // The descriptor and the path are each valid alone but name different directories, so the
    // helper has to compare them.
    EXPECT_EQ(runHelper(command(inotify, folder, tmpdir().string())), 2) << "another directory";
    EXPECT_EQ(runHelper(command(file, folder, directory.path())), 2) << "a file as watch";
    EXPECT_EQ(runHelper(command(inotify, 1000, directory.path())), 2) << "not open";
    EXPECT_EQ(readFile(handoff.file().path()), "bytes");
    ::close(inotify);
    ::close(folder);
    ::close(file);
}

// A window started without standard input: the export's descriptors may be
// 0, 1 or 2, and still reach the helper as what they are.
TEST_F(ExportWatchTest, TheHelperGetsTheWatchEvenFromDescriptorZero) {
    // Carries the child's verdict, a single letter, back to the test.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Closing standard input is left to a child, so that the test process keeps its own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::close(STDIN_FILENO);
        // A new descriptor gets the lowest free number, so the first one opened after the close
        // above becomes 0. With nobody opening the file, the bound of 300ms decides when it goes.
        ViewerHandoff handoff(ExportFile::write("bytes"), RemovalTimes{100ms, 300ms});
        // Checks that the situation has really come about. Otherwise the helper could succeed with
        // ordinary descriptors and the test would prove nothing.
        const bool low =
            handoff.file().directory().fd() == STDIN_FILENO || handoff.fd() == STDIN_FILENO;
        const ViewerHandoff* handoffs[] = {&handoff};
        const char result =
            !low ? 'n'
            : startWatchHelper(handoffs, KALIVOR_TEST_WATCH_HELPER, handoff.watch().rule().times())
                ? 'y'
                : 'f';
        // The child gives up the file only after the helper has taken it; until then the file is
        // still its own to remove.
        if (result == 'y') {
            handoff.abandon();
        }
        // The verdict must be written before _exit, which ends the child at once, without
        // destructors or the test framework's own ending.
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &result, 1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char result = 0;
    // The test closed its own writing end first, so a child that dies before starting the helper
    // yields 0 bytes here instead of an endless wait.
    EXPECT_EQ(::read(pipeFds[0], &result, 1), 1);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(result, 'y') << "n: no descriptor 0 used, f: the helper did not take it";
    EXPECT_EQ(entriesOf(tmpdir()).size(), 1u) << "the helper keeps it until the bound";
    // The child has ended by now and the test removes nothing itself, so an empty folder shows
    // that the helper was really watching.
    EXPECT_TRUE(eventually([&] { return tmpdirEmpty(); }, 10s));
}

} // namespace
} // namespace kalivor::platform
