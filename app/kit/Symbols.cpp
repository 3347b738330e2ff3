/*
 * Turns symbol names into characters of the Material Icons font and draws them as text. Each query
 * goes through lookup(), which tries the fixed table first and the numbered seek names second;
 * materialName() and glyph() replace a miss with unknownGlyph, so drawing code gets a character
 * for every name. font() loads the font on first use, paint() draws with it, and pixmap() and
 * icon() build on paint(). The table and the load result are function-level statics, shared by all
 * callers while the process lives.
 */
#include "app/kit/Symbols.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>

namespace quorvel {

namespace {

// The code point is what gets drawn and the name is for reading back, so the two must stand for
// the same glyph. char16_t is enough because each code point here fits one UTF-16 unit.
struct Glyph {
    const char* material;
    char16_t codepoint;
};

// Symbol name -> Material Icons glyph (name and code point of the Material Icons font).
// A "nearest" comment marks a symbol that has no close glyph of its own.
const QHash<QString, Glyph>& table()
{
    // Built on the first call and only read after that. A name must match its key exactly, case
    // included.
    static const QHash<QString, Glyph> t = {
        // Transport and playback
        {"play.fill", {"play_arrow", 0xe037}},
        {"pause.fill", {"pause", 0xe034}},
        {"pause.circle", {"pause_circle", 0xe1a2}},
        {"backward.end.fill", {"skip_previous", 0xe045}},
        {"forward.end.fill", {"skip_next", 0xe044}},
        {"gobackward.5", {"replay_5", 0xe05b}},
        {"gobackward.10", {"replay_10", 0xe059}},
        {"gobackward.30", {"replay_30", 0xe05a}},
        {"goforward.5", {"forward_5", 0xe058}},
        {"goforward.10", {"forward_10", 0xe056}},
        {"goforward.30", {"forward_30", 0xe057}},
        {"speaker.wave.2", {"volume_up", 0xe050}},
        {"speaker.slash", {"volume_off", 0xe04f}},
        {"repeat", {"repeat", 0xe040}},
        {"arrow.counterclockwise", {"replay", 0xe042}},
        {"captions.bubble", {"subtitles", 0xe048}},
        {"pip.fill", {"picture_in_picture_alt", 0xe911}},
        {"pip.enter", {"picture_in_picture_alt", 0xe911}},
        {"pip.exit", {"picture_in_picture", 0xe8aa}}, // nearest: the plain frame
        {"arrow.up.left.and.arrow.down.right", {"open_in_full", 0xf1ce}},
        {"camera", {"photo_camera", 0xe412}},
        {"music.note", {"music_note", 0xe405}},
        {"play.rectangle", {"smart_display", 0xf06a}},
        {"film", {"movie", 0xe02c}},
        {"tv", {"tv", 0xe333}},
        {"dot.radiowaves.left.and.right", {"wifi_tethering", 0xe1e2}},
        {"waveform", {"graphic_eq", 0xe1b8}},
        // Lists, library, navigation
        {"list.bullet", {"format_list_bulleted", 0xe241}},
        {"square.grid.2x2", {"grid_view", 0xe9b0}},
        {"rectangle.stack", {"filter_none", 0xe3e0}}, // nearest: two stacked frames
        {"clock", {"schedule", 0xe8b5}},
        {"clock.arrow.circlepath", {"history", 0xe889}},
        {"chevron.left", {"chevron_left", 0xe5cb}},
        {"arrow.up", {"arrow_upward", 0xe5d8}},
        {"arrow.down", {"arrow_downward", 0xe5db}},
        {"arrow.up.arrow.down", {"swap_vert", 0xe8d5}},
        {"magnifyingglass", {"search", 0xe8b6}},
        {"ellipsis", {"more_horiz", 0xe5d3}},
        {"ellipsis.circle", {"more_horiz", 0xe5d3}}, // nearest: no circled form
        {"plus", {"add", 0xe145}},
        {"plus.circle", {"add_circle", 0xe147}},
        {"minus", {"remove", 0xe15b}},
        {"xmark", {"close", 0xe5cd}},
        {"xmark.circle.fill", {"cancel", 0xe5c9}},
        {"checkmark", {"check", 0xe5ca}},
        {"checkmark.circle.fill", {"check_circle", 0xe86c}},
        {"circle", {"radio_button_unchecked", 0xe836}},
        {"trash", {"delete", 0xe872}},
        {"tray", {"inbox", 0xe156}},
        {"folder", {"folder", 0xe2c7}},
        {"doc", {"description", 0xe873}},
        {"doc.on.doc", {"content_copy", 0xe14d}},
        {"arrow.down.doc", {"file_download", 0xe2c4}},
        {"square.and.arrow.down", {"save_alt", 0xe171}},
        {"arrow.down.circle", {"arrow_circle_down", 0xf181}},
        {"link", {"link", 0xe157}},
        {"network", {"public", 0xe80b}},
        {"magnet", {"attractions", 0xea52}}, // nearest: no magnet glyph
        // Private space
        {"lock", {"lock_outline", 0xe899}},
        {"lock.fill", {"lock", 0xe897}},
        {"lock.rectangle", {"enhanced_encryption", 0xe63f}}, // nearest
        {"lock.rectangle.stack", {"enhanced_encryption", 0xe63f}}, // nearest
        {"touchid", {"fingerprint", 0xe90d}},
        {"gearshape", {"settings", 0xe8b8}},
        // Alerts
        {"exclamationmark.circle", {"error_outline", 0xe001}},
        {"exclamationmark.circle.fill", {"error", 0xe000}},
        {"exclamationmark.triangle", {"warning", 0xe002}},
        // Group icons
        {"star", {"star_border", 0xe83a}},
        {"heart", {"favorite_border", 0xe87e}},
        {"book", {"menu_book", 0xea19}},
        {"graduationcap", {"school", 0xe80c}},
        {"gamecontroller", {"sports_esports", 0xea28}},
        {"airplane", {"flight", 0xe539}},
    };
    return t;
}

const Glyph unknownGlyph{"help_outline", 0xe8fd};

// "gobackward.N" / "goforward.N" for an interval without a numbered glyph.
std::optional<Glyph> seekGlyph(const QString& name)
{
    // At least one digit is required: "gobackward.15" gets the plain replay arrow, while
    // "gobackward" and "gobackward.x" do not match and count as unknown.
    static const QRegularExpression re(QStringLiteral("^go(backward|forward)\\.[0-9]+$"));
    if (!re.match(name).hasMatch())
        return std::nullopt;
    // nearest: the plain rewind / forward arrows carry no number
    return name.startsWith(QLatin1String("gobackward")) ? Glyph{"replay", 0xe042} : Glyph{"forward", 0xe154};
}

std::optional<Glyph> lookup(const QString& name)
{
    const auto& t = table();
    // The table comes first so that "gobackward.10" keeps its numbered glyph, replay_10;
    // seekGlyph() would match it too and give the plain arrow.
    if (auto it = t.constFind(name); it != t.constEnd())
        return *it;
    return seekGlyph(name);
}

} // namespace

QString Symbols::family() { return QStringLiteral("Material Icons"); }

bool Symbols::ensureFontLoaded()
{
    // The lambda runs once and its result is kept, a failure included, so a font installed later
    // is not noticed until the next start. QFontDatabase needs the application object, so the
    // first call must come after that exists.
    static bool loaded = [] {
        if (QFontDatabase::families().contains(family()))
            return true;
        const QString path =
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
        return QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0;
    }();
    return loaded;
}

bool Symbols::known(const QString& symbolName) { return lookup(symbolName).has_value(); }

QString Symbols::materialName(const QString& symbolName)
{
    return QString::fromLatin1(lookup(symbolName).value_or(unknownGlyph).material);
}

QString Symbols::glyph(const QString& symbolName)
{
    // For "play.fill" this is the single character U+E037, which shows as the icon only in the
    // font from font().
    return QString(QChar(lookup(symbolName).value_or(unknownGlyph).codepoint));
}

QFont Symbols::font(int pixelSize)
{
    // Loading has to come before the font is used for drawing, or Qt would resolve the family to a
    // substitute.
    ensureFontLoaded();
    QFont f(family());
    f.setPixelSize(pixelSize);
    // The glyphs are private-use code points, for which a fallback font could supply an unrelated
    // picture; this keeps Qt from looking in other fonts.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void Symbols::paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color,
                    int pixelSize)
{
    // save() and restore() give the caller back its own font, pen and render hints.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, glyph(symbolName));
    painter.restore();
}

QPixmap Symbols::pixmap(const QString& symbolName, int pixelSize, const QColor& color, qreal devicePixelRatio)
{
    QPixmap pm(QSize(pixelSize, pixelSize) * devicePixelRatio);
    // With the ratio set before the painter opens, drawing stays in logical pixels: size 16 at
    // ratio 2 makes a 32 x 32 pixmap that is still painted as a 16 x 16 square.
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined pixels, so it is cleared before the glyph goes on.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, pixelSize, pixelSize), symbolName, color, pixelSize);
    return pm;
}

QIcon Symbols::icon(const QString& symbolName, int pixelSize)
{
    // The colours are read now and baked into the pixmaps, so an icon made before a palette change
    // keeps the old ones.
    const QPalette pal = QGuiApplication::palette();
    QIcon icon;
    // Two densities let QIcon pick a sharp pixmap on both normal and double-density screens.
    for (qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(pixmap(symbolName, pixelSize, pal.color(QPalette::Active, QPalette::ButtonText), dpr),
                       QIcon::Normal);
        icon.addPixmap(pixmap(symbolName, pixelSize, pal.color(QPalette::Disabled, QPalette::ButtonText), dpr),
                       QIcon::Disabled);
    }
    return icon;
}

} // namespace quorvel
