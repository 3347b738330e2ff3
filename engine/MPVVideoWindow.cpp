#include "engine/MPVVideoWindow.h"

namespace quorvel {

MPVVideoWindow::MPVVideoWindow(std::function<void()> redraw)
    : m_redraw(std::move(redraw))
{
    setSurfaceType(QSurface::OpenGLSurface);
    setFlag(Qt::WindowTransparentForInput, true);
}

void MPVVideoWindow::exposeEvent(QExposeEvent*)
{
    if (isExposed() && m_redraw) {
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
