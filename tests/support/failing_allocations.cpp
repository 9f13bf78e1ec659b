/*
 * Counts memory requests and refuses the one whose number was chosen. SQLite's malloc and realloc,
 * wrapped during static initialisation because SQLite accepts a new allocator only before it
 * starts, and the program's operator new both ask refuseThisOne first. FailingAllocation has no
 * fields: its state is the atomics here, so one may be armed at a time.
 */
#include "support/failing_allocations.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace kalivor::fixtures {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_counted{0};
std::atomic<long> g_failAt{0};
std::atomic<bool> g_failed{false};
std::atomic<bool> g_everyThread{true};
thread_local bool t_chosen = false;

// Counts one allocation; true for the one that must fail.
bool refuseThisOne() noexcept {
    if (!g_armed.load(std::memory_order_relaxed) || !(t_chosen || g_everyThread.load())) {
        return false;
    }
    // fetch_add returns the count before this request, so for n = 3 the third one sees 2 + 1 = 3
    // and is refused; the fourth gets 4 and passes.
    if (g_counted.fetch_add(1) + 1 != g_failAt.load()) {
        return false;
    }
    g_failed = true;
    return true;
}

// ---- The engine's allocator, wrapped

sqlite3_mem_methods g_engine{};

void* engineMalloc(int size) {
    return refuseThisOne() ? nullptr : g_engine.xMalloc(size);
}

void* engineRealloc(void* memory, int size) {
    return refuseThisOne() ? nullptr : g_engine.xRealloc(memory, size);
}

bool wrapEngineAllocator() noexcept {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_engine) != SQLITE_OK) {
        return false;
    }
    // Starts as a copy, so freeing, sizing and start-up remain the engine's own.
    sqlite3_mem_methods wrapped = g_engine;
    wrapped.xMalloc = &engineMalloc;
    wrapped.xRealloc = &engineRealloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
}

// Before main: the engine starts at the first connection, later.
const bool g_engineWrapped = wrapEngineAllocator();

} // namespace

bool engineAllocationsCounted() noexcept {
    return g_engineWrapped;
}

void countOnThisThread() noexcept {
    t_chosen = true;
}

FailingAllocation::FailingAllocation(long n, CountedThreads threads) noexcept {
    g_everyThread = threads == CountedThreads::Every;
    g_counted = 0;
    g_failed = false;
    g_failAt = n;
    // Armed last: otherwise a request on another thread could be counted against the previous
    // run's numbers.
    g_armed = true;
}

FailingAllocation::~FailingAllocation() {
    disarm();
}

void FailingAllocation::disarm() noexcept {
    g_armed = false;
}

bool FailingAllocation::failed() const noexcept {
    return g_failed;
}

long FailingAllocation::counted() const noexcept {
    return g_counted;
}

} // namespace kalivor::fixtures

// ---- The program's allocations

void* operator new(std::size_t size) {
    if (kalivor::fixtures::refuseThisOne()) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    // Forwards without asking refuseThisOne itself, so an array counts once.
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return kalivor::fixtures::refuseThisOne() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
