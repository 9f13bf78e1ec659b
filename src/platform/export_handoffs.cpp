#include "platform/export_handoffs.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "diagnostics/log.h"
#include "platform/detached_watch.h"
#include "platform/io_error.h"
#include "platform/unique_fd.h"
#include "platform/viewer_handoff.h"

namespace kalivor::platform {
namespace {

// Throws the system's reason ("Too many open files") unless `count` more
// descriptors can be opened now; they are closed again at once.
void requireFreeDescriptors(int count) {
    std::vector<UniqueFd> held;
    held.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) {
            throw inOutError(errno);
        }
        held.push_back(std::move(fd));
    }
}

} // namespace

ExportHandoffs::ExportHandoffs(TextViewer& viewer, RemovalTimes times, std::string helper)
    : m_viewer(viewer), m_times(times), m_helper(std::move(helper)) {}

void ExportHandoffs::show(std::string_view bytes) {
    requireFreeDescriptors(kDescriptorsNeeded);
    // The watch is set before the viewer starts, so the helper, started the
    // moment after, sees every open; a viewer that cannot start has its file
    // removed here at once, before any helper exists.
    ViewerHandoff handoff = handOffToViewer(bytes, m_viewer, m_times);
    const ViewerHandoff* handoffs[] = {&handoff};
    if (startWatchHelper(handoffs, m_helper, m_times)) {
        handoff.abandon();
    } else {
        diagnostics::log(diagnostics::Topic::Export, diagnostics::Level::Debug,
                         "no watch helper took " + handoff.file().path() + " (helper \"" +
                             m_helper + "\"): kept until the window ends");
        m_kept.push_back(std::move(handoff).takeFile());
    }
}

} // namespace kalivor::platform
