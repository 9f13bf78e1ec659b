#include "diagnostics/log.h"

#include <mutex>
#include <utility>

namespace kalivor::diagnostics {
namespace {

// The program's one sink. Lines are rare (failures and fallbacks), so one
// lock serialises them and keeps a line whole.
struct SinkSlot {
    std::mutex mutex;
    LogSink sink;
};

SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

} // namespace

void log(Topic topic, Level level, std::string_view line) noexcept {
    SinkSlot& s = slot();
    const std::lock_guard lock(s.mutex);
    if (!s.sink) {
        return;
    }
    try {
        s.sink(topic, level, line);
    } catch (...) {
        // A line that cannot be written is lost; the work it tells of goes on.
    }
}

ScopedLogSink::ScopedLogSink(LogSink sink) {
    SinkSlot& s = slot();
    const std::lock_guard lock(s.mutex);
    m_previous = std::exchange(s.sink, std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
    SinkSlot& s = slot();
    const std::lock_guard lock(s.mutex);
    s.sink = std::move(m_previous);
}

} // namespace kalivor::diagnostics
