#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>

class QApplication;
class QPainter;
class QStyle;

namespace quorvel {

// The text styles of the application, in logical pixels.
enum class TextStyle {
    LargeTitle,  // 26
    Title,       // 22
    Title2,      // 17
    Title3,      // 15
    Headline,    // 13 semibold
    Body,        // 13 (also "system font")
    Callout,     // 12
    Subheadline, // 11
    Footnote,    // 10
    Caption,     // 10
};

// Named colours; views ask for these and never write colour values themselves.
enum class ThemeColor {
    WindowBackground,  // #1E1E1E
    ControlBackground, // #2A2A2A (controls and fields)
    Primary,           // white at 0.88 (also "label colour")
    Secondary,         // white at 0.55
    Tertiary,          // white at 0.28
    Separator,         // white at 0.10
    Accent,            // #0A84FF (selection, focus rings, the file-drop outline)
    Red,               // #FF453A
    Orange,            // #FF9F0A
    Green,             // #32D74B
};

// The one dark look of the application: fonts, named colours, the Fusion palette and the two
// materials. GUI thread only.
class Theme {
public:
    // Sets the Fusion style, the dark palette and the application font, and makes sure the
    // symbol font is available. Call once, right after the QApplication exists.
    static void apply(QApplication& app);
    // A new style of the same kind as `like` (the theme's own, or a factory style of its name), for
    // widgets that draw through a proxy of their own: a proxy owns its base.
    static QStyle* newStyle(const QStyle* like);

    static QColor color(ThemeColor color);
    static QColor white(double opacity);
    static QColor black(double opacity);
    static QPalette palette();

    // The UI face at the style's size and weight; `weight` overrides the style's own weight.
    static QFont font(TextStyle style);
    static QFont font(TextStyle style, QFont::Weight weight);
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
    // Same size, from a face whose digits all have one width (times, rates, counts).
    static QFont monospacedDigitFont(TextStyle style, QFont::Weight weight = QFont::Normal);
    static int pixelSize(TextStyle style);

    static QString uiFamily();          // "Inter"
    static QString monospacedDigitFamily(); // "DejaVu Sans"

    // "regular material": a rounded rectangle of #2C2C2E at 0.86 with a 1 px border of white at 0.08.
    static void paintRegularMaterial(QPainter& painter, const QRectF& rect, qreal cornerRadius);
    // "ultra-thin material": black at 0.35.
    static void paintUltraThinMaterial(QPainter& painter, const QRectF& rect, qreal cornerRadius);
    // The regular material laid over the window background, for top-level windows that cannot
    // be translucent (popovers).
    static QColor regularMaterialOverWindow();
};

} // namespace quorvel
