#include "platform/viewer_handoff.h"

namespace kalivor::platform {

ViewerHandoff handOffToViewer(std::string_view bytes, TextViewer& viewer, RemovalTimes times) {
    ViewerHandoff handoff(ExportFile::write(bytes), times);
    viewer.show(handoff.file().path()); // a throw removes the file with the hand-off
    return handoff;
}

} // namespace kalivor::platform
