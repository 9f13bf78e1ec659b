#pragma once

#include "search/index/index_build.h"
#include "search/index/index_settings.h"
#include "search/thread/small_stack_thread.h"

#include <atomic>
#include <chrono>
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
    explicit IndexBuilds(IndexSettings settings);
    IndexBuilds(const IndexBuilds&) = delete;
    IndexBuilds& operator=(const IndexBuilds&) = delete;
    ~IndexBuilds();

    // A search over the file `name` took `took`: a build starts when the
    // settings ask for one and none is going.
    void searched(const std::string& name, std::chrono::nanoseconds took);

    bool building() const noexcept { return m_building.load(); }
    // How the last build ended; none before the first has.
    std::optional<BuildOutcome> lastOutcome() const;
    // For tests: called by the build's threads after each commit.
    void setAfterCommit(std::function<void()> afterCommit);

private:
    void run(const std::string& path) noexcept;

    const IndexSettings m_settings;
    mutable std::mutex m_mutex;
    std::optional<BuildOutcome> m_last;
    std::function<void()> m_afterCommit;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_building{false};
    SmallStackThread m_thread; // last: joined before the rest goes
};

} // namespace kalivor::search::index
