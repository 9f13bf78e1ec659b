#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <array>
#include <initializer_list>
#include <utility>

class QWidget;

// The look of the main window: its colours, fonts and sizes in one place.
// Sizes are logical pixels; Qt's high-dpi scaling carries them to larger screens.
namespace kalivor::ui::style {

inline const QColor kCream{255, 251, 240};      // grid background, cells, input line
inline const QColor kMoneyGreen{192, 220, 192}; // headings and status bar
inline const QColor kSelection{255, 255, 0};    // background of the selected row
inline const QColor kNavy{0, 0, 128};           // selected text, phone column, status text
// Inactive criteria where the theme's grey is too light: 6.8:1 on cream,
// 4.7:1 on money green.
inline const QColor kReadableGrey{89, 89, 89};
// Text is readable at this contrast ratio or more (WCAG AA for normal text).
inline constexpr double kReadableContrast = 4.5;
// The sort mark where the theme has no colour dark enough: 4.9:1 on money
// green, 3.9:1 on a pressed heading.
inline const QColor kSortMarkGreen{72, 92, 72};
// A graphic that tells a state is seen at this ratio or more (WCAG 1.4.11).
inline constexpr double kGraphicContrast = 3.0;

inline constexpr int kGridWidth = 657;
inline constexpr int kGridHeight = 248;
inline constexpr int kStatusBarHeight = 25;
inline constexpr int kHeadingHeight = 30;
inline constexpr int kHeadingStrip = 3;     // the shaded strip along a heading's bottom
inline constexpr int kInputLineHeight = 27; // editor 20 + 6, and one grid line
inline constexpr int kRowHeight = 16;
inline constexpr std::array<int, 3> kColumnWidths{100, 305, 250};
inline constexpr std::array<bool, 3> kAutoSized{false, true, true};
inline constexpr int kMinAutoSizedWidth = 8;
// Where the window is too narrow, the address column gives way to this first:
// its heading still reads.
inline constexpr int kMinAddressWidth = 60;
inline constexpr int kTextFitMargin = 5; // a cell needs this much room beyond its text
// The slim progress bar at the status bar's right end.
inline constexpr int kProgressWidth = 120;
inline constexpr int kProgressHeight = 9;
inline constexpr int kProgressMargin = 6; // from the bar's right edge

// Chooses a close substitute for Tahoma where the desktop lacks it.
void substituteFonts();

QFont windowFont();                // menu commands
QFont gridFont();                  // heading captions and the input editor
QFont cellFont(int column);        // result cells: the phone column is bold
QFont inputCellFont();             // criteria shown in the input line
QColor cellTextColour(int column); // navy for the phone column, black otherwise
QFont statusFont();

QColor buttonFace(); // grid lines: the desktop's button-face colour
QColor greyText();   // the desktop's grey text: disabled menu commands
// Criteria while the input line is inactive: the desktop's grey text where
// it reads on the cells, the grid and the status bar, otherwise kReadableGrey.
QColor inactiveCriterionColour();

// The sorted heading's mark: the theme's dark shade, else its shadow, where
// it reaches kGraphicContrast on the heading's green and on a pressed heading,
// otherwise kSortMarkGreen.
QColor sortMarkColour();
QColor pressedHeadingColour();

// The contrast ratio of two colours by their relative luminance, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `themeGrey` when it reaches kReadableContrast against every background,
// otherwise kReadableGrey.
QColor readableGrey(const QColor& themeGrey, std::initializer_list<QColor> backgrounds);

QString menuBarStyleSheet();

// The status bar's progress bar: navy on cream in a frame of darker green,
// flat like the panel. Drawn by the style sheet, a run with no value shows a
// moving navy block, never a full bar that would look finished.
QString progressBarStyleSheet();

// Gives `widget` these colours for its roles, the same whether its window is
// active or not, so the look does not change when the window loses the focus.
using RoleColours = std::initializer_list<std::pair<QPalette::ColorRole, QColor>>;
void setColours(QWidget* widget, RoleColours colours);

} // namespace kalivor::ui::style
