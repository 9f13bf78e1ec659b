#include "ui/window_placement.h"

namespace kalivor::ui {
namespace {

int axisPlacement(int length, int start, int available) {
    return length <= available ? start + (available - length) / 2 : start;
}

} // namespace

QPoint windowPlacement(QSize size, const QRect& available) {
    return {axisPlacement(size.width(), available.left(), available.width()),
            axisPlacement(size.height(), available.top(), available.height())};
}

} // namespace kalivor::ui
