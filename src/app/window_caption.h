#pragma once

class QWidget;

namespace kalivor::app {

// Gives the window manager an empty caption for the top-level `window`,
// which gets its native window here if it has none yet. Qt itself never
// hands over an empty caption: it puts the application's name in its place
// (".Phone" for an executable of that name, whose title is empty). Done on
// X11; elsewhere Qt's caption stays.
void showEmptyCaption(QWidget& window);

} // namespace kalivor::app
