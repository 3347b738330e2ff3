/*
 * Draws and measures a single selectable row with its text on the left and a check mark on the
 * right. The constants below are shared by sizeHint() and paintEvent(), so the width asked for
 * matches the width drawn. Selection, hover and press only change state and ask for a repaint; the
 * painting reads that state back.
 */
#include "app/player/PickerRow.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"

#include <QAccessible>
#include <QPainter>

namespace quorvel {

namespace {
constexpr int padding = 8;
constexpr int checkSide = 14;
constexpr int minimumGap = 8;
} // namespace

PickerRow::PickerRow(const QString& text, int height, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), m_height(height)
{
    setText(text);
    setFont(font);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover, true);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void PickerRow::setSelected(bool selected)
{
    // Setting the same state again causes no repaint and no new accessible description.
    if (selected == m_selected) {
        return;
    }
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize PickerRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for the check mark is counted even when the row is not selected. A text 100 px wide
    // asks for 8 + 100 + 8 + 14 + 8 = 138 px.
    return {padding + metrics.horizontalAdvance(text()) + minimumGap + checkSide + padding, m_height};
}

void PickerRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A disabled row shows no highlight, even under the pointer.
    if (isEnabled() && (m_hovered || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::white(isDown() ? 0.14 : 0.08));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor colour = isEnabled() ? Theme::color(ThemeColor::Primary) : Theme::color(ThemeColor::Tertiary);
    const QRect checkRect(width() - padding - checkSide, (height() - checkSide) / 2, checkSide, checkSide);
    // In a row 200 px wide the check mark starts at 178 and the text gets 178 - 8 - 8 = 162 px, so
    // it ends at 170, one gap before the mark.
    const QRect textRect(padding, 0, checkRect.left() - minimumGap - padding, height());
    p.setPen(colour);
    p.setFont(font());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, textRect.width()));
    if (m_selected) {
        Symbols::paint(p, checkRect, QStringLiteral("checkmark"), colour, checkSide);
    }
}

void PickerRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PickerRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace quorvel
