#pragma once

#include "search/directory/part_plan.h"
#include "search/directory/run_progress.h"
#include "sqlite/database.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The parts of a split search: each counts the matches of one rowid range on
// a connection and thread of its own, keeping just enough of their rowids to
// cut any page from them.
namespace kalivor::search {

inline constexpr std::int64_t kKeptBlock = kPageSize;

// What a part keeps of its matches, whatever their number: the rowids of the
// first kKeptBlock, of the last kKeptBlock, and of every kKeptBlock-th one.
class PartMatches {
public:
    void add(std::int64_t rowid);
    std::int64_t count() const noexcept { return m_count; }

    // The rowids of the matches at positions [from, to) when kept, else
    // empty; to - from is at most kKeptBlock.
    std::vector<std::int64_t> rowids(std::int64_t from, std::int64_t to) const;
    // The rowid of the kept match at the multiple of kKeptBlock at or before
    // `position`.
    std::int64_t checkpointBefore(std::int64_t position) const {
        return m_checkpoints.at(static_cast<std::size_t>(position / kKeptBlock));
    }

private:
    std::int64_t m_count = 0;
    std::vector<std::int64_t> m_head;
    std::vector<std::int64_t> m_tail; // position p at p % kKeptBlock
    std::vector<std::int64_t> m_checkpoints;
};

// What ends a connection's statement: a stop of the run, a cancelled part,
// or a budget of work running out. The engine asks every few thousand
// instructions, so a part stops within microseconds, also when the flag was
// raised before its statement started.
struct CancelFlags {
    const std::atomic<bool>* run = nullptr;
    const std::atomic<bool>* part = nullptr;
    // While not negative: the engine's checks left before the budget is out.
    int budget = -1;
    bool overBudget = false;

    bool raised() const noexcept {
        return run->load(std::memory_order_relaxed) ||
               (part && part->load(std::memory_order_relaxed));
    }
    // Called by the engine: true ends the statement.
    bool check() noexcept;
};

// The engine's instructions between two checks.
inline constexpr int kInstructionsBetweenChecks = 4000;
// Opens the directory as the single statement's connection is (default
// mode, the pragma, the fast like() where the plan allows), without the
// engine's per-connection mutex: each is used by one thread only. With
// `holdVersion`, a read transaction is begun and its shared lock taken: no
// writer commits until the connection closes. Throws SqlError.
sqlite::Database openDirectory(const std::string& name, bool holdVersion, CancelFlags& flags);

// The page's place in the match sequence.
struct Window {
    std::int64_t begin; // the first position of the page
    std::int64_t end;   // one past its last
};
Window windowOf(std::int32_t lm);

// A part's state, shared between its thread and the run.
struct PartScan {
    RowidRange range{};
    // Written by the part's thread; read by the run once `done` is set.
    PartMatches matches;
    bool failed = false;
    // The count so far, published now and then so that later parts know
    // when they can no longer reach the page.
    alignas(64) std::atomic<std::int64_t> published{0};
    std::atomic<bool> done{false};
    // Set by the run when the part can no longer change the page.
    std::atomic<bool> cancelled{false};
};

// What the parts and the run tell each other: a stop request, a part done.
struct RunSignals {
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable changed;

    void notify();
};

struct Run {
    Run(const std::string& databaseName, const PageParameters& parameters,
        const std::vector<RowidRange>& ranges, RunSignals& signals, RunProgress& progress);

    const std::string& databaseName;
    const PageParameters& parameters;
    const Window window;
    std::vector<PartScan> parts;
    RunSignals& signals;
    RunProgress& progress;
    // The rowid span of the parts done, under signals.mutex, against the whole.
    double spanDone = 0;
    double spanTotal = 0;
};

// How often a part publishes its count and looks at the earlier parts'.
inline constexpr std::int64_t kPublishEvery = 256;

// The matches the parts before `part` have published: at least that many
// come before the part's first.
std::int64_t matchesBefore(const Run& run, std::size_t part);

// The body of part `part`'s thread: scans its range until its end, until its
// matches can no longer reach the page, or until cancelled; then sets done.
void runPart(Run& run, std::size_t part) noexcept;

} // namespace kalivor::search
