#pragma once

#include "search/index/index_build.h"
#include "search/index/index_settings.h"
#include "search/thread/small_stack_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kalivor::search::index {

// The side index builds of one window: one at a time, in the background,
// after a search that was long or over a large file. Lives as long as the
// window; its destructor stops the build going and waits for its threads,
// which takes milliseconds.
//
// Thread contract: searched() may be called from any thread; the build runs
// on a thread of its own at idle priority.
class IndexBuilds {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // After a search, the file is looked at (a stat, maybe a build) at most
    // this often: the bookkeeping stays off the path of frequent searches.
    static constexpr std::chrono::minutes kLookInterval{1};

    explicit IndexBuilds(IndexSettings settings, Clock clock = &std::chrono::steady_clock::now);
    IndexBuilds(const IndexBuilds&) = delete;
    IndexBuilds& operator=(const IndexBuilds&) = delete;
    ~IndexBuilds();

    // A search over the file `name` took `took`: a build starts when the
    // settings ask for one, none is going and the last look at a file was
    // kLookInterval or more ago.
    void searched(const std::string& name, std::chrono::nanoseconds took);

    bool building() const noexcept { return m_building.load(); }
    // How the last build ended; none before the first has.
    std::optional<BuildOutcome> lastOutcome() const;
    // For tests: called by the build's threads after each commit, made
    // every `rowsPerCommit` rows.
    void setAfterCommit(std::function<void()> afterCommit, std::int64_t rowsPerCommit);

private:
    void run(const std::string& path) noexcept;

    // True when the last look is kLookInterval old; it is then this one.
    bool lookNow();

    const IndexSettings m_settings;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_lastLook;
    std::optional<BuildOutcome> m_last;
    std::function<void()> m_afterCommit;
    std::int64_t m_rowsPerCommit = kRowsPerCommit;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_building{false};
    SmallStackThread m_thread; // last: joined before the rest goes
};

} // namespace kalivor::search::index
