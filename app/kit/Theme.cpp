/*
 * Defines the application's look in static functions: colours and sizes come from fixed switches,
 * and fonts, palette and materials are put together from those. apply() installs the style,
 * palette and font on the application, from where widgets inherit them, and loads the symbol font.
 * ThemeStyle wraps Fusion and takes over just the check box and radio button indicators. The paint
 * functions restore the painter they are given, so they can be mixed freely with other drawing.
 */
#include "app/kit/Theme.h"

#include "app/kit/Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace quorvel {

namespace {

// The opacity runs from 0 to 1. The colour is taken by value, so the caller's own stays unchanged.
QColor withAlpha(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Headline alone brings a heavier weight; font(TextStyle) uses this, while the overloads with a
// weight argument bypass it.
QFont::Weight styleWeight(TextStyle style)
{
    return style == TextStyle::Headline ? QFont::DemiBold : QFont::Normal;
}

QFont makeFont(const QString& family, int pixelSize, QFont::Weight weight)
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Fusion with check boxes and radio buttons that read on the dark background: its own outline is
// the window colour darkened, next to invisible here, and its checked box is a bare tick.
class ThemeStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
            drawIndicator(element == PE_IndicatorRadioButton, *option, *painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    static void drawIndicator(bool radio, const QStyleOption& option, QPainter& painter)
    {
        const bool enabled = option.state & State_Enabled;
        // A partly checked box counts as on, so it gets the filled shape, and later a dash instead
        // of a tick.
        const bool on = option.state & (State_On | State_NoChange);
        // One pixel less than the cell leaves half a pixel on each side for the outline, which is
        // centred on the path: in a 16 x 16 cell the side is 15, the box runs from 0.5 to 15.5 and
        // its stroke from 0 to 16.
        const qreal side = qMin(option.rect.width(), option.rect.height()) - 1.0;
        QRectF box(0, 0, side, side);
        box.moveCenter(QRectF(option.rect).center());
        QPainterPath shape;
        if (radio) {
            shape.addEllipse(box);
        } else {
            shape.addRoundedRect(box, 3.0, 3.0);
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (on) {
            painter.fillPath(shape, enabled ? Theme::color(ThemeColor::Accent) : Theme::white(0.18));
            // On a selected row the accent box would vanish into the selection.
            if (option.state & State_Selected) {
                painter.strokePath(shape, QPen(Theme::white(0.88), 1.0));
            }
        } else {
            painter.fillPath(shape, Theme::white(enabled ? 0.08 : 0.04));
            // A disabled box shows no hover outline, even with the pointer over it.
            const bool hover = enabled && (option.state & State_MouseOver);
            painter.strokePath(shape, QPen(Theme::white(!enabled ? 0.16 : hover ? 0.55 : 0.38), 1.0));
        }
        if (on) {
            const QColor mark = enabled ? QColor(Qt::white) : Theme::white(0.45);
            if (radio) {
                const qreal dot = side * 0.36;
                QRectF centre(0, 0, dot, dot);
                centre.moveCenter(box.center());
                painter.setPen(Qt::NoPen);
                painter.setBrush(mark);
                painter.drawEllipse(centre);
            } else {
                // The stroke grows with the box but stays at 1.5 or more: side 15 gives 1.875,
                // while side 10 would give 1.25 and gets 1.5.
                painter.setPen(QPen(mark, qMax(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.setBrush(Qt::NoBrush);
                // Maps fractions of the box to painter coordinates, so the marks scale with it. At
                // side 15 the tick's first point, (0.26, 0.52), lies 3.9 right of and 7.8 below
                // the box's top left corner.
                const auto at = [&](qreal x, qreal y) {
                    return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
                };
                if (option.state & State_NoChange) {
                    painter.drawLine(at(0.27, 0.5), at(0.73, 0.5));
                } else {
                    painter.drawPolyline(QPolygonF{at(0.26, 0.52), at(0.43, 0.69), at(0.75, 0.32)});
                }
            }
        }
        painter.restore();
    }
};

} // namespace

QStyle* Theme::newStyle(const QStyle* like)
{
    // The type is tested first because the factory builds only styles registered with it, and
    // ThemeStyle is created directly. A null `like` fails the cast and ends as plain Fusion.
    if (dynamic_cast<const ThemeStyle*>(like)) {
        return new ThemeStyle;
    }
    return QStyleFactory::create(like ? like->name() : QStringLiteral("Fusion"));
}

void Theme::apply(QApplication& app)
{
    // The application takes ownership of the style. The palette is set after it, so that it stands
    // in place of the style's standard palette.
    app.setStyle(new ThemeStyle);
    app.setPalette(palette());
    QApplication::setFont(font(TextStyle::Body));
    Symbols::ensureFontLoaded();
}

QColor Theme::color(ThemeColor color)
{
    switch (color) {
    case ThemeColor::WindowBackground: return QColor(0x1E, 0x1E, 0x1E);
    case ThemeColor::ControlBackground: return QColor(0x2A, 0x2A, 0x2A);
    // The white shades are translucent, so the colour seen depends on what lies beneath.
    case ThemeColor::Primary: return white(0.88);
    case ThemeColor::Secondary: return white(0.55);
    case ThemeColor::Tertiary: return white(0.28);
    case ThemeColor::Separator: return white(0.10);
    case ThemeColor::Accent: return QColor(0x0A, 0x84, 0xFF);
    case ThemeColor::Red: return QColor(0xFF, 0x45, 0x3A);
    case ThemeColor::Orange: return QColor(0xFF, 0x9F, 0x0A);
    case ThemeColor::Green: return QColor(0x32, 0xD7, 0x4B);
    }
    // Reached only for a value outside the enum; the result is an invalid QColor.
    return {};
}

QColor Theme::white(double opacity) { return withAlpha(Qt::white, opacity); }
QColor Theme::black(double opacity) { return withAlpha(Qt::black, opacity); }

QPalette Theme::palette()
{
    const QColor window = color(ThemeColor::WindowBackground);
    const QColor control = color(ThemeColor::ControlBackground);
    const QColor text = color(ThemeColor::Primary);
    const QColor secondary = color(ThemeColor::Secondary);
    const QColor tertiary = color(ThemeColor::Tertiary);
    const QColor accent = color(ThemeColor::Accent);

    QPalette p;
    // Each group is filled in full, so no role set here falls back to a Qt default in another
    // state. Disabled differs only in its dimmed text and in a highlight that equals the control
    // background.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, disabled ? tertiary : text);
        p.setColor(group, QPalette::Base, control);
        p.setColor(group, QPalette::AlternateBase, QColor(0x25, 0x25, 0x25));
        p.setColor(group, QPalette::ToolTipBase, control);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, tertiary);
        p.setColor(group, QPalette::Text, disabled ? tertiary : text);
        p.setColor(group, QPalette::Button, control);
        p.setColor(group, QPalette::ButtonText, disabled ? tertiary : text);
        p.setColor(group, QPalette::BrightText, color(ThemeColor::Red));
        p.setColor(group, QPalette::Light, QColor(0x3A, 0x3A, 0x3A));
        p.setColor(group, QPalette::Midlight, QColor(0x33, 0x33, 0x33));
        p.setColor(group, QPalette::Mid, QColor(0x26, 0x26, 0x26));
        p.setColor(group, QPalette::Dark, QColor(0x14, 0x14, 0x14));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, disabled ? control : accent);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, accent);
        p.setColor(group, QPalette::LinkVisited, accent);
    }
    // Must follow the loop, which has just set the opaque accent here. Alpha 0x99 is 153 of 255,
    // or 0.6, so a selection looks fainter in a window that is not active.
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x0A, 0x84, 0xFF, 0x99));
    (void)secondary;
    return p;
}

int Theme::pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::LargeTitle: return 26;
    case TextStyle::Title: return 22;
    case TextStyle::Title2: return 17;
    case TextStyle::Title3: return 15;
    case TextStyle::Headline: return 13;
    case TextStyle::Body: return 13;
    case TextStyle::Callout: return 12;
    case TextStyle::Subheadline: return 11;
    case TextStyle::Footnote: return 10;
    case TextStyle::Caption: return 10;
    }
    return 13;
}

QString Theme::uiFamily() { return QStringLiteral("Inter"); }
// Inter's default digits are proportional and Qt 6.4 cannot switch on its tabular figures.
QString Theme::monospacedDigitFamily() { return QStringLiteral("DejaVu Sans"); }

QFont Theme::font(TextStyle style) { return font(style, styleWeight(style)); }

QFont Theme::font(TextStyle style, QFont::Weight weight) { return makeFont(uiFamily(), pixelSize(style), weight); }

QFont Theme::font(int pixelSize, QFont::Weight weight) { return makeFont(uiFamily(), pixelSize, weight); }

QFont Theme::monospacedDigitFont(TextStyle style, QFont::Weight weight)
{
    return makeFont(monospacedDigitFamily(), pixelSize(style), weight);
}

void Theme::paintRegularMaterial(QPainter& painter, const QRectF& rect, qreal cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor fill(0x2C, 0x2C, 0x2E);
    fill.setAlphaF(0.86f);
    // Moved in by half a pixel so that the 1 px border, centred on the path, stays inside rect.
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(white(0.08), 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(r, cornerRadius, cornerRadius);
    painter.restore();
}

void Theme::paintUltraThinMaterial(QPainter& painter, const QRectF& rect, qreal cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(black(0.35));
    // With no border to fit in, the full rect is filled without the half-pixel inset.
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    painter.restore();
}

QColor Theme::regularMaterialOverWindow()
{
    const QColor bg = color(ThemeColor::WindowBackground);
    // This alpha and the fill below repeat those in paintRegularMaterial(); change them together,
    // or popovers stop matching the material.
    const double a = 0.86;
    // Blends one channel; adding 0.5 rounds to nearest, since the cast truncates. For red, 44 *
    // 0.86 + 30 * 0.14 = 42.04 gives 42; for blue, 46 over 30 is 43.76 and gives 44.
    auto mix = [&](int fg, int b) { return static_cast<int>(fg * a + b * (1 - a) + 0.5); };
    return QColor(mix(0x2C, bg.red()), mix(0x2C, bg.green()), mix(0x2E, bg.blue()));
}

} // namespace quorvel
