// Drawing: the render context libmpv draws through, made with the widget's GL context and freed
// with it, and the frames it draws into the widget's framebuffer.
#include "engine/MPVPlayerView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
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

void MPVPlayerView::initializeGL()
{
    ensureHandle();
    if (!m_createdOK || !m_handle || m_renderer || m_renderSetupFailed) {
        return;
    }
    mpv_opengl_init_params glParams{&glProcAddress, nullptr};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glParams},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int result = mpv_render_context_create(&m_renderer, m_handle, params);
    if (result < 0) {
        m_renderer = nullptr;
        m_renderSetupFailed = true;
        m_pendingOpen.reset();
        failWithError(result);
        return;
    }
    // A reparented widget gets a new GL context: the render context must go with the old one.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &MPVPlayerView::freeRenderContext,
            Qt::UniqueConnection);
    if (m_pendingOpen) {
        const PendingOpen pending = *m_pendingOpen;
        m_pendingOpen.reset();
        startOpen(pending.url, pending.networkTimeout);
    } else if (m_videoToRestore) {
        restoreVideo();
    }
}

void MPVPlayerView::freeRenderContext()
{
    if (!m_renderer) {
        return;
    }
    // Video cannot outlive the render context. Left to libmpv, it goes with a video-output error
    // that ends a file with nothing else to play; switched off here, the file waits. The track
    // is selected again once the next context exists (a reparented view gets one at once).
    if (m_handle && (m_fence.opening || m_fence.active) && !m_fence.requested && !m_videoToRestore) {
        char* selected = mpv_get_property_string(m_handle, "vid");
        bool numeric = false;
        const qint64 track = selected ? QByteArray(selected).toLongLong(&numeric) : 0;
        mpv_free(selected);
        // Track 1 is the first video track; a file that has none ignores it.
        m_videoToRestore = QByteArray::number(numeric && track > 0 ? track : 1);
        mpv_set_property_string(m_handle, "vid", "no");
    }
    makeCurrent();
    mpv_render_context_free(m_renderer);
    m_renderer = nullptr;
    doneCurrent();
}

void MPVPlayerView::restoreVideo()
{
    // A file that is gone or stopping keeps video off; the next open turns it on again.
    if (!m_handle || !(m_fence.opening || m_fence.active) || m_fence.requested) {
        return;
    }
    const QByteArray track = *m_videoToRestore;
    m_videoToRestore.reset();
    setControlProperty("vid", track.constData());
}

void MPVPlayerView::paintGL()
{
    QOpenGLFunctions* gl = context()->functions();
    if (m_renderer && m_loaded && !m_privacyObscured) {
        const qreal scale = devicePixelRatioF();
        mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * scale),
                           static_cast<int>(height() * scale), 0};
        int flipY = 1;
        int blockForTargetTime = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flipY},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &blockForTargetTime},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context_render(m_renderer, params);
        ++m_renderedFrames;
        return;
    }
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

} // namespace quorvel
