/*
 * Draws the rounded box itself and leaves its contents to whatever is put in the row layout. The
 * focus flag selects the border colour, and a change of it schedules a repaint.
 */
#include "app/downloads/DownloadInputStyle.h"

#include "app/kit/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

DownloadInputStyle::DownloadInputStyle(QWidget* parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("DownloadInputStyle"));
    m_row->setContentsMargins(12, 11, 12, 11);
    m_row->setSpacing(9);
    m_row->setAlignment(Qt::AlignVCenter);
}

void DownloadInputStyle::setFocused(bool focused)
{
    // Setting the same value again costs no repaint.
    if (m_focused == focused) {
        return;
    }
    m_focused = focused;
    update();
}

QColor DownloadInputStyle::borderColor() const
{
    QColor color = Theme::color(m_focused ? ThemeColor::Accent : ThemeColor::Primary);
    // Primary is already partly transparent: the opacity multiplies.
    color.setAlphaF(color.alphaF() * (m_focused ? 0.65 : 0.15));
    return color;
}

void DownloadInputStyle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    // A 1-point line inside the edge.
    const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path, so the half-point inset makes the line cover 0 to 1 from the
    // edge. The radius drops from 8 to 7.5 to keep the corners concentric with the fill.
    painter.drawRoundedRect(inner, cornerRadius - 0.5, cornerRadius - 0.5);
}

} // namespace quorvel
