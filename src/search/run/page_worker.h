#pragma once

#include "results/row_loader.h"
#include "search/directory/run_progress.h"
#include "search/thread/small_stack_thread.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace kalivor::search {

// What a finished fetch hands back: the page, or the error that ended it
// before any page existed.
struct PageOutcome {
    results::LoadedPage page;
    std::exception_ptr error;
};

// Runs one page fetch at a time on a thread of its own, stops it on request,
// and hands its outcome back to the thread that owns the worker.
//
// Thread contract: every member function is called on the owner's thread.
// The fetch runs on the worker's thread with the stop token of its run. Its
// outcome travels through `post`, which may be called from any thread and
// must run the task it is given on the owner's thread; `done` then runs
// there, unless a later start() or stop() came first: a superseded outcome is
// dropped, never applied. The fetch's progress travels the same way to
// `progressed`, under the same rule, and never after `done`. A post that
// throws (no memory for it) is tried again until it goes or the run is
// stopped, with what it threw (std::bad_alloc) in place of the page; a report
// of progress that cannot be posted is dropped.
class PageWorker {
public:
    using Task = std::function<void()>;
    using Post = std::function<void(Task)>;
    // The fetch tells the RunProgress how far it has got, from any thread of
    // its own, until it returns.
    using Fetch = std::function<results::LoadedPage(std::stop_token, RunProgress&)>;
    using UntoldFetch = std::function<results::LoadedPage(std::stop_token)>;
    using Done = std::function<void(PageOutcome&)>;
    // The share counted, from 0 to 1, on the owner's thread.
    using Progressed = std::function<void(double)>;

    // Progress reports are posted at least this far apart: enough for a bar
    // to move smoothly, too few to load the owner's thread.
    static constexpr std::chrono::milliseconds kProgressInterval{100};

    explicit PageWorker(Post post);
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;
    PageWorker(PageWorker&&) = delete;
    PageWorker& operator=(PageWorker&&) = delete;

    // Stops the run going, if any, then starts `fetch`. `afterHandOver`
    // runs on the worker's thread once the outcome is posted (or the run
    // stopped), off the page's path; what it throws is dropped.
    void start(Fetch fetch, Done done, Progressed progressed = {}, Task afterHandOver = {});
    // A fetch that tells nothing of its progress.
    void start(UntoldFetch fetch, Done done);
    // Requests the run to stop and waits for its thread to end; its outcome
    // and its progress still on their way are dropped. Nothing happens when
    // no run is going.
    void stop() noexcept;
    // From start() until `done` has been called or stop() returned.
    bool running() const noexcept { return m_state->running; }

private:
    // Owner's-thread state, reached by the posted tasks only while the
    // worker exists.
    struct State {
        std::uint64_t generation = 0;
        bool running = false;
    };

    // A run's outcome on its way to the owner's thread.
    struct Delivery {
        std::weak_ptr<State> state;
        std::uint64_t generation = 0;
        PageOutcome outcome;
        Done done;
    };

    // The state while the run of `generation` is still the one going, else null.
    static std::shared_ptr<State> current(const std::weak_ptr<State>& state,
                                          std::uint64_t generation);
    static void runFetch(const Fetch& fetch, const std::stop_token& stop, const Post& post,
                         Progressed apply, PageOutcome& outcome) noexcept;
    static void handOver(const Post& post, const std::shared_ptr<Delivery>& delivery,
                         const std::stop_token& stop) noexcept;
    static void deliver(Delivery& delivery);

    Post m_post;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    SmallStackThread m_thread; // last: joined before the rest is destroyed
};

} // namespace kalivor::search
