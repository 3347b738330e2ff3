// Drawing: the render thread, started on the first open, and the native window the frames go
// to, shown while there is a picture; what lies over the video is handed to the thread.
#include "engine/MPVPlayerView.h"

#include "engine/MPVVideoRenderer.h"
#include "engine/MPVVideoWindow.h"

#include <QOffscreenSurface>
#include <QPaintEvent>
#include <QPainter>
#include <QSurfaceFormat>

#include <mpv/client.h>

namespace quorvel {

QSurfaceFormat MPVPlayerView::surfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    return format;
}

bool MPVPlayerView::ensureRenderContext()
{
    if (m_renderer) {
        return true;
    }
    if (!m_createdOK || !m_handle || m_renderSetupFailed) {
        return false;
    }
    // A context of the view's own, not a window's: it exists before any window is shown, so a
    // file opened at launch loads while the window is still being made, and no window move
    // takes it away.
    auto offscreen = std::make_unique<QOffscreenSurface>();
    offscreen->setFormat(surfaceFormat());
    offscreen->create();
    auto renderer = std::make_unique<MPVVideoRenderer>();
    const int result =
        offscreen->isValid() ? renderer->start(m_handle, offscreen.get(), surfaceFormat()) : MPV_ERROR_UNSUPPORTED;
    if (result < 0) {
        m_renderSetupFailed = true;
        failWithError(result);
        return false;
    }
    m_offscreen = std::move(offscreen);
    m_renderer = std::move(renderer);
    return true;
}

void MPVPlayerView::freeRenderContext()
{
    setShowsVideo(false);
    if (m_renderer) {
        m_renderer->stop();
        m_renderer.reset();
    }
    m_offscreen.reset();
}

std::uint64_t MPVPlayerView::renderedFrames() const { return m_renderer ? m_renderer->renderedFrames() : 0; }

void MPVPlayerView::updateVideo()
{
    if (m_updatingVideo) {
        return;
    }
    m_updatingVideo = true;
    MPVVideoOverlay::Cover cover;
    bool shows = m_renderer && m_loaded && !m_privacyObscured && isVisible();
    if (shows) {
        cover = MPVVideoOverlay::coverOf(*this);
        // Widgets over the video whose pixels cannot be read would be hidden by the video window:
        // they stay visible, over black.
        shows = !cover.hidesVideo && (cover.region.isEmpty() || MPVVideoOverlay::readable(*this));
    }
    setShowsVideo(shows);
    if (shows && m_videoWindow->isExposed()) {
        if (std::optional<MPVVideoOverlay::Update> update = m_overlay.capture(*this, cover.region)) {
            m_renderer->updateOverlay(std::move(*update));
        }
        const qreal scale = m_videoWindow->devicePixelRatio();
        m_renderer->setTarget(m_videoWindow,
                              QSize(int(m_videoWindow->width() * scale), int(m_videoWindow->height() * scale)), true);
    } else if (m_renderer) {
        m_renderer->setTarget(nullptr, QSize());
    }
    m_updatingVideo = false;
}

void MPVPlayerView::setShowsVideo(bool shows)
{
    if (shows == m_showsVideo) {
        return;
    }
    m_showsVideo = shows;
    if (!shows) {
        if (m_renderer) {
            m_renderer->setTarget(nullptr, QSize());
        }
        if (m_videoContainer) {
            m_videoContainer->hide();
        }
        update();
        return;
    }
    if (!m_videoWindow) {
        m_videoWindow = new MPVVideoWindow(
            [this] {
                updateVideo();
                if (m_renderer) {
                    m_renderer->redraw();
                }
            },
            [this] {
                if (m_renderer) {
                    m_renderer->releaseWindow(m_videoWindow);
                }
            });
        m_videoWindow->setFormat(surfaceFormat());
        m_videoContainer = QWidget::createWindowContainer(m_videoWindow, this);
        m_videoContainer->setObjectName(QStringLiteral("videoWindow"));
        m_videoContainer->setFocusPolicy(Qt::NoFocus);
        m_videoContainer->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
    m_overlay.reset();
    // The hole first, so that what lies over the video is in the store on its own.
    repaint();
    m_videoContainer->setGeometry(rect());
    m_videoContainer->show();
}

void MPVPlayerView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (m_showsVideo) {
        // A transparent hole: widgets above the video paint into it with their own coverage,
        // which is what the video window blends over its frames.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(event->rect(), Qt::transparent);
    } else {
        painter.fillRect(event->rect(), Qt::black);
    }
}

void MPVPlayerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // At once, not at the next tick: the render thread draws nothing more for a hidden view.
    updateVideo();
}

void MPVPlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_videoContainer) {
        m_videoContainer->setGeometry(rect());
    }
}

} // namespace quorvel
