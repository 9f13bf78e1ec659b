#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kalivor::search {

// Tasks posted from any thread and run on the thread that calls runUntil:
// the hand-over to the owner's thread where no event loop does it (the
// command-line tools, the tests of the search without a window).
class TaskQueue {
public:
    using Task = std::function<void()>;

    void post(Task task) {
        {
            const std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_posted.notify_one();
    }

    // Runs the tasks as they arrive until `done` holds, at most `timeout`
    // long; returns whether it holds. A task's exception leaves through here.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            if (!m_posted.wait_until(lock, deadline, [this] { return !m_tasks.empty(); })) {
                return done();
            }
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

    std::function<void(Task)> poster() {
        return [this](Task task) { post(std::move(task)); };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Task> m_tasks;
};

} // namespace kalivor::search
