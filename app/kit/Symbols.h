#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace quorvel {

// The symbol names the windows use ("play.fill", "lock", "gobackward.10" ...) drawn with the
// Material Icons font. GUI thread only.
class Symbols {
public:
    // The font family of the glyphs: "Material Icons".
    static QString family();
    // Registers the font file with Qt if fontconfig does not already offer the family.
    static bool ensureFontLoaded();

    // Whether the table has the name ("gobackward.N" / "goforward.N" for any N).
    static bool known(const QString& symbolName);
    // The Material Icons glyph name, e.g. "play_arrow"; "help_outline" for an unknown name.
    static QString materialName(const QString& symbolName);
    // The glyph as text in the symbol font; an unknown name draws a question mark glyph.
    static QString glyph(const QString& symbolName);
    // The symbol font at a pixel size.
    static QFont font(int pixelSize = 16);

    // Draws the symbol centred in `rect` at `pixelSize`, in `color`.
    static void paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color,
                      int pixelSize = 16);
    // A square pixmap (pixelSize x pixelSize logical pixels, at the given device pixel ratio).
    static QPixmap pixmap(const QString& symbolName, int pixelSize, const QColor& color, qreal devicePixelRatio = 1.0);
    // An icon for menus and actions, drawn in the palette's text colours (normal and disabled).
    static QIcon icon(const QString& symbolName, int pixelSize = 16);
};

} // namespace quorvel
