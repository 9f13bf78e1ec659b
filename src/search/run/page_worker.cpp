#include "search/run/page_worker.h"

namespace kalivor::search {

PageWorker::PageWorker(Post post) : m_post(std::move(post)) {}

PageWorker::~PageWorker() {
    stop();
}

void PageWorker::start(Fetch fetch, Done done) {
    stop();
    const std::uint64_t generation = ++m_state->generation;
    // Running only once the thread exists: one that cannot start throws
    // from here and leaves the worker idle.
    m_thread = std::jthread([post = m_post, state = std::weak_ptr<State>(m_state), generation,
                             fetch = std::move(fetch),
                             done = std::move(done)](std::stop_token stop) mutable {
        auto outcome = std::make_shared<PageOutcome>();
        try {
            outcome->page = fetch(stop);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        if (stop.stop_requested()) {
            return; // whoever stopped it no longer waits for it
        }
        // Everything of the outcome moves to the owner's thread and ends there.
        post([state, generation, outcome = std::move(outcome), done = std::move(done)] {
            deliver(state, generation, outcome, done);
        });
    });
    m_state->running = true;
}

void PageWorker::stop() noexcept {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    m_state->running = false;
}

void PageWorker::deliver(const std::weak_ptr<State>& state, std::uint64_t generation,
                         const std::shared_ptr<PageOutcome>& outcome, const Done& done) {
    const std::shared_ptr<State> current = state.lock();
    if (!current || !current->running || current->generation != generation) {
        return;
    }
    current->running = false;
    done(*outcome);
}

} // namespace kalivor::search
