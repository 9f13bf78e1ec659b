#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace kalivor::ui {

// Where a window of `size` goes in a screen's `available` area: centred on
// each axis where it fits, at the area's left or top edge where it does not,
// so that its top-left corner and its menu bar are always on the screen.
QPoint windowPlacement(QSize size, const QRect& available);

} // namespace kalivor::ui
