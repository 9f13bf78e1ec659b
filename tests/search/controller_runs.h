#pragma once

#include "search/run/search_controller.h"
#include "search/run/task_queue.h"

#include <chrono>
#include <exception>
#include <stdexcept>

namespace kalivor::search::runs {

// The test's thread stands in for the interface thread: finished pages come
// back here and are applied when the test waits for them.
inline TaskQueue& ownerQueue() {
    static TaskQueue queue;
    return queue;
}

inline PageWorker::Post post() {
    return ownerQueue().poster();
}

// Applies the outcome of the run going, once it is there; the error the
// controller tells of (runFailed) leaves here.
inline void finishRun(SearchController& controller) {
    // Removed however the wait ends.
    struct FailureWatch final : SearchObserver {
        explicit FailureWatch(SearchController& watched) : controller(watched) {
            controller.addObserver(*this);
        }
        ~FailureWatch() override { controller.removeObserver(*this); }
        FailureWatch(const FailureWatch&) = delete;
        FailureWatch& operator=(const FailureWatch&) = delete;
        void runFailed(const std::exception_ptr& failure) override { error = failure; }
        SearchController& controller;
        std::exception_ptr error;
    } watch(controller);
    if (!ownerQueue().runUntil([&] { return !controller.running(); }, std::chrono::seconds(30))) {
        throw std::runtime_error("the run did not end");
    }
    if (watch.error) {
        std::rethrow_exception(watch.error);
    }
}

inline void pressEnter(SearchController& controller) {
    controller.search();
    finishRun(controller);
}
inline void pressBack(SearchController& controller) {
    controller.back();
    finishRun(controller);
}
inline void pressNext(SearchController& controller) {
    controller.next();
    finishRun(controller);
}

} // namespace kalivor::search::runs
