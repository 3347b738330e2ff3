/*
 * Passes the platform's events for a native OpenGL window on to two callbacks: one asks for the
 * picture again, the other announces that the surface is going. Either may be empty.
 */
#include "engine/MPVVideoWindow.h"

#include <QPlatformSurfaceEvent>

namespace quorvel {

MPVVideoWindow::MPVVideoWindow(std::function<void()> redraw, std::function<void()> surfaceGoing)
    : m_redraw(std::move(redraw))
    , m_surfaceGoing(std::move(surfaceGoing))
{
    setSurfaceType(QSurface::OpenGLSurface);
    setFlag(Qt::WindowTransparentForInput, true);
}

bool MPVVideoWindow::event(QEvent* event)
{
    if (event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed
        && m_surfaceGoing) {
        // Called before QWindow handles the event, while the surface still exists.
        m_surfaceGoing();
    }
    return QWindow::event(event);
}

void MPVVideoWindow::exposeEvent(QExposeEvent*)
{
    // Also when it stops being exposed: the picture then goes nowhere.
    if (m_redraw) {
        m_redraw();
    }
}

void MPVVideoWindow::resizeEvent(QResizeEvent*)
{
    if (isExposed() && m_redraw) {
        m_redraw();
    }
}

} // namespace quorvel
