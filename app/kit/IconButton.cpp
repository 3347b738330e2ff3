/*
 * Draws a flat button with a symbol and, if it has one, a text to its right. The setters store a
 * value and ask for a repaint, and those that change the space needed also renew the layout.
 * `sizeHint` and `paintEvent` work from the same square, symbol size plus padding on both sides,
 * so they must change together.
 */
#include "app/kit/IconButton.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"

#include <QPainter>

namespace quorvel {

IconButton::IconButton(const QString& symbolName, QWidget* parent)
    : QAbstractButton(parent), m_symbolName(symbolName)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover, true);
}

void IconButton::setSymbolName(const QString& name)
{
    if (name == m_symbolName)
        return;
    m_symbolName = name;
    update();
    emit symbolNameChanged();
}

void IconButton::setSymbolSize(int pixels)
{
    m_symbolSize = pixels;
    updateGeometry();
    update();
}

void IconButton::setColor(const std::optional<QColor>& color)
{
    m_color = color;
    update();
}

void IconButton::setPadding(int pixels)
{
    m_padding = pixels;
    updateGeometry();
    update();
}

void IconButton::setHoverBackground(bool on)
{
    m_hoverBackground = on;
    update();
}

QSize IconButton::sizeHint() const
{
    const int side = m_symbolSize + 2 * m_padding;
    if (text().isEmpty())
        return {side, side};
    const QFontMetrics fm(font());
    // With symbol 16, padding 4 and a text 30 wide, the square is 24 and the width 24 + 30 + 4 =
    // 58.
    return {side + fm.horizontalAdvance(text()) + m_padding, std::max(side, fm.height() + 2 * m_padding)};
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (m_hoverBackground && isEnabled() && (m_hovered || isDown() || isChecked())) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::white(isDown() ? 0.16 : 0.08));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // The active colour group is used so that the symbol does not fade in an inactive window.
    // Being disabled overrides even a colour set by the caller.
    QColor c = m_color.value_or(palette().color(QPalette::Active, QPalette::ButtonText));
    if (!isEnabled())
        c = Theme::color(ThemeColor::Tertiary);
    const int side = m_symbolSize + 2 * m_padding;
    const QRectF glyphRect = text().isEmpty() ? QRectF(rect()) : QRectF(0, (height() - side) / 2.0, side, side);
    Symbols::paint(p, glyphRect, m_symbolName, c, m_symbolSize);
    if (!text().isEmpty()) {
        p.setPen(c);
        p.setFont(font());
        p.drawText(QRectF(side, 0, width() - side - m_padding, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    if (hasFocus()) {
        p.setPen(QPen(Theme::color(ThemeColor::Accent), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred on its path, so the inset of 1 keeps the ring inside the
        // widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

void IconButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace quorvel
