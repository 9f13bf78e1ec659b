/*
 * Runs a function on a POSIX thread with a stack size of its own choosing, handing it a stop
 * token. The function and token travel in a heap block that the new thread takes over and frees.
 * Destruction and move assignment request a stop and then join, so they wait until the function
 * returns.
 */
#include "search/thread/small_stack_thread.h"

#include <system_error>
#include <utility>

namespace kalivor::search {

SmallStackThread::SmallStackThread(std::function<void(std::stop_token)> body) {
    auto start = std::make_unique<Start>(Start{std::move(body), m_stop.get_token()});
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    }
    int error = ::pthread_attr_setstacksize(&attributes, kStackBytes);
    if (error == 0) {
        error = ::pthread_create(&m_thread, &attributes, &SmallStackThread::run, start.get());
    }
    ::pthread_attr_destroy(&attributes);
    // Errors of both calls above arrive here, once the attributes are destroyed; start still owns
    // the block, so throwing frees it.
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    start.release(); // the thread's own now
    m_started = true;
}

// An exception that leaves the body ends the program, since this is noexcept.
void* SmallStackThread::run(void* start) noexcept {
    const std::unique_ptr<Start> owned(static_cast<Start*>(start));
    owned->body(owned->stop);
    return nullptr;
}

SmallStackThread::~SmallStackThread() {
    if (m_started) {
        request_stop();
        join();
    }
}

// Clearing the other's flag leaves one object to join the thread.
SmallStackThread::SmallStackThread(SmallStackThread&& other) noexcept
    : m_stop(std::move(other.m_stop)), m_thread(other.m_thread),
      m_started(std::exchange(other.m_started, false)) {}

SmallStackThread& SmallStackThread::operator=(SmallStackThread&& other) noexcept {
    if (this != &other) {
        // The old thread must end before its handle is overwritten, or nothing could join it.
        if (m_started) {
            request_stop();
            join();
        }
        m_stop = std::move(other.m_stop);
        m_thread = other.m_thread;
        m_started = std::exchange(other.m_started, false);
    }
    return *this;
}

void SmallStackThread::join() noexcept {
    if (m_started) {
        ::pthread_join(m_thread, nullptr);
        m_started = false;
    }
}

} // namespace kalivor::search
