#include "search/run/page_worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kalivor::search {
namespace {

using Clock = std::chrono::steady_clock;

// A run's progress on its way to the owner's thread. At most one report
// waits there at a time and it reads the latest share when it runs, so a
// busy owner gets one report, not a queue of stale ones; a report is posted
// at least kProgressInterval after the one before.
class PostedProgress final : public RunProgress {
public:
    // `apply` runs on the owner's thread with the latest share.
    PostedProgress(const PageWorker::Post& post, PageWorker::Progressed apply)
        : m_post(post), m_shared(std::make_shared<Shared>()) {
        m_shared->apply = std::move(apply);
    }

    void counted(double share) noexcept override {
        raiseTo(share);
        // Whoever turns `waiting` on alone looks at the time and posts.
        if (m_shared->waiting.exchange(true)) {
            return; // the report waiting will read this share
        }
        const Clock::rep now = Clock::now().time_since_epoch().count();
        if (now - m_lastPost.load(std::memory_order_relaxed) < kInterval) {
            m_shared->waiting.store(false);
            return;
        }
        m_lastPost.store(now, std::memory_order_relaxed);
        try {
            m_post([shared = m_shared] {
                shared->waiting.store(false);
                shared->apply(shared->latest.load());
            });
        } catch (...) {
            m_shared->waiting.store(false); // a report lost; the next may go
        }
    }

private:
    static constexpr Clock::rep kInterval =
        std::chrono::duration_cast<Clock::duration>(PageWorker::kProgressInterval).count();

    // Lives on in the tasks posted, which may run after the run has ended.
    struct Shared {
        PageWorker::Progressed apply; // set before the run starts, read only afterwards
        std::atomic<double> latest{0.0};
        std::atomic<bool> waiting{false}; // a report is posted and has not run yet
    };

    void raiseTo(double share) noexcept {
        double seen = m_shared->latest.load();
        while (share > seen && !m_shared->latest.compare_exchange_weak(seen, share)) {
        }
    }

    const PageWorker::Post& m_post;
    std::shared_ptr<Shared> m_shared;
    std::atomic<Clock::rep> m_lastPost{Clock::now().time_since_epoch().count() - kInterval};
};

// The pause before a hand-over that found no memory is tried again.
constexpr std::chrono::milliseconds kHandOverRetry{10};

// Waits `pause` or until the run is stopped; true when stopped.
bool stoppedWithin(const std::stop_token& stop, std::chrono::milliseconds pause) noexcept {
    try {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, stop, pause, [] { return false; }) || stop.stop_requested();
    } catch (...) {
        return stop.stop_requested();
    }
}

} // namespace

// Everything of the outcome moves to the owner's thread and ends there. The
// post allocates; when it finds no memory, the page is let go (which frees
// what it held) for the post's own failure (std::bad_alloc, which needs no
// memory to keep), and the post is tried again a little later, until it goes
// or the run is stopped: the owner always hears how the run ended, and words
// a lack of memory where it catches one.
void PageWorker::handOver(const Post& post, const std::shared_ptr<Delivery>& delivery,
                          const std::stop_token& stop) noexcept {
    while (!stop.stop_requested()) {
        try {
            post([delivery] { deliver(*delivery); });
            return;
        } catch (...) {
            delivery->outcome.page = {};
            delivery->outcome.error = std::current_exception();
        }
        if (stoppedWithin(stop, kHandOverRetry)) {
            return;
        }
    }
}

// No exception leaves the fetch's thread: the fetch's own, an allocation
// that failed among them, is its outcome.
void PageWorker::runFetch(const Fetch& fetch, const std::stop_token& stop, const Post& post,
                          Progressed apply, PageOutcome& outcome) noexcept {
    try {
        PostedProgress progress(post, std::move(apply));
        outcome.page = fetch(stop, progress);
    } catch (...) {
        outcome.error = std::current_exception();
    }
}

PageWorker::PageWorker(Post post) : m_post(std::move(post)) {}

PageWorker::~PageWorker() {
    stop();
}

void PageWorker::start(UntoldFetch fetch, Done done) {
    start([fetch = std::move(fetch)](std::stop_token stop,
                                     RunProgress&) { return fetch(std::move(stop)); },
          std::move(done));
}

void PageWorker::start(Fetch fetch, Done done, Progressed progressed, Task afterHandOver) {
    stop();
    const std::uint64_t generation = ++m_state->generation;
    const std::weak_ptr<State> state = m_state;
    // Progress goes where the outcome goes, and is dropped where it is.
    Progressed apply = [state, generation, progressed = std::move(progressed)](double share) {
        if (progressed && current(state, generation)) {
            progressed(share);
        }
    };
    // Made here, so that the fetch's thread needs no memory to report its end.
    auto delivery = std::make_shared<Delivery>(Delivery{state, generation, {}, std::move(done)});
    m_thread = SmallStackThread(std::function<void(std::stop_token)>(
        [post = m_post, delivery, fetch = std::move(fetch), apply = std::move(apply),
         after = std::move(afterHandOver)](std::stop_token stop) mutable noexcept {
            runFetch(fetch, stop, post, std::move(apply), delivery->outcome);
            // Once stopped, whoever stopped it no longer waits for it.
            handOver(post, delivery, stop);
            try {
                if (after) {
                    after();
                }
            } catch (...) {
                // The bookkeeping after a page changes no page: it is let go.
            }
        }));
    // Running only once the thread exists: one that cannot start throws
    // from here and leaves the worker idle.
    m_state->running = true;
}

void PageWorker::stop() noexcept {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    m_state->running = false;
}

std::shared_ptr<PageWorker::State> PageWorker::current(const std::weak_ptr<State>& state,
                                                       std::uint64_t generation) {
    std::shared_ptr<State> alive = state.lock();
    if (alive && alive->running && alive->generation == generation) {
        return alive;
    }
    return nullptr;
}

// The outcome is taken out at once, so that it ends here on the owner's
// thread, whichever thread lets the delivery go last.
void PageWorker::deliver(Delivery& delivery) {
    PageOutcome outcome = std::move(delivery.outcome);
    const Done done = std::move(delivery.done);
    const std::shared_ptr<State> going = current(delivery.state, delivery.generation);
    if (!going) {
        return;
    }
    going->running = false;
    done(outcome);
}

} // namespace kalivor::search
