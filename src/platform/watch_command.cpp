/*
 * Carries the watch's times and its exports to another process as plain argument words and reads
 * them back. arguments() writes and parse() reads one fixed order: the two times, then seven words
 * for each export, so both must change together. ArgumentReader goes through the words once and
 * throws at the first that does not fit.
 */
#include "platform/watch_command.h"

#include "errors/errors.h"

#include <charconv>
#include <climits>
#include <cstring>

namespace kalivor::platform {
namespace {

constexpr const char* kQuiet = "--quiet-ms";
constexpr const char* kBound = "--bound-ms";
constexpr const char* kExport = "--export";

// On Linux the steady clock counts from the same start in processes of one boot, so the number
// names the same moment to its reader.
long long sinceInNanoseconds(WatchClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
}

// Reads the arguments in order; each read names what it expected on failure.
class ArgumentReader {
public:
    explicit ArgumentReader(std::span<const char* const> arguments) : m_arguments(arguments) {}

    bool atEnd() const { return m_next == m_arguments.size(); }

    const char* text(const char* what) {
        if (atEnd()) {
            throw Error(std::string("missing ") + what);
        }
        return m_arguments[m_next++];
    }

    void expect(const char* word) {
        if (std::strcmp(text(word), word) != 0) {
            // text() has already stepped past the word, hence the - 1.
            throw Error(std::string("expected ") + word + ", got " + m_arguments[m_next - 1]);
        }
    }

    long long number(const char* what, long long lowest, long long highest = LLONG_MAX) {
        const char* word = text(what);
        const char* end = word + std::strlen(word);
        long long value = 0;
        const auto [stop, error] = std::from_chars(word, end, value);
        // An empty word or one too large sets error; "12x" parses but stops before the end.
        if (error != std::errc() || stop != end || value < lowest || value > highest) {
            throw Error(std::string("bad ") + what + ": " + word);
        }
        return value;
    }

private:
    std::span<const char* const> m_arguments;
    std::size_t m_next = 0;
};

} // namespace

// With the default times and one export: --quiet-ms 10000 --bound-ms 60000 --export 5 6 1 0
// 7000000000 /tmp/a, that is descriptors 5 and 6, opened, not held, last event at 7 s on the
// clock.
std::vector<std::string> WatchCommand::arguments() const {
    std::vector<std::string> words{kQuiet, std::to_string(times.quietPeriod.count()), kBound,
                                   std::to_string(times.unopenedBound.count())};
    for (const Export& item : exports) {
        words.insert(words.end(),
                     {kExport, std::to_string(item.inotifyFd), std::to_string(item.directoryFd),
                      item.state.everOpened ? "1" : "0", item.state.heldOpen ? "1" : "0",
                      std::to_string(sinceInNanoseconds(item.state.since)), item.directory});
    }
    return words;
}

WatchCommand WatchCommand::parse(std::span<const char* const> arguments) {
    ArgumentReader reader(arguments);
    WatchCommand command;
    reader.expect(kQuiet);
    command.times.quietPeriod = std::chrono::milliseconds(reader.number("quiet period", 0));
    reader.expect(kBound);
    command.times.unopenedBound = std::chrono::milliseconds(reader.number("bound", 0));
    while (!reader.atEnd()) {
        reader.expect(kExport);
        Export item;
        // -1, what an empty UniqueFd gives, is accepted here but not for the directory. INT_MAX
        // keeps the cast from changing the value.
        item.inotifyFd = static_cast<int>(reader.number("watch descriptor", -1, INT_MAX));
        item.directoryFd = static_cast<int>(reader.number("directory descriptor", 0, INT_MAX));
        item.state.everOpened = reader.number("opened flag", 0, 1) != 0;
        item.state.heldOpen = reader.number("held flag", 0, 1) != 0;
        item.state.since =
            WatchClock::time_point(std::chrono::nanoseconds(reader.number("time", 0)));
        item.directory = reader.text("directory");
        // An absolute path means the same whatever the working directory; the empty test comes
        // first because front() needs a character.
        if (item.directory.empty() || item.directory.front() != '/') {
            throw Error("bad directory: " + item.directory);
        }
        command.exports.push_back(std::move(item));
    }
    // The two times alone read without error, so the empty list needs its own check.
    if (command.exports.empty()) {
        throw Error("no export to watch");
    }
    return command;
}

} // namespace kalivor::platform
