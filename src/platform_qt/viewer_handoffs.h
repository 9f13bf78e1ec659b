#pragma once

#include "platform/text_viewer.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

namespace kalivor::platform {

class PendingHandoff;

// The Saves whose files wait for the viewer to read them, on the event loop:
// each file goes once read, after the time bound, or when this object is
// destroyed, whichever comes first. Nothing here blocks. When the
// application's event loop ends, the files still waiting are handed to a
// detached process that keeps their watches and bounds, so that a viewer
// that starts slowly still finds its file after the program has ended.
class ViewerHandoffs : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kReadBound = std::chrono::seconds(60);

    // `viewer` must outlive this object.
    explicit ViewerHandoffs(TextViewer& viewer, std::chrono::milliseconds bound = kReadBound,
                            QObject* parent = nullptr);
    ~ViewerHandoffs() override;

    // Writes `bytes` as export.txt in a new private directory and shows it.
    // Throws kalivor::InOutError when the file cannot be written and the
    // viewer's kalivor::Error when it cannot start; no file is left then.
    void show(std::string_view bytes);

    std::size_t pendingCount() const { return m_pending.size(); }

    // The files still waiting go to a detached process that keeps watching;
    // if none can be started they are removed now.
    void keepWatchingDetached();

Q_SIGNALS:
    // A file has been removed after its hand-off.
    void handoffFinished();

private:
    void finish(PendingHandoff* handoff);

    TextViewer& m_viewer;
    std::chrono::milliseconds m_bound;
    std::vector<PendingHandoff*> m_pending; // children of this object
};

} // namespace kalivor::platform
