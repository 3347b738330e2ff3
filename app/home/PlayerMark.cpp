/*
 * Paints a square image from back to front: a diagonal gradient tile, a white highlight that fades
 * out at the tile's middle, and a play triangle on top. Every measure is a fraction of the
 * requested size, so the proportions hold at any resolution.
 */
#include "app/home/PlayerMark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

QImage PlayerMark::image(int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, and the margin around the tile is never painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = pixels;
    const QRectF tile(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0, QColor(0x3A, 0x9B, 0xFF));
    fill.setColorAt(1, QColor(0x5E, 0x3B, 0xE8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, s * 0.19, s * 0.19);
    // A soft highlight over the upper half.
    QLinearGradient shine(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
    shine.setColorAt(0, QColor(255, 255, 255, 60));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(shine);
    painter.drawRoundedRect(tile, s * 0.19, s * 0.19);
    // The play triangle, with rounded corners.
    QPainterPath play;
    // The shift moves the triangle right of the tile's centre: at 100 pixels c is (53, 50), and
    // the corners run from x 40 to the tip at 70.
    const QPointF c = tile.center() + QPointF(s * 0.03, 0);
    play.moveTo(c + QPointF(-s * 0.13, -s * 0.17));
    play.lineTo(c + QPointF(s * 0.17, 0));
    play.lineTo(c + QPointF(-s * 0.13, s * 0.17));
    play.closeSubpath();
    painter.setBrush(QColor(255, 255, 255, 240));
    painter.setPen(QPen(QColor(255, 255, 255, 240), s * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(play);
    return image;
}

} // namespace quorvel
