/*
 * Implements rubber-band selection in two parts: a controller that works on points and frames
 * alone, and an event filter that feeds it from a viewport and repaints an overlay. A press
 * records the start, moves beyond a minimum distance become a drag, and a release either ends the
 * drag or counts as a tap. During a drag the controller hands the rectangle, the frames and the
 * starting selection to the host, which does the selecting.
 */
#include "app/library/LibraryMarqueeSelection.h"

#include "app/kit/Theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace quorvel {

// MARK: controller

bool LibraryMarqueeSelection::within(const QRectF& frame, const QPointF& point)
{
    // Half-open bounds give a shared edge to one frame only: with frames from 0 to 100 and 100 to
    // 200, x = 100 lies in the second. Normalizing first lets frames with negative sizes work too.
    const QRectF r = frame.normalized();
    return point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom();
}

bool LibraryMarqueeSelection::onAnyFrame(const QPointF& point) const
{
    for (auto it = m_frames.cbegin(); it != m_frames.cend(); ++it) {
        if (within(it.value(), point)) {
            return true;
        }
    }
    return false;
}

bool LibraryMarqueeSelection::insideViewport(const QPointF& point) const
{
    // The band at the right edge does not count as inside: in a viewport 800 wide, x = 783 passes
    // and x = 784 does not.
    return point.x() >= 0 && point.x() < m_viewport.width() - scrollerBand && point.y() >= 0
           && point.y() < m_viewport.height();
}

void LibraryMarqueeSelection::setFrames(const Frames& frames)
{
    // The filter refreshes frames on every drag move, so equal frames return here without running
    // the host's select an extra time.
    if (frames == m_frames) {
        return;
    }
    m_frames = frames;
    if (m_rectangle && m_host.select) {
        m_host.select(*m_rectangle, m_frames, m_original);
    }
}

void LibraryMarqueeSelection::setViewport(const QSizeF& size)
{
    if (m_viewportKnown && size == m_viewport) {
        return;
    }
    const bool changed = m_viewportKnown;
    m_viewport = size;
    m_viewportKnown = true;
    if (changed) {
        clear();
    }
}

void LibraryMarqueeSelection::tap(const QPointF& location)
{
    if (!insideViewport(location) || onAnyFrame(location)) {
        return;
    }
    if (m_host.onBlankClick) {
        m_host.onBlankClick();
    }
}

void LibraryMarqueeSelection::dragChanged(const QPointF& start, const QPointF& current, bool adding)
{
    if (m_ignoresDrag) {
        return;
    }
    if (!m_rectangle) {
        if (!insideViewport(start) || onAnyFrame(start)) {
            // Holds until clear(), so a drag that began on an item or in the scroller band cannot
            // start a rectangle later by reaching empty space.
            m_ignoresDrag = true;
            return;
        }
        // Read once, when the rectangle starts; pressing or releasing the modifier later in the
        // drag changes nothing. Each select call gets this same set rather than the growing
        // selection.
        m_original = adding && m_host.selectedIDs ? m_host.selectedIDs() : QSet<QUuid>();
    }
    // Dragging up and left works as well: from (50, 80) to (10, 20) gives a rectangle at (10, 20),
    // 40 wide and 60 high.
    m_rectangle = QRectF(start, current).normalized();
    if (m_host.select) {
        m_host.select(*m_rectangle, m_frames, m_original);
    }
}

void LibraryMarqueeSelection::clear()
{
    m_rectangle.reset();
    m_original.clear();
    m_ignoresDrag = false;
}

// MARK: filter

namespace {

// Paints the controller's current rectangle and nothing else. It is transparent to the mouse and
// takes no focus, so presses reach the viewport beneath it.
class MarqueeOverlay : public QWidget {
public:
    MarqueeOverlay(QWidget* parent, const LibraryMarqueeSelection& controller)
        : QWidget(parent), m_controller(controller)
    {
        setObjectName(QStringLiteral("LibraryMarqueeOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const std::optional<QRectF> rectangle = m_controller.rectangle();
        if (!rectangle) {
            return;
        }
        QPainter painter(this);
        painter.setClipRect(rect());
        QColor fill = Theme::color(ThemeColor::Accent);
        fill.setAlphaF(0.12);
        painter.fillRect(*rectangle, fill);
        painter.setPen(QPen(Theme::color(ThemeColor::Accent), 1));
        // The line lies inside the rectangle's edge.
        painter.drawRect(rectangle->adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    const LibraryMarqueeSelection& m_controller;
};

} // namespace

LibraryMarqueeFilter::LibraryMarqueeFilter(QWidget* viewport, LibraryMarqueeSelection::Host host,
                                           std::function<LibraryMarqueeSelection::Frames()> frames, QObject* parent)
    : QObject(parent), m_viewport(viewport), m_controller(std::move(host)), m_readFrames(std::move(frames))
{
    m_overlay = new MarqueeOverlay(viewport, m_controller);
    m_overlay->setGeometry(viewport->rect());
    m_overlay->show();
    m_overlay->raise();
    // Until a size is set, insideViewport rejects every point, because a default QSizeF is -1 by
    // -1.
    m_controller.setViewport(viewport->size());
    viewport->installEventFilter(this);
}

// May run the host's select before returning, when the frames changed and a rectangle is in
// progress. The repaint happens either way.
void LibraryMarqueeFilter::refreshFrames()
{
    if (m_readFrames) {
        m_controller.setFrames(m_readFrames());
    }
    m_overlay->update();
}

bool LibraryMarqueeFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_viewport) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Resize:
        m_overlay->setGeometry(m_viewport->rect());
        m_controller.setViewport(m_viewport->size());
        refreshFrames();
        break;
    // The release may never arrive once the viewport is hidden, so the press and the rectangle are
    // dropped here. The selection made so far is not undone.
    case QEvent::Hide:
        m_press.reset();
        m_dragging = false;
        m_controller.clear();
        m_overlay->update();
        break;
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a double click as this type, and the first release has
    // cleared m_press, so a start must be recorded here too.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            refreshFrames();
            m_press = mouse->position();
            m_dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_press || !(mouse->buttons() & Qt::LeftButton)) {
            break;
        }
        const QPointF delta = mouse->position() - *m_press;
        // Only the start of a drag needs the distance: an offset of (2, 3), about 3.6, is still a
        // click, while (3, 3), about 4.2, begins a drag. After that, moving back close to the
        // press still updates the rectangle.
        if (!m_dragging && std::hypot(delta.x(), delta.y()) < LibraryMarqueeSelection::minimumDistance) {
            break;
        }
        m_dragging = true;
        refreshFrames();
        const bool adding = mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
        m_controller.dragChanged(*m_press, mouse->position(), adding);
        // Child widgets added to the viewport in the meantime could otherwise cover the overlay.
        m_overlay->raise();
        m_overlay->update();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_press) {
            break;
        }
        // A drag never also counts as a tap, so onBlankClick does not run when a rectangle ends.
        if (m_dragging) {
            m_controller.clear();
            m_overlay->update();
        } else {
            m_controller.tap(mouse->position());
        }
        m_press.reset();
        m_dragging = false;
        break;
    }
    default:
        break;
    }
    // The base implementation returns false, so the viewport still handles the event itself.
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
