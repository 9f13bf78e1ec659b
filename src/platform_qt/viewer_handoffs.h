#pragma once

#include "platform/removal_rule.h"
#include "platform/text_viewer.h"
#include "platform/watch_helper.h"

#include <QObject>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalivor::platform {

class PendingHandoff;

// The Saves whose files wait for the viewer, on the event loop: each file
// goes when its removal rule lets it (platform/removal_rule.h) or when this
// object is destroyed, whichever comes first. Nothing here blocks. When the
// application's event loop ends, the files still waiting are handed to the
// helper program, which keeps their watches under the same rules, so that a
// viewer that starts slowly or reads again still finds its file after the
// program has ended.
class ViewerHandoffs : public QObject {
    Q_OBJECT

public:
    // `viewer` must outlive this object. `helper` is the watch helper's path
    // ("": none, the files then go at the end).
    explicit ViewerHandoffs(TextViewer& viewer, RemovalTimes times = {},
                            std::string helper = watchHelper(), QObject* parent = nullptr);
    ~ViewerHandoffs() override;

    // Writes `bytes` as export.txt in a new private directory and shows it.
    // Throws kalivor::InOutError when the file cannot be written and the
    // viewer's kalivor::Error when it cannot start; no file is left then.
    void show(std::string_view bytes);

    std::size_t pendingCount() const { return m_pending.size(); }

    // The files still waiting go to the helper, which keeps watching; if it
    // cannot be started they are removed now.
    void keepWatchingDetached();

Q_SIGNALS:
    // A file has been removed after its hand-off.
    void handoffFinished();

private:
    void update(PendingHandoff* handoff);
    void finish(PendingHandoff* handoff);

    TextViewer& m_viewer;
    RemovalTimes m_times;
    std::string m_helper;
    std::vector<PendingHandoff*> m_pending; // children of this object
};

} // namespace kalivor::platform
