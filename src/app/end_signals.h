#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace kalivor::app {

// SIGTERM (a logout, kill), SIGHUP (the terminal closed) and SIGINT (Ctrl+C
// in it) end the program the way Exit does. The handler only writes a byte
// to a pipe; the event loop reads it and calls `end` on its own thread, so
// no Qt call runs inside a handler. While this object lives; the signals'
// default actions come back after. A signal ignored at start stays ignored
// (nohup). One at a time in a process. Without a pipe (no descriptor left)
// the signals keep their default action.
class EndSignals : public QObject {
public:
    explicit EndSignals(std::function<void()> end, QObject* parent = nullptr);
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;
    ~EndSignals() override;

private:
    void takeRequests();

    std::function<void()> m_end;
    int m_read = -1;
    int m_write = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<int> m_caught;
};

} // namespace kalivor::app
