#pragma once

#include "platform/export_file.h"
#include "platform/removal_rule.h"
#include "platform/text_viewer.h"
#include "platform/watch_helper.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalivor::platform {

// The Saves of one window. Each export is written, watched, shown, and
// handed at once to a watch helper of its own (kalivor-export-watch), which
// removes it once the viewer is done with it (platform/removal_rule.h),
// however the window ends, even killed. The window keeps no watch. An export
// that no helper took stays here and goes when this object is destroyed, at
// the window's end.
class ExportHandoffs {
public:
    // What one Save holds open at once, at most: the export while it is
    // written, its directory and watch, the pipe to the watch, and what the
    // desktop's library needs to start the viewer (its wakeup, its pipe to
    // the child), with a margin. That library ends the process when it meets
    // the limit halfway, so Save makes sure of them first.
    static constexpr int kDescriptorsNeeded = 8;

    // `viewer` must outlive this object. `helper` is the watch helper's path
    // ("": none).
    explicit ExportHandoffs(TextViewer& viewer, RemovalTimes times = {},
                            std::string helper = watchHelper());
    ExportHandoffs(const ExportHandoffs&) = delete;
    ExportHandoffs& operator=(const ExportHandoffs&) = delete;

    // Writes `bytes` as export.txt in a new private directory and shows it.
    // Throws kalivor::InOutError when the file cannot be written and the
    // viewer's kalivor::Error when it cannot start; the file is removed then.
    // Too few descriptors left: the InOutError "Too many open files", and
    // nothing is written.
    void show(std::string_view bytes);

    // The exports that no helper took, kept until this object goes.
    std::size_t keptCount() const { return m_kept.size(); }

private:
    TextViewer& m_viewer;
    RemovalTimes m_times;
    std::string m_helper;
    std::vector<ExportFile> m_kept;
};

} // namespace kalivor::platform
