#include "search/thread/small_stack_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

using kalivor::search::SmallStackThread;

namespace {

std::size_t ownStackSize() {
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &size);
        ::pthread_attr_destroy(&attributes);
    }
    return size;
}

} // namespace

TEST(SmallStackThread, RunsItsBodyOnTheSmallStackAndStopsOnRequest) {
    std::size_t stack = 0;
    std::atomic<bool> stopped = false;
    {
        SmallStackThread thread([&](std::stop_token stop) {
            stack = ownStackSize();
            while (!stop.stop_requested()) {
                std::this_thread::yield();
            }
            stopped = true;
        });
        EXPECT_TRUE(thread.joinable());
    } // stopped and joined here
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stack, SmallStackThread::kStackBytes);
}

TEST(SmallStackThread, MovedItIsJoinedOnceByItsLastOwner) {
    std::atomic<int> runs = 0;
    SmallStackThread first(std::function<void()>([&] { ++runs; }));
    SmallStackThread second = std::move(first);
    EXPECT_FALSE(first.joinable());
    EXPECT_TRUE(second.joinable());
    second.join();
    EXPECT_FALSE(second.joinable());
    EXPECT_EQ(runs, 1);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// This process's address space in use now, from the system's account.
std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            return std::stoul(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// 0 when a thread of the system's default stack cannot start under the
// limit set here and the program's own thread can.
int startUnderTightLimit() {
    const rlimit limit{addressSpaceInUse() + (2u << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        return 10;
    }
    try {
        std::thread defaultStack([] {});
        defaultStack.join();
        return 11; // the limit left room for a default stack after all
    } catch (const std::system_error&) {
    }
    std::atomic<bool> ran = false;
    SmallStackThread small(std::function<void()>([&] { ran = true; }));
    small.join();
    return ran ? 0 : 12;
}

} // namespace

// Under an address-space limit that leaves room for less than the system's
// default stack, the program's own thread still starts. (The sanitizers
// reserve far more address space than any such limit allows.)
TEST(SmallStackThreadDeathTest, StartsWhereADefaultStackFindsNoRoom) {
    EXPECT_EXIT(std::_Exit(startUnderTightLimit()), testing::ExitedWithCode(0), "");
}
#endif
