/*
 * Builds small ready-made widgets that take their colours from Theme through the palette and need
 * no painting code. Both makeDivider() overloads end in separatorLine(), and makeSymbolLabel()
 * joins a glyph from Symbols with the font that can draw it, then calls setForeground().
 */
#include "app/kit/SmallWidgets.h"

#include "app/kit/Symbols.h"

#include <QFrame>

namespace quorvel {

namespace {

QFrame* separatorLine(QWidget* parent, const QColor& color, Qt::Orientation orientation)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    // The plain frame draws no line itself; the filled Window colour is what shows.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

} // namespace

QFrame* makeDivider(QWidget* parent, double opacity)
{
    // Any negative opacity picks the separator colour, while 0 gives a fully transparent line.
    const QColor color = opacity < 0 ? Theme::color(ThemeColor::Separator) : Theme::white(opacity);
    return separatorLine(parent, color, Qt::Horizontal);
}

QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent)
{
    return separatorLine(parent, Theme::color(ThemeColor::Separator), orientation);
}

void setForeground(QWidget* widget, ThemeColor color)
{
    QPalette palette = widget->palette();
    // Three roles are set, since labels, buttons and text fields read different ones.
    palette.setColor(QPalette::WindowText, Theme::color(color));
    palette.setColor(QPalette::ButtonText, Theme::color(color));
    palette.setColor(QPalette::Text, Theme::color(color));
    widget->setPalette(palette);
}

QLabel* makeSymbolLabel(const QString& symbol, int pixels, ThemeColor color, QWidget* parent)
{
    auto* label = new QLabel(Symbols::glyph(symbol), parent);
    label->setFont(Symbols::font(pixels));
    label->setProperty("symbolName", symbol);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QString());
    setForeground(label, color);
    return label;
}

} // namespace quorvel
