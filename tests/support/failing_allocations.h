#pragma once

// A test seam that fails one allocation, the n-th from the moment it is
// armed, as the engine's own testing does: for n = 1, 2, ... until a run
// completes without reaching it. It counts the engine's allocations (its
// allocator is wrapped before the engine starts) and the program's (the
// test binary's operator new), on every thread. Linking it replaces the
// global operator new of the test binary.
namespace kalivor::fixtures {

// Whether the engine's allocator is wrapped: the engine had not started
// before this binary's static initialisation.
bool engineAllocationsCounted() noexcept;

// Which threads' allocations are counted.
enum class CountedThreads {
    Every,
    // Only those that called countOnThisThread(): a sweep of one part of the
    // program, the same sequence on every run, whatever the other threads do.
    Chosen,
};

// Counts this thread's allocations from now on, for the rest of its life,
// while a FailingAllocation of CountedThreads::Chosen is armed.
void countOnThisThread() noexcept;

// Arms the seam for its lifetime: the n-th allocation from now fails, once.
class FailingAllocation {
public:
    explicit FailingAllocation(long n, CountedThreads threads = CountedThreads::Every) noexcept;
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Disarms early, so that a test's own checks allocate freely.
    void disarm() noexcept;
    // Whether the n-th allocation came and was refused.
    bool failed() const noexcept;
    // The allocations counted while armed.
    long counted() const noexcept;
};

} // namespace kalivor::fixtures
