// The worker on its own, with fetches that need no database: one run at a
// time, a stop that interrupts and waits, and outcomes handed back to the
// owner's thread only while they are still wanted.
#include "search/run/page_worker.h"
#include "search/run/task_queue.h"

#include "errors/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace kalivor::search {
namespace {

using namespace std::chrono_literals;

results::LoadedPage pageOf(std::u16string name) {
    results::LoadedPage page;
    page.rows.push_back({{u"1", std::move(name), u"A"}});
    return page;
}

// A fetch that only ends when it is asked to stop; `started` is set once it runs.
PageWorker::Fetch untilStopped(std::atomic<bool>* started = nullptr) {
    return [started](std::stop_token stop) -> results::LoadedPage {
        if (started != nullptr) {
            *started = true;
        }
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        throw SqlError("SQL Error: interrupted");
    };
}

// Waits on another thread's flag, at most `bound`.
bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!flag && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return flag;
}

// The owner's side of the hand-over: a task queue that counts what the
// worker posts and what has run, so that a test waits for the hand-over
// itself, never for time.
class CountedQueue {
public:
    PageWorker::Post poster() {
        return [this](PageWorker::Task task) {
            ++m_posted; // before the task can run, so that ran never passes posted
            m_queue.post([this, task = std::move(task)] {
                task();
                ++m_ran;
            });
        };
    }

    int posted() const { return m_posted; }

    // Blocks until `count` tasks have been posted, at most `bound`.
    bool waitForPosted(int count, std::chrono::milliseconds bound = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (m_posted < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return m_posted >= count;
    }

    // Runs tasks as they arrive until `done` holds, at most `bound`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
        return m_queue.runUntil(done, bound);
    }

    // Runs every task posted so far, including one whose post is under way.
    bool runPosted() {
        return runUntil([this] { return m_ran == m_posted; });
    }

private:
    TaskQueue m_queue;
    std::atomic<int> m_posted = 0;
    std::atomic<int> m_ran = 0;
};

// Starts a fetch that ends at once and waits until its outcome has been
// posted, not yet applied; each outcome applied counts in `delivered`.
void startAndLetFinish(PageWorker& worker, const CountedQueue& queue, int& delivered) {
    const int before = queue.posted();
    worker.start([](std::stop_token) { return pageOf(u"LATE"); },
                 [&delivered](PageOutcome&) { ++delivered; });
    ASSERT_TRUE(queue.waitForPosted(before + 1)) << "the finished fetch posted no outcome";
}

class PageWorkerTest : public ::testing::Test {
protected:
    bool waitIdle() {
        return m_queue.runUntil([this] { return !m_worker.running(); });
    }

    CountedQueue m_queue;
    PageWorker m_worker{m_queue.poster()};
};

TEST_F(PageWorkerTest, TheOutcomeArrivesOnTheOwnersThread) {
    const std::thread::id owner = std::this_thread::get_id();
    std::thread::id fetchedOn;
    std::thread::id deliveredOn;
    std::u16string delivered;
    m_worker.start(
        [&](std::stop_token) {
            fetchedOn = std::this_thread::get_id();
            return pageOf(u"FOUND");
        },
        [&](PageOutcome& outcome) {
            deliveredOn = std::this_thread::get_id();
            delivered = outcome.page.rows.at(0).cells[1];
        });
    EXPECT_TRUE(m_worker.running());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(delivered, u"FOUND");
    EXPECT_NE(fetchedOn, owner) << "the fetch runs off the owner's thread";
    EXPECT_EQ(deliveredOn, owner);
}

TEST_F(PageWorkerTest, AnErrorOfTheFetchTravelsAsTheOutcome) {
    std::string message;
    m_worker.start([](std::stop_token) -> results::LoadedPage { throw SqlError("SQL Error: x"); },
                   [&](PageOutcome& outcome) {
                       try {
                           std::rethrow_exception(outcome.error);
                       } catch (const Error& error) {
                           message = error.what();
                       }
                   });
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(message, "SQL Error: x");
}

TEST_F(PageWorkerTest, StopInterruptsTheFetchWaitsForItAndDropsItsOutcome) {
    int delivered = 0;
    std::atomic<bool> started = false;
    m_worker.start(untilStopped(&started), [&](PageOutcome&) { ++delivered; });
    ASSERT_TRUE(waitFor(started));
    m_worker.stop();
    EXPECT_FALSE(m_worker.running());
    EXPECT_EQ(m_queue.posted(), 0) << "a stopped fetch posts nothing";
    EXPECT_EQ(delivered, 0);

    // And the next run works.
    m_worker.start([](std::stop_token) { return pageOf(u"AGAIN"); },
                   [&](PageOutcome&) { delivered += 10; });
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(delivered, 10);
}

TEST_F(PageWorkerTest, AFinishedButUnappliedOutcomeIsDroppedByStop) {
    int delivered = 0;
    startAndLetFinish(m_worker, m_queue, delivered);
    m_worker.stop();
    ASSERT_TRUE(m_queue.runPosted());
    EXPECT_EQ(delivered, 0);
}

TEST_F(PageWorkerTest, ANewStartSupersedesTheRunGoing) {
    std::vector<std::u16string> delivered;
    m_worker.start(untilStopped(), [&](PageOutcome&) { delivered.push_back(u"FIRST"); });
    m_worker.start(
        [](std::stop_token) { return pageOf(u"SECOND"); },
        [&](PageOutcome& outcome) { delivered.push_back(outcome.page.rows.at(0).cells[1]); });
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(m_queue.runPosted());
    EXPECT_EQ(m_queue.posted(), 1) << "the superseded run posts nothing";
    EXPECT_EQ(delivered, std::vector<std::u16string>{u"SECOND"});
}

TEST(PageWorkerLifetime, DestroyingTheWorkerStopsItsRunAndLaterTasksDoNothing) {
    CountedQueue queue;
    int delivered = 0;
    {
        PageWorker worker(queue.poster());
        worker.start(untilStopped(), [&](PageOutcome&) { ++delivered; });
    }
    {
        PageWorker worker(queue.poster());
        startAndLetFinish(worker, queue, delivered);
    } // its outcome waits in the queue: running it must not reach the worker
    ASSERT_TRUE(queue.runPosted());
    EXPECT_EQ(queue.posted(), 1);
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace kalivor::search
