#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace kalivor::search {

// A thread of the program's own (the worker, the split's parts) with a
// stack of kStackBytes instead of the system's default (8 MiB reserved per
// thread): under a tight address-space limit, the toolkit's threads still
// find room. Otherwise as std::jthread: stop on request, joined when
// destroyed; constructing it throws std::system_error with the system's
// reason when no thread can start.
class SmallStackThread {
public:
    // Every search of the tests (the worker, the split's parts, each
    // allocation failing in turn) still passes with 24 KiB; the rest is
    // margin. The sanitizers' frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr std::size_t kStackBytes = 4u << 20;
#else
    static constexpr std::size_t kStackBytes = 256u << 10;
#endif

    SmallStackThread() noexcept = default;
    explicit SmallStackThread(std::function<void(std::stop_token)> body);
    explicit SmallStackThread(std::function<void()> body)
        : SmallStackThread(std::function<void(std::stop_token)>(
              [body = std::move(body)](std::stop_token) { body(); })) {}
    ~SmallStackThread();
    SmallStackThread(SmallStackThread&& other) noexcept;
    SmallStackThread& operator=(SmallStackThread&& other) noexcept;
    SmallStackThread(const SmallStackThread&) = delete;
    SmallStackThread& operator=(const SmallStackThread&) = delete;

    bool joinable() const noexcept {
        return m_started;
    }
    void request_stop() noexcept {
        m_stop.request_stop();
    }
    void join() noexcept;

private:
    struct Start {
        std::function<void(std::stop_token)> body;
        std::stop_token stop;
    };
    static void* run(void* start) noexcept;

    std::stop_source m_stop;
    pthread_t m_thread{};
    bool m_started = false;
};

} // namespace kalivor::search
