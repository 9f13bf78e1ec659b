/*
 * Builds the fonts, colours and style sheets that the window's parts ask for. Theme colours are
 * read from the application's palette at the moment of the call, so a result kept by a caller does
 * not follow a later change of theme. Where a theme colour may be too faint, its contrast with the
 * backgrounds it is drawn on is measured, and a fixed colour takes its place if it falls short.
 * The functions return values and keep nothing, except substituteFonts, which changes Qt's font
 * table for the whole program.
 */
#include "ui/window_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kalivor::ui::style {
namespace {

const QString kTahoma = QStringLiteral("Tahoma");
const QString kArial = QStringLiteral("Arial");

// The size is set in pixels, not points, so the text keeps its height against the fixed row and
// heading heights whatever resolution the screen reports.
QFont pixelFont(const QString& family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

QString rgb(const QColor& colour) {
    return QStringLiteral("rgb(%1, %2, %3)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue());
}

// A vertical gradient whose lower half is a second gradient, as the menu's
// hover and pressed looks draw them.
QString mirrored(const QColor& top, const QColor& middle, const QColor& mirrorTo) {
    // The middle colour stands at both 0.5 and 0.501, so the upper half runs from top to middle
    // and the lower half from middle to mirrorTo.
    return QStringLiteral("qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 %1, stop: 0.5 %2, "
                          "stop: 0.501 %2, stop: 1 %3)")
        .arg(rgb(top), rgb(middle), rgb(mirrorTo));
}

// The sRGB channel's linear light, 0 to 1.
double linear(double channel) {
    // Near black the sRGB curve is a straight line; above the threshold it is a power curve. The
    // ends stay put: 0 gives 0 and 1 gives 1.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor& colour) {
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

} // namespace

// Needs the application object, since the font database cannot be read before it exists.
void substituteFonts() {
    // DejaVu Sans Condensed has Tahoma's proportions and its 13-pixel line at
    // 11 pixels; Arial is left to the font matcher, which knows Liberation Sans.
    if (!QFontDatabase::hasFamily(kTahoma)) {
        // The substitution works by family name, so the fonts above go on asking for Tahoma and
        // need no second case.
        QFont::insertSubstitution(kTahoma, QStringLiteral("DejaVu Sans Condensed"));
    }
}

QFont windowFont() {
    return pixelFont(kTahoma, 11);
}

QFont gridFont() {
    return pixelFont(kTahoma, 12);
}

QFont cellFont(int column) {
    QFont font = pixelFont(kTahoma, 11);
    font.setBold(column == 0);
    return font;
}

QFont inputCellFont() {
    return pixelFont(kTahoma, 11);
}

QColor cellTextColour(int column) {
    return column == 0 ? kNavy : QColor(Qt::black);
}

QFont statusFont() {
    QFont font = pixelFont(kArial, 12);
    font.setItalic(true);
    return font;
}

QColor buttonFace() {
    return QApplication::palette().color(QPalette::Button);
}

QColor greyText() {
    return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
}

QColor inactiveCriterionColour() {
    return readableGrey(greyText(), {kCream, kMoneyGreen});
}

QColor pressedHeadingColour() {
    // A factor of 112 divides the colour's HSV value by 1.12: the green's 220 falls to about 196,
    // with hue and saturation kept.
    return kMoneyGreen.darker(112);
}

QColor sortMarkColour() {
    const QPalette palette = QApplication::palette();
    // A candidate must pass on both the resting and the pressed green, so that the mark need not
    // change colour while the heading is held down. The dark shade is tried first.
    for (const QColor& theme : {palette.color(QPalette::Dark), palette.color(QPalette::Shadow)}) {
        if (contrastRatio(theme, kMoneyGreen) >= kGraphicContrast &&
            contrastRatio(theme, pressedHeadingColour()) >= kGraphicContrast) {
            return theme;
        }
    }
    return kSortMarkGreen;
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05
    // keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readableGrey(const QColor& themeGrey, std::initializer_list<QColor> backgrounds) {
    // One background that fails is enough to drop the theme's grey; an empty list keeps it.
    const bool reads = std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& back) {
        return contrastRatio(themeGrey, back) >= kReadableContrast;
    });
    return reads ? themeGrey : kReadableGrey;
}

QString menuBarStyleSheet() {
    const QString rest = QStringLiteral("qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 "
                                        "white, stop: 1 rgb(212, 219, 238))");
    const QString hover = mirrored(Qt::white, {211, 217, 231}, {239, 241, 249});
    const QString pressed = mirrored({182, 184, 187}, {201, 208, 225}, {213, 218, 233});
    const QString text = rgb(QApplication::palette().color(QPalette::ButtonText));
    // The resting item has a transparent border as wide as the coloured ones, so an item does not
    // shift when it is hovered or pressed. The disabled rule stands last because, among rules of
    // equal weight, the later one wins: a disabled item under the mouse stays plain.
    return QStringLiteral("QMenuBar { background: %1; border: none; padding: 0px; spacing: 0px; }"
                          "QMenuBar::item { background: %1; color: %2; padding: 2px 0px; "
                          "border: 1px solid transparent; }"
                          "QMenuBar::item:selected { background: %3; border-color: %4; }"
                          "QMenuBar::item:pressed { background: %5; border-color: %6; }"
                          "QMenuBar::item:disabled { background: %1; color: %7; "
                          "border-color: transparent; }")
        .arg(rest, text, hover, rgb({149, 154, 167}), pressed, rgb({75, 77, 83}), rgb(greyText()));
}

QString progressBarStyleSheet() {
    return QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 2px; "
                          "background: %2; }"
                          "QProgressBar::chunk { background: %3; }")
        .arg(rgb(kMoneyGreen.darker(140)), rgb(kCream), rgb(kNavy));
}

// Starts from the widget's present palette, so roles not listed keep their colours. The disabled
// group is left as it was, and the palette is set once, after the last colour.
void setColours(QWidget* widget, RoleColours colours) {
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto& [role, colour] : colours) {
            palette.setColor(group, role, colour);
        }
    }
    widget->setPalette(palette);
}

} // namespace kalivor::ui::style
