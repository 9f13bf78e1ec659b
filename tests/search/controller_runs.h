#pragma once

#include "search/run/search_controller.h"
#include "search/run/task_queue.h"

#include <chrono>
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

// Applies the outcome of the run going, once it is there; its error leaves here.
inline void finishRun(const SearchController& controller) {
    if (!ownerQueue().runUntil([&] { return !controller.running(); }, std::chrono::seconds(30))) {
        throw std::runtime_error("the run did not end");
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
