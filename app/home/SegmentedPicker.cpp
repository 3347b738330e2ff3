/*
 * A row of equal segments, painted by hand, of which one is current. Mouse and arrow keys both go
 * through setCurrentIndex and then emit activated, so slots run when the new index is already in
 * place. Painting and hit testing share segmentRect, which keeps what is drawn and what is
 * clickable in step.
 */
#include "app/home/SegmentedPicker.h"

#include "app/kit/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

SegmentedPicker::SegmentedPicker(QStringList segments, QWidget* parent)
    : QWidget(parent), m_segments(std::move(segments))
{
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme::font(TextStyle::Body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Emits nothing, so code can set the index without triggering the reaction to a user's choice. An
// index out of range or equal to the current one is ignored.
void SegmentedPicker::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_segments.size() || index == m_current)
        return;
    m_current = index;
    update();
}

// Both edges are computed from the full width, so rounding leaves no gap: 100 pixels in 3 segments
// give edges 0, 33, 66 and 100. The minimum count of 1 prevents a division by zero.
QRect SegmentedPicker::segmentRect(int index) const
{
    const int count = std::max<int>(1, int(m_segments.size()));
    const int left = width() * index / count;
    const int right = width() * (index + 1) / count;
    return QRect(left, 0, right - left, height());
}

// All segments are equally wide, so the widest text sets the size: 60 pixels in 2 segments ask for
// 168.
QSize SegmentedPicker::sizeHint() const
{
    int widest = 0;
    for (const QString& text : m_segments)
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    return QSize((widest + 24) * int(m_segments.size()), 24);
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::color(ThemeColor::Separator), 1));
    painter.setBrush(Theme::color(ThemeColor::ControlBackground));
    painter.drawRoundedRect(whole, 6, 6);
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRectF segment = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == m_current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::white(0.18));
            painter.drawRoundedRect(segment, 5, 5);
        } else if (i > 0 && i - 1 != m_current) {
            painter.setPen(QPen(Theme::color(ThemeColor::Separator), 1));
            painter.drawLine(QPointF(segment.left() - 2, 6), QPointF(segment.left() - 2, height() - 6));
        }
        painter.setPen(Theme::color(i == m_current ? ThemeColor::Primary : ThemeColor::Secondary));
        painter.drawText(segment, Qt::AlignCenter, fontMetrics().elidedText(m_segments[i], Qt::ElideRight, int(segment.width())));
    }
    if (hasFocus()) {
        // The extra inset keeps the 2-pixel ring inside the widget's edge.
        painter.setPen(QPen(Theme::color(ThemeColor::Accent), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

void SegmentedPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint()) && i != m_current) {
            setCurrentIndex(i);
            emit activated(i);
            return;
        }
    }
}

// A step past either end, like any other key, goes to the base class, which leaves the event for
// the parent.
void SegmentedPicker::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    const int next = m_current + step;
    if (step != 0 && next >= 0 && next < m_segments.size()) {
        setCurrentIndex(next);
        emit activated(next);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvel
