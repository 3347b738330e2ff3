/*
 * Places a popup frame beside its anchor widget, paints it opaque and tells others when it goes
 * away. showAnchored() sizes the popup from its layout, asks anchoredGeometry() for the position,
 * then shows it and gives the content the focus. Escape, an outside click and close() all lead to
 * hideEvent(), which emits closed().
 */
#include "app/kit/Popover.h"

#include "app/kit/Theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace quorvel {

Popover::Popover(QWidget* anchor)
    : QFrame(anchor ? anchor->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint), m_anchor(anchor)
{
    // Closing only hides the popover, so it can be shown again with the same content.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    setAutoFillBackground(false);
}

void Popover::setContentWidget(QWidget* content)
{
    if (m_content) {
        layout()->removeWidget(m_content);
        delete m_content;
    }
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

void Popover::setContentMargin(int pixels) { layout()->setContentsMargins(pixels, pixels, pixels, pixels); }

QRect Popover::anchoredGeometry(const QSize& size) const
{
    if (!m_anchor)
        return QRect(pos(), size);
    const QRect a(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    QScreen* screen = m_anchor->screen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1 << 20, 1 << 20));

    const int below = a.bottom() + 1 + m_gap;
    const int above = a.top() - m_gap - size.height();
    int y = m_edge == Edge::Below ? below : above;
    // It flips only when the other side has room. On a screen from 0 to 1079, with an anchor from
    // 1020 to 1049, gap 6 and height 200, below is 1056 and would end at 1256, so above, 814, is
    // taken.
    if (m_edge == Edge::Below && y + size.height() > avail.bottom() + 1 && above >= avail.top())
        y = above;
    else if (m_edge == Edge::Above && y < avail.top() && below + size.height() <= avail.bottom() + 1)
        y = below;
    int x = a.center().x() - size.width() / 2;
    // When the popover is wider than the screen, std::max keeps the upper bound from falling under
    // the lower one, which std::clamp forbids.
    x = std::clamp(x, avail.left(), std::max(avail.left(), avail.right() + 1 - size.width()));
    return QRect(QPoint(x, y), size);
}

void Popover::showAnchored()
{
    adjustSize();
    setGeometry(anchoredGeometry(sizeHint().expandedTo(minimumSizeHint())));
    show();
    raise();
    if (m_content)
        m_content->setFocus(Qt::PopupFocusReason);
}

void Popover::paintEvent(QPaintEvent*)
{
    // A popup window is opaque on a desktop without a compositor, so the material is laid over
    // the window colour instead of being see-through.
    QPainter p(this);
    p.fillRect(rect(), Theme::regularMaterialOverWindow());
    p.setPen(QPen(Theme::white(0.08), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void Popover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void Popover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

} // namespace quorvel
