#include "platform_qt/viewer_handoffs.h"

#include "platform/detached_watch.h"
#include "platform/viewer_handoff.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace kalivor::platform {

// One hand-off with its notifier and its time bound. Releasing the hand-off
// removes the file at once; the Qt parts go later, outside their own signals.
class PendingHandoff : public QObject {
public:
    PendingHandoff(ViewerHandoff handoff, std::chrono::milliseconds bound, QObject* parent)
        : QObject(parent), m_handoff(std::move(handoff)),
          m_deadline(std::chrono::steady_clock::now() + bound) {
        m_timer.setSingleShot(true);
        m_timer.start(bound);
        if (m_handoff->fd() >= 0) {
            m_notifier.emplace(m_handoff->fd(), QSocketNotifier::Read);
        }
    }

    QTimer& timer() { return m_timer; }
    QSocketNotifier* notifier() { return m_notifier ? &*m_notifier : nullptr; }
    bool processPendingEvents() { return m_handoff && m_handoff->processPendingEvents(); }
    WaitingHandoff waiting() { return {&*m_handoff, m_deadline}; }

    // Removes the file, unless another process has taken it over.
    void release() {
        if (m_notifier) {
            m_notifier->setEnabled(false);
        }
        m_timer.stop();
        m_handoff.reset();
    }

private:
    std::optional<ViewerHandoff> m_handoff;
    std::chrono::steady_clock::time_point m_deadline;
    QTimer m_timer;
    std::optional<QSocketNotifier> m_notifier; // after the hand-off: its fd outlives it
};

ViewerHandoffs::ViewerHandoffs(TextViewer& viewer, std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent), m_viewer(viewer), m_bound(bound) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this,
                &ViewerHandoffs::keepWatchingDetached);
    }
}

ViewerHandoffs::~ViewerHandoffs() {
    for (PendingHandoff* handoff : m_pending) {
        handoff->release();
    }
}

void ViewerHandoffs::show(std::string_view bytes) {
    auto* pending = new PendingHandoff(handOffToViewer(bytes, m_viewer), m_bound, this);
    m_pending.push_back(pending);
    connect(&pending->timer(), &QTimer::timeout, this, [this, pending] { finish(pending); });
    if (QSocketNotifier* notifier = pending->notifier()) {
        connect(notifier, &QSocketNotifier::activated, this, [this, pending] {
            if (pending->processPendingEvents()) {
                finish(pending);
            }
        });
    }
    // The viewer may have read the file before the notifier was listening.
    if (pending->processPendingEvents()) {
        finish(pending);
    }
}

void ViewerHandoffs::keepWatchingDetached() {
    std::vector<WaitingHandoff> waiting;
    for (PendingHandoff* handoff : m_pending) {
        waiting.push_back(handoff->waiting());
    }
    // Handed over or not, the files are no longer this object's to watch:
    // released, each is removed unless the detached process has it now.
    platform::keepWatchingDetached(waiting);
    for (PendingHandoff* handoff : std::exchange(m_pending, {})) {
        handoff->release();
        handoff->deleteLater();
    }
}

void ViewerHandoffs::finish(PendingHandoff* handoff) {
    const auto found = std::find(m_pending.begin(), m_pending.end(), handoff);
    if (found == m_pending.end()) {
        return;
    }
    m_pending.erase(found);
    handoff->release();
    handoff->deleteLater();
    Q_EMIT handoffFinished();
}

} // namespace kalivor::platform
