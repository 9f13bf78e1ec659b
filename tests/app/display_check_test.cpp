/*
 * Checks whether given platform settings would let Qt open a display, and how message handlers
 * nest during start-up. The table rows go through displayProblem, where an empty answer means a
 * window can open and a refusal must contain "no display". The guard test swaps Qt's process-wide
 * message handler for a recorder, so it has to put the earlier one back before it ends.
 */
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <ostream>
#include <string>
#include <vector>

namespace {

using kalivor::app::displayProblem;
using kalivor::app::DisplaySettings;
using kalivor::app::PlatformStartGuard;

std::vector<std::string> g_recorded;

void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_recorded.push_back(message.toStdString());
}

struct DisplayCase {
    const char* rule;
    // In the order the rows fill it: platform plugin list, DISPLAY, WAYLAND_DISPLAY, and whether a
    // -platform argument was given.
    DisplaySettings settings;
    bool opens;
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.rule;
}

class DisplayProblem : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayProblem, IsFoundBeforeQtWouldAbort) {
    const DisplayCase& c = GetParam();
    const std::string problem = displayProblem(c.settings);
    if (c.opens) {
        EXPECT_EQ(problem, "") << c.rule;
    } else {
        EXPECT_NE(problem.find("no display"), std::string::npos) << c.rule << ": " << problem;
    }
}

// A list needs one usable plugin: with DISPLAY at ":0", "wayland;xcb" opens through xcb, while
// "wayland" alone fails for want of WAYLAND_DISPLAY.
INSTANTIATE_TEST_SUITE_P(
    Settings, DisplayProblem,
    testing::Values(
        DisplayCase{"Nothing set: no display", {"", "", "", false}, false},
        DisplayCase{"An X display", {"", ":0", "", false}, true},
        DisplayCase{"A Wayland display", {"", "", "wayland-0", false}, true},
        DisplayCase{"Offscreen needs no display", {"offscreen", "", "", false}, true},
        DisplayCase{"xcb without DISPLAY", {"xcb", "", "wayland-0", false}, false},
        DisplayCase{"wayland without WAYLAND_DISPLAY", {"wayland", ":0", "", false}, false},
        DisplayCase{
            "A list opens when one of its plugins can", {"wayland;xcb", ":0", "", false}, true},
        DisplayCase{"A list of plugins none of which can", {"wayland;xcb", "", "", false}, false},
        DisplayCase{"xcb with options", {"xcb:nomitshm", ":1", "", false}, true},
        DisplayCase{"A -platform argument decides by itself", {"", "", "", true}, true}));

// Messages that are not fatal pass on to the handler that was there before,
// once each, however the guards nest; each guard puts back what it found.
TEST(PlatformStartGuard, NestedGuardsForwardToTheHandlerBeforeThem) {
    g_recorded.clear();
    const QtMessageHandler original = qInstallMessageHandler(recordingHandler);
    {
        PlatformStartGuard outer;
        qWarning("outer");
        {
            PlatformStartGuard inner;
            qWarning("inner");
        }
        qWarning("outer again");
    }
    qWarning("after");
    // Installing returns the handler it replaces, so this one call restores the original and shows
    // that the outer guard had put recordingHandler back.
    EXPECT_EQ(qInstallMessageHandler(original), recordingHandler);
    EXPECT_EQ(g_recorded, (std::vector<std::string>{"outer", "inner", "outer again", "after"}));
}

} // namespace
