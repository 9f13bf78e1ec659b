// The worker on its own, with fetches that need no database: one run at a
// time, a stop that interrupts and waits, and outcomes handed back to the
// owner's thread only while they are still wanted.
#include "search/run/page_worker.h"
#include "search/run/task_queue.h"

#include "errors/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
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
PageWorker::UntoldFetch untilStopped(std::atomic<bool>* started = nullptr) {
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

// ---- Progress: through the same hand-over, as seldom as the interval allows.

// The shares a run's reports brought to the owner's thread, in order.
struct Reports {
    std::vector<double> shares;
    PageWorker::Progressed receiver() {
        return [this](double share) { shares.push_back(share); };
    }
};

// Counts what is posted and passes it on to the owner's queue.
struct CountingPost {
    CountedQueue& queue;
    std::atomic<int> posts = 0;
    PageWorker::Post poster() {
        return [this, post = queue.poster()](PageWorker::Task task) {
            ++posts;
            post(std::move(task));
        };
    }
};

TEST_F(PageWorkerTest, ProgressArrivesOnTheOwnersThreadBeforeTheOutcome) {
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<std::string> events;
    m_worker.start(
        [](std::stop_token, RunProgress& progress) {
            progress.counted(0.25);
            return pageOf(u"FOUND");
        },
        [&](PageOutcome&) { events.push_back("done"); },
        [&](double share) {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            events.push_back("progress " + std::to_string(share));
        });
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(events, (std::vector<std::string>{"progress 0.250000", "done"}));
}

// The owner is busy while the run reports many times: one report waits for
// it, and it brings the latest share, not the first.
TEST_F(PageWorkerTest, AReportWaitingForTheOwnerBringsTheLatestShare) {
    CountingPost counting{m_queue};
    PageWorker worker(counting.poster());
    Reports reports;
    std::atomic<bool> fetched = false;
    bool done = false;
    worker.start(
        [&fetched](std::stop_token, RunProgress& progress) {
            for (int step = 1; step <= 1000; ++step) {
                progress.counted(step / 1000.0);
            }
            fetched = true;
            return pageOf(u"FOUND");
        },
        [&](PageOutcome&) { done = true; }, reports.receiver());
    while (!fetched) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(m_queue.runUntil([&] { return done; }, 10s));
    EXPECT_EQ(reports.shares, std::vector<double>{1.0});
    EXPECT_EQ(counting.posts, 2) << "one report and the outcome";
}

// The owner keeps up while a run reports every millisecond: the reports
// still come at most one an interval, and their shares rise.
TEST_F(PageWorkerTest, ReportsArePostedAtMostOnceAnInterval) {
    CountingPost counting{m_queue};
    PageWorker worker(counting.poster());
    Reports reports;
    std::atomic<int> applied = 0;
    std::chrono::steady_clock::duration reporting{};
    bool done = false;
    worker.start(
        [&](std::stop_token stop, RunProgress& progress) {
            const auto first = std::chrono::steady_clock::now();
            double share = 0;
            // Until the owner has seen a few reports; bounded, should it never.
            while (applied < 4 && share < 1 && !stop.stop_requested()) {
                share = std::min(1.0, share + 0.0001);
                progress.counted(share);
                std::this_thread::sleep_for(1ms);
            }
            reporting = std::chrono::steady_clock::now() - first;
            return pageOf(u"FOUND");
        },
        [&](PageOutcome&) { done = true; },
        [&](double share) {
            reports.shares.push_back(share);
            ++applied;
        });
    ASSERT_TRUE(m_queue.runUntil([&] { return done; }, 30s));
    ASSERT_GE(reports.shares.size(), 4u);
    const int reportsPosted = counting.posts - 1; // the last post is the outcome
    EXPECT_LE(reportsPosted, reporting / PageWorker::kProgressInterval + 1)
        << "over " << std::chrono::duration<double>(reporting).count() << " s";
    EXPECT_TRUE(std::is_sorted(reports.shares.begin(), reports.shares.end()));
    EXPECT_LT(reports.shares.front(), reports.shares.back());
}

// A report posted by a run that is no longer the one going is never applied,
// whichever way the run was superseded, and a later run's reports arrive.
TEST(PageWorkerProgress, AReportOfASupersededRunIsDropped) {
    enum class Then { Start, Stop, Destroy };
    const struct {
        const char* sentence;
        Then then;
    } cases[] = {
        {"a new start supersedes the run that reported", Then::Start},
        {"a stop drops the report of the run it stopped", Then::Stop},
        {"a report outliving its worker does nothing", Then::Destroy},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.sentence);
        TaskQueue queue;
        auto worker = std::make_unique<PageWorker>(queue.poster());
        Reports first;
        std::atomic<bool> reported = false;
        worker->start(
            [&reported](std::stop_token stop, RunProgress& progress) {
                progress.counted(0.5); // posted when counted() returns
                reported = true;
                return untilStopped()(std::move(stop));
            },
            [](PageOutcome&) { ADD_FAILURE() << "a stopped run was applied"; }, first.receiver());
        while (!reported) {
            std::this_thread::sleep_for(1ms);
        }
        Reports second;
        if (test.then == Then::Start) {
            worker->start(
                [](std::stop_token, RunProgress& progress) {
                    progress.counted(0.25);
                    return pageOf(u"SECOND");
                },
                [](PageOutcome&) {}, second.receiver());
        } else if (test.then == Then::Stop) {
            worker->stop();
        } else {
            worker.reset();
        }
        queue.runUntil([&] { return !worker || !worker->running(); }, 10s);
        queue.runUntil([] { return false; }, 50ms);
        EXPECT_EQ(first.shares, std::vector<double>{});
        if (test.then == Then::Start) {
            EXPECT_EQ(second.shares, std::vector<double>{0.25});
        }
    }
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

namespace kalivor::search {
namespace {

// The owner's side of a hand-over that finds no memory its first `refused`
// times, as a post does when an allocation fails.
class RefusingQueue {
public:
    explicit RefusingQueue(int refused) : m_refused(refused) {}
    PageWorker::Post poster() {
        return [this](PageWorker::Task task) {
            ++m_tries;
            if (m_tries <= m_refused) {
                throw std::bad_alloc();
            }
            m_queue.post(std::move(task));
        };
    }
    bool runUntil(const std::function<bool()>& done) { return m_queue.runUntil(done, 10s); }
    int tries() const { return m_tries; }

private:
    TaskQueue m_queue;
    const int m_refused;
    std::atomic<int> m_tries = 0;
};

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The run's end is never lost: the page is let go for the post's own lack of
// memory, and the post is tried again until it goes; the window words it.
TEST(PageWorkerHandOver, APostThatFindsNoMemoryIsTriedAgainWithItsLackOfMemory) {
    RefusingQueue queue(3);
    PageWorker worker(queue.poster());
    std::string message;
    std::size_t rows = 99;
    worker.start([](std::stop_token) { return pageOf(u"FOUND"); },
                 [&](PageOutcome& outcome) {
                     message = messageOf(outcome.error);
                     rows = outcome.page.rows.size();
                 });
    ASSERT_TRUE(queue.runUntil([&] { return !worker.running(); })) << "the outcome arrived";
    EXPECT_EQ(queue.tries(), 4);
    EXPECT_EQ(message, std::bad_alloc().what());
    EXPECT_EQ(rows, 0u);
}

TEST(PageWorkerHandOver, AStopEndsTheTriesAtOnce) {
    RefusingQueue queue(1'000'000);
    PageWorker worker(queue.poster());
    worker.start([](std::stop_token) { return pageOf(u"FOUND"); }, [](PageOutcome&) {});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (queue.tries() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(queue.tries(), 2) << "the post is tried again";
    const auto asked = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_FALSE(worker.running());
}

// An allocation that fails in the fetch is its outcome like any error; the
// window shows it in the engine's words (its own test).
TEST(PageWorkerHandOver, AnAllocationFailingInTheFetchIsItsOutcome) {
    TaskQueue queue;
    PageWorker worker(queue.poster());
    std::string message;
    worker.start([](std::stop_token) -> results::LoadedPage { throw std::bad_alloc(); },
                 [&](PageOutcome& outcome) { message = messageOf(outcome.error); });
    ASSERT_TRUE(queue.runUntil([&] { return !worker.running(); }, 10s));
    EXPECT_EQ(message, std::bad_alloc().what());
}

} // namespace
} // namespace kalivor::search
