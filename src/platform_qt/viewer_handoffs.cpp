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

// One hand-off with its notifier and a timer set to its removal time.
// Releasing the hand-off removes the file at once; the Qt parts go later,
// outside their own signals.
class PendingHandoff : public QObject {
public:
    PendingHandoff(ViewerHandoff handoff, QObject* parent)
        : QObject(parent), m_handoff(std::move(handoff)) {
        m_timer.setSingleShot(true);
        if (m_handoff->fd() >= 0) {
            m_notifier.emplace(m_handoff->fd(), QSocketNotifier::Read);
        }
    }

    QTimer& timer() { return m_timer; }
    QSocketNotifier* notifier() { return m_notifier ? &*m_notifier : nullptr; }
    ViewerHandoff* handoff() { return m_handoff ? &*m_handoff : nullptr; }

    // Takes the pending events; true when the file may go now, else the
    // timer is set to the next removal time (none while the file is open).
    bool mayRemove() {
        if (!m_handoff) {
            return false;
        }
        const WatchClock::time_point now = WatchClock::now();
        if (m_handoff->mayRemove(now)) {
            return true;
        }
        if (const std::optional<WatchClock::time_point> time = m_handoff->removalTime()) {
            m_timer.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(*time - now),
                                   std::chrono::milliseconds(0)));
        } else {
            m_timer.stop();
        }
        return false;
    }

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
    QTimer m_timer;
    std::optional<QSocketNotifier> m_notifier; // after the hand-off: its fd outlives it
};

ViewerHandoffs::ViewerHandoffs(TextViewer& viewer, RemovalTimes times, std::string helper,
                               QObject* parent)
    : QObject(parent), m_viewer(viewer), m_times(times), m_helper(std::move(helper)) {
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
    auto* pending = new PendingHandoff(handOffToViewer(bytes, m_viewer, m_times), this);
    m_pending.push_back(pending);
    connect(&pending->timer(), &QTimer::timeout, this, [this, pending] { update(pending); });
    if (QSocketNotifier* notifier = pending->notifier()) {
        connect(notifier, &QSocketNotifier::activated, this, [this, pending] { update(pending); });
    }
    update(pending);
}

void ViewerHandoffs::update(PendingHandoff* handoff) {
    if (handoff->mayRemove()) {
        finish(handoff);
    }
}

void ViewerHandoffs::keepWatchingDetached() {
    std::vector<ViewerHandoff*> waiting;
    for (PendingHandoff* pending : m_pending) {
        if (pending->handoff() && !pending->mayRemove()) {
            waiting.push_back(pending->handoff());
        }
    }
    // Handed over or not, the files are no longer this object's to watch:
    // released, each is removed unless the helper has it now.
    platform::keepWatchingDetached(waiting, m_helper, m_times);
    for (PendingHandoff* pending : std::exchange(m_pending, {})) {
        pending->release();
        pending->deleteLater();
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
