/*
 * Starts index builds in the background when searches suggest one is worth it. searched() passes a
 * rate limit and a cost test, then starts one thread that runs buildIndex and records its outcome.
 * m_building admits one build at a time, and m_stop both refuses new builds and ends the running
 * one. The mutex covers the thread handle and the recorded outcome, so no join may wait on a
 * thread that still needs it.
 */
#include "search/index/index_builds.h"

#include "diagnostics/log.h"
#include "search/thread/small_stack_thread.h"
#include "search/version/file_version.h"

#include <filesystem>

namespace kalivor::search::index {
namespace {

bool asksForBuild(const IndexSettings& settings, const std::string& name,
                  std::chrono::nanoseconds took) {
    if (!settings.enabled()) {
        return false;
    }
    // A slow search is enough by itself; the file is only looked at after a quick one.
    if (took >= settings.buildFromSearchTime) {
        return true;
    }
    const std::optional<FileStamp> stamp = stampOfName(name);
    return stamp && stamp->size >= settings.buildFromFileSize;
}

// Outcomes that tell why no index came of a build, rather than of the
// cache's state.
bool isFailure(BuildOutcome outcome) {
    return outcome == BuildOutcome::NotEligible || outcome == BuildOutcome::Damaged ||
           outcome == BuildOutcome::NoSpace || outcome == BuildOutcome::TooLarge ||
           outcome == BuildOutcome::Changed || outcome == BuildOutcome::Failed;
}

} // namespace

IndexBuilds::IndexBuilds(IndexSettings settings, Clock clock)
    : m_settings(std::move(settings)), m_clock(std::move(clock)) {}

IndexBuilds::~IndexBuilds() {
    // Set before the mutex is taken: a searched() already holding it leaves its thread in m_thread
    // to be joined here, and a later one sees the stop.
    m_stop = true; // from now on searched() starts nothing
    SmallStackThread going;
    {
        const std::lock_guard lock(m_mutex);
        going = std::move(m_thread);
    }
    if (going.joinable()) {
        going.join(); // the build takes the mutex once more before it ends
    }
}

bool IndexBuilds::lookNow() {
    const std::chrono::steady_clock::time_point now = m_clock();
    const std::lock_guard lock(m_mutex);
    if (m_lastLook && now - *m_lastLook < kLookInterval) {
        return false;
    }
    // Recorded even if no build follows, so quick searches do not stat the file each time.
    m_lastLook = now;
    return true;
}

void IndexBuilds::searched(const std::string& name, std::chrono::nanoseconds took) {
    if (!lookNow() || !asksForBuild(m_settings, name, took)) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (m_building || m_stop) {
        return;
    }
    if (m_thread.joinable()) {
        m_thread.join(); // ended: it cleared m_building last
    }
    // Set before the thread starts; set afterwards, it could overwrite the clearing by a build
    // that had already ended, and block all later ones.
    m_building = true;
    try {
        // The path is made absolute here, on the caller's thread, so a later change of working
        // directory does not redirect the build.
        m_thread = SmallStackThread(std::function<void()>(
            [this, path = std::filesystem::absolute(name).string()] { run(path); }));
    } catch (...) {
        m_building = false; // no thread, no build; the next search may try again
    }
}

std::optional<BuildOutcome> IndexBuilds::lastOutcome() const {
    const std::lock_guard lock(m_mutex);
    return m_last;
}

void IndexBuilds::setAfterCommit(std::function<void()> afterCommit, std::int64_t rowsPerCommit) {
    const std::lock_guard lock(m_mutex);
    m_afterCommit = std::move(afterCommit);
    m_rowsPerCommit = rowsPerCommit;
}

void IndexBuilds::run(const std::string& path) noexcept {
    runAtIdlePriority();
    BuildOptions options{&m_stop, {}};
    {
        // Copied once, so setAfterCommit affects only builds that have not reached this point.
        const std::lock_guard lock(m_mutex);
        options.afterCommit = m_afterCommit;
        options.rowsPerCommit = m_rowsPerCommit;
    }
    const BuildOutcome outcome = buildIndex(path, m_settings, options);
    if (isFailure(outcome)) {
        diagnostics::log(diagnostics::Topic::Index, diagnostics::Level::Debug,
                         std::string("side index not built: ") + buildOutcomeText(outcome));
    }
    {
        const std::lock_guard lock(m_mutex);
        m_last = outcome;
    }
    // Cleared after the last use of the mutex, because searched() joins this thread while holding
    // it.
    m_building = false;
}

} // namespace kalivor::search::index
