#include "app/end_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kalivor::app {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's end that the handler writes to; -1 while no EndSignals lives.
volatile sig_atomic_t requestPipe = -1;

extern "C" void noteEndRequest(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request: this one may be lost.
    [[maybe_unused]] const ssize_t written = ::write(requestPipe, &byte, 1);
    errno = saved;
}

// A signal ignored when the program started (nohup, a background job of a
// shell without job control) stays ignored, as whoever started it asked.
bool ignoredFromTheStart(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

EndSignals::EndSignals(std::function<void()> end, QObject* parent)
    : QObject(parent), m_end(std::move(end)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // out of descriptors: the signals keep their default action
    }
    m_read = fds[0];
    m_write = fds[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndSignals::takeRequests);
    requestPipe = m_write;
    for (const int signal : kEndingSignals) {
        if (!ignoredFromTheStart(signal)) {
            setHandler(signal, &noteEndRequest);
            m_caught.push_back(signal);
        }
    }
}

EndSignals::~EndSignals() {
    for (const int signal : m_caught) {
        setHandler(signal, SIG_DFL);
    }
    requestPipe = -1;
    m_notifier.reset();
    if (m_read >= 0) {
        ::close(m_read);
        ::close(m_write);
    }
}

void EndSignals::takeRequests() {
    char bytes[64];
    bool requested = false;
    while (::read(m_read, bytes, sizeof bytes) > 0) {
        requested = true;
    }
    if (requested) {
        m_end();
    }
}

} // namespace kalivor::app
