// The worker on its own, with fetches that need no database: one run at a
// time, a stop that interrupts and waits, and outcomes handed back to the
// owner's thread only while they are still wanted.
#include "search/run/page_worker.h"
#include "search/run/task_queue.h"

#include "errors/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kalivor::search {
namespace {

using namespace std::chrono_literals;

results::LoadedPage pageOf(std::u16string name) {
    results::LoadedPage page;
    page.rows.push_back({{u"1", std::move(name), u"A"}});
    return page;
}

// A fetch that only ends when it is asked to stop.
results::LoadedPage untilStopped(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(1ms);
    }
    throw SqlError("SQL Error: interrupted");
}

// Starts a fetch that ends at once and waits until its outcome has been
// posted, not yet applied; each outcome applied counts in `delivered`.
void startAndLetFinish(PageWorker& worker, int& delivered) {
    std::atomic<bool> fetched = false;
    worker.start(
        [&fetched](std::stop_token) {
            fetched = true;
            return pageOf(u"LATE");
        },
        [&delivered](PageOutcome&) { ++delivered; });
    while (!fetched) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms); // posted by now
}

class PageWorkerTest : public ::testing::Test {
protected:
    bool waitIdle(std::chrono::milliseconds bound = 10s) {
        return m_queue.runUntil([this] { return !m_worker.running(); }, bound);
    }

    TaskQueue m_queue;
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
    m_worker.start(untilStopped, [&](PageOutcome&) { ++delivered; });
    std::this_thread::sleep_for(20ms);
    m_worker.stop();
    EXPECT_FALSE(m_worker.running());
    m_queue.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(delivered, 0);

    // And the next run works.
    m_worker.start([](std::stop_token) { return pageOf(u"AGAIN"); },
                   [&](PageOutcome&) { delivered += 10; });
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(delivered, 10);
}

TEST_F(PageWorkerTest, AFinishedButUnappliedOutcomeIsDroppedByStop) {
    int delivered = 0;
    startAndLetFinish(m_worker, delivered);
    m_worker.stop();
    m_queue.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(delivered, 0);
}

TEST_F(PageWorkerTest, ANewStartSupersedesTheRunGoing) {
    std::vector<std::u16string> delivered;
    m_worker.start(untilStopped, [&](PageOutcome&) { delivered.push_back(u"FIRST"); });
    m_worker.start(
        [](std::stop_token) { return pageOf(u"SECOND"); },
        [&](PageOutcome& outcome) { delivered.push_back(outcome.page.rows.at(0).cells[1]); });
    ASSERT_TRUE(waitIdle());
    m_queue.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(delivered, std::vector<std::u16string>{u"SECOND"});
}

TEST(PageWorkerLifetime, DestroyingTheWorkerStopsItsRunAndLaterTasksDoNothing) {
    TaskQueue queue;
    int delivered = 0;
    {
        PageWorker worker(queue.poster());
        worker.start(untilStopped, [&](PageOutcome&) { ++delivered; });
    }
    {
        PageWorker worker(queue.poster());
        startAndLetFinish(worker, delivered);
    } // its outcome may wait in the queue: running it must not reach the worker
    queue.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace kalivor::search
