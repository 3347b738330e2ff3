// Drawing: the view's own GL context and the render context libmpv draws through, made on the
// first open, and the native window the frames go to, with what lies over the video blended in.
#include "engine/MPVPlayerView.h"

#include "engine/MPVVideoWindow.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPaintEvent>
#include <QPainter>
#include <QSurfaceFormat>

#include <mpv/client.h>
#include <mpv/render_gl.h>

namespace quorvel {

namespace {

void* glProcAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

} // namespace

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
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(surfaceFormat());
    auto offscreen = std::make_unique<QOffscreenSurface>();
    offscreen->setFormat(surfaceFormat());
    offscreen->create();
    if (!context->create() || !offscreen->isValid() || !context->makeCurrent(offscreen.get())) {
        m_renderSetupFailed = true;
        failWithError(MPV_ERROR_UNSUPPORTED);
        return false;
    }
    mpv_opengl_init_params glParams{&glProcAddress, nullptr};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glParams},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int result = mpv_render_context_create(&m_renderer, m_handle, params);
    context->doneCurrent();
    if (result < 0) {
        m_renderer = nullptr;
        m_renderSetupFailed = true;
        failWithError(result);
        return false;
    }
    m_glContext = std::move(context);
    m_offscreen = std::move(offscreen);
    return true;
}

void MPVPlayerView::freeRenderContext()
{
    setShowsVideo(false);
    if (!m_glContext) {
        return;
    }
    if (m_glContext->makeCurrent(m_offscreen.get())) {
        m_overlay.releaseGL(*m_glContext->extraFunctions());
        if (m_renderer) {
            mpv_render_context_free(m_renderer);
        }
        m_glContext->doneCurrent();
    } else if (m_renderer) {
        mpv_render_context_free(m_renderer);
    }
    m_renderer = nullptr;
    m_glContext.reset();
    m_offscreen.reset();
}

void MPVPlayerView::updateVideo(bool newFrame)
{
    if (m_drawing) {
        return;
    }
    MPVVideoOverlay::Cover cover;
    bool shows = m_renderer && m_loaded && !m_privacyObscured && isVisible();
    if (shows) {
        cover = MPVVideoOverlay::coverOf(*this);
        // Widgets over the video whose pixels cannot be read would be hidden by the video window:
        // they stay visible, over black.
        shows = !cover.hidesVideo && (cover.region.isEmpty() || MPVVideoOverlay::readable(*this));
    }
    setShowsVideo(shows);
    if (!shows || !m_videoWindow->isExposed()) {
        return;
    }
    const bool overlayChanged = m_overlay.capture(*this, cover.region);
    if (newFrame || overlayChanged || m_needsRedraw) {
        drawVideo();
    }
}

void MPVPlayerView::setShowsVideo(bool shows)
{
    if (shows == m_showsVideo) {
        return;
    }
    m_showsVideo = shows;
    if (!shows) {
        if (m_videoContainer) {
            m_videoContainer->hide();
        }
        update();
        return;
    }
    if (!m_videoWindow) {
        m_videoWindow = new MPVVideoWindow([this] {
            m_needsRedraw = true;
            updateVideo(false);
        });
        m_videoWindow->setFormat(surfaceFormat());
        m_videoContainer = QWidget::createWindowContainer(m_videoWindow, this);
        m_videoContainer->setObjectName(QStringLiteral("videoWindow"));
        m_videoContainer->setFocusPolicy(Qt::NoFocus);
        m_videoContainer->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
    m_overlay.reset();
    m_needsRedraw = true;
    // The hole first, so that what lies over the video is in the store on its own.
    repaint();
    m_videoContainer->setGeometry(rect());
    m_videoContainer->show();
}

void MPVPlayerView::drawVideo()
{
    m_needsRedraw = false;
    if (!m_renderer || !m_glContext || !m_videoWindow->isExposed() || !m_glContext->makeCurrent(m_videoWindow)) {
        return;
    }
    m_drawing = true;
    const qreal scale = m_videoWindow->devicePixelRatio();
    const QSize pixels(int(m_videoWindow->width() * scale), int(m_videoWindow->height() * scale));
    mpv_opengl_fbo fbo{0, pixels.width(), pixels.height(), 0};
    int flipY = 1;
    int blockForTargetTime = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &blockForTargetTime},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(m_renderer, params);
    m_overlay.draw(*m_glContext->extraFunctions(), pixels);
    m_glContext->swapBuffers(m_videoWindow);
    m_glContext->doneCurrent();
    ++m_renderedFrames;
    m_drawing = false;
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

void MPVPlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_videoContainer) {
        m_videoContainer->setGeometry(rect());
    }
}

} // namespace quorvel
