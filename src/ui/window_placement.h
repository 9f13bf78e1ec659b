#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>

namespace kalivor::ui {

// Where a window of `size` goes in a screen's `available` area: centred on
// each axis where it fits, at the area's left or top edge where it does not,
// so that its top-left corner and its menu bar are always on the screen.
QPoint windowPlacement(QSize size, const QRect& available);

// The window's first size: its design size, cut to the screen's available
// area where the screen is smaller (a large scale factor, a small screen).
QSize firstWindowSize(QSize design, const QRect& available);

using ColumnWidths = std::array<int, 3>;

// The columns' widths in a client area `clientWidth` wide. `own` are the
// widths the columns have by design or as the user last set them; hidden
// columns keep theirs. Where the auto-sized columns' own widths fit in what
// the others leave, they share it in proportion to them, at least
// kMinAutoSizedWidth each. Where they do not fit, the address column gives
// way first, down to kMinAddressWidth, then the name column, then the
// address again, each down to kMinAutoSizedWidth.
ColumnWidths fitColumnWidths(int clientWidth, const ColumnWidths& own,
                             const std::array<bool, 3>& shown);

} // namespace kalivor::ui
