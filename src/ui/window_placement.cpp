/*
 * Works out where the window goes on a screen, how large it first opens and how wide its three
 * columns are. The functions are plain geometry: they read their arguments and the constants of
 * window_style, keep no state and can be called in any order. Placement treats both axes alike
 * through one helper, while the column fit either stretches or shrinks the auto-sized columns.
 */
#include "ui/window_placement.h"

#include "ui/window_style.h"

#include <algorithm>
#include <cmath>

namespace kalivor::ui {
namespace {

// A length of 657 in 1920 pixels from 0 starts at (1920 - 657) / 2 = 631.
int axisPlacement(int length, int start, int available) {
    return length <= available ? start + (available - length) / 2 : start;
}

} // namespace

QPoint windowPlacement(QSize size, const QRect& available) {
    return {axisPlacement(size.width(), available.left(), available.width()),
            axisPlacement(size.height(), available.top(), available.height())};
}

QSize firstWindowSize(QSize design, const QRect& available) {
    return design.boundedTo(available.size());
}

ColumnWidths fitColumnWidths(int clientWidth, const ColumnWidths& own,
                             const std::array<bool, 3>& shown) {
    int others = 0;
    int autoSized = 0;
    for (size_t column = 0; column < own.size(); ++column) {
        if (shown[column]) {
            (style::kAutoSized[column] ? autoSized : others) += own[column];
        }
    }
    ColumnWidths widths = own;
    const int share = clientWidth - others;
    // With both auto-sized columns hidden there is nothing to stretch, and the division below
    // would be by zero.
    if (autoSized <= 0) {
        return widths;
    }
    // At 800 wide with the design widths, the share is 700 for an own sum of 555: 305 becomes 385
    // and 250 becomes 315.
    if (share >= autoSized) {
        for (size_t column = 0; column < own.size(); ++column) {
            if (style::kAutoSized[column] && shown[column]) {
                widths[column] = std::max(
                    style::kMinAutoSizedWidth,
                    static_cast<int>(std::lround(double(own[column]) * share / autoSized)));
            }
        }
        return widths;
    }
    // Each column in turn gives up what it can above its floor.
    constexpr size_t kName = 1;
    constexpr size_t kAddress = 2;
    const std::array<std::pair<size_t, int>, 3> givingWay{{{kAddress, style::kMinAddressWidth},
                                                           {kName, style::kMinAutoSizedWidth},
                                                           {kAddress, style::kMinAutoSizedWidth}}};
    // At 400 wide the share is 300 and the deficit 255: the address gives 190 and stops at 60,
    // then the name gives the last 65 and ends at 240.
    int deficit = autoSized - share;
    for (const auto& [column, floor] : givingWay) {
        if (!shown[column] || deficit <= 0) {
            continue;
        }
        // A column already under its floor gives 0 rather than growing. The check above keeps the
        // deficit positive, as clamp needs its lower bound not to exceed the upper.
        const int given = std::clamp(widths[column] - floor, 0, deficit);
        widths[column] -= given;
        deficit -= given;
    }
    return widths;
}

} // namespace kalivor::ui
