/*
 * Runs libmpv's OpenGL rendering on a thread of its own. The GUI thread and libmpv's callback
 * change shared fields under m_mutex, set m_woken and signal m_changed; run() sleeps on that and
 * passes each wake-up to turn(), which copies the shared fields and then works without that lock.
 * turn() hands overlay updates to m_layer and either draws into the target window or takes the
 * frame undrawn. start() comes first and returns once the thread has answered; stop() ends the
 * thread. Where both locks are held, m_surfaceMutex is taken before m_mutex.
 */
#include "engine/MPVVideoRenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QWindow>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <time.h>

#include <memory>
#include <utility>

namespace quorvel {

namespace {

// libmpv looks up its GL functions through this, so a context has to be current on the calling
// thread; run() makes one current before mpv_render_context_create().
void* glProcAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

// The playback-smoothness benchmark names a file for the presentation times; otherwise nothing
// is recorded.
std::FILE* openPresentationLog()
{
    const QByteArray path = qgetenv("QUORVEL_BENCH_PRESENTATIONS");
    return path.isEmpty() ? nullptr : std::fopen(path.constData(), "a");
}

} // namespace

MPVVideoRenderer::~MPVVideoRenderer() { stop(); }

// The thread is joined here when the start fails, so stop() then finds nothing joinable and
// returns at once. The log is opened before the thread exists and closed after it is joined, so
// m_presentations needs no lock.
int MPVVideoRenderer::start(mpv_handle* handle, QOffscreenSurface* offscreen, const QSurfaceFormat& format)
{
    m_offscreen = offscreen;
    m_presentations = openPresentationLog();
    m_thread = std::thread(&MPVVideoRenderer::run, this, handle, format);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_answered; });
    const int result = m_startResult;
    lock.unlock();
    if (result < 0) {
        m_thread.join();
        closePresentationLog();
    }
    return result;
}

void MPVVideoRenderer::stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
    closePresentationLog();
}

void MPVVideoRenderer::closePresentationLog()
{
    if (m_presentations) {
        std::fclose(m_presentations);
        m_presentations = nullptr;
    }
}

void MPVVideoRenderer::wake(void* self)
{
    // From libmpv's threads: nothing here may call libmpv.
    auto* renderer = static_cast<MPVVideoRenderer*>(self);
    {
        std::lock_guard lock(renderer->m_mutex);
        renderer->m_woken = true;
    }
    renderer->m_changed.notify_all();
}

void MPVVideoRenderer::setTarget(QWindow* window, QSize pixels, bool awaitPicture)
{
    // An empty size counts as no window, so turn() takes frames without drawing them.
    if (pixels.isEmpty()) {
        window = nullptr;
    }
    std::unique_lock lock(m_mutex);
    if (window == m_window && pixels == m_pixels) {
        return;
    }
    const bool newWindow = window && window != m_window;
    m_window = window;
    m_pixels = pixels;
    m_woken = true;
    // Numbers this target, so the wait below can tell its own turn from an earlier one: if
    // m_placements goes from 3 to 4, a turn that copied 3 before the change stores 3 in
    // m_placementsServed, and the wait goes on until 4 is stored.
    const std::uint64_t placed = ++m_placements;
    m_changed.notify_all();
    if (newWindow && awaitPicture) {
        // Until the thread has drawn here, or found it cannot, or been moved on.
        m_changed.wait(lock, [&] { return m_placementsServed >= placed || m_quit || !m_started; });
    }
}

void MPVVideoRenderer::releaseWindow(QWindow* window)
{
    // The thread holds the surface lock from before it reads the target until it is done with it.
    std::lock_guard surface(m_surfaceMutex);
    std::lock_guard lock(m_mutex);
    // With the surface lock held no turn is under way, and once m_window is null later turns can't
    // pick the window up.
    if (m_window == window) {
        m_window = nullptr;
        ++m_placements;
    }
}

void MPVVideoRenderer::redraw()
{
    {
        std::lock_guard lock(m_mutex);
        m_redraw = true;
        m_woken = true;
    }
    m_changed.notify_all();
}

void MPVVideoRenderer::updateOverlay(MPVVideoOverlay::Update update)
{
    {
        std::lock_guard lock(m_mutex);
        // A restart makes the queued updates pointless; without one they are kept in order, as
        // each holds only what changed since the capture before.
        if (update.restart) {
            m_overlayUpdates.clear();
        }
        m_overlayUpdates.append(std::move(update));
        m_woken = true;
    }
    m_changed.notify_all();
}

void MPVVideoRenderer::run(mpv_handle* handle, QSurfaceFormat format)
{
    const auto answer = [this](int result) {
        {
            std::lock_guard lock(m_mutex);
            m_startResult = result;
            m_started = result >= 0;
            m_answered = true;
        }
        m_changed.notify_all();
    };
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (!context->create() || !context->makeCurrent(m_offscreen)) {
        answer(MPV_ERROR_UNSUPPORTED);
        return;
    }
    mpv_opengl_init_params glParams{&glProcAddress, nullptr};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glParams},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int result = mpv_render_context_create(&m_renderContext, handle, params);
    if (result < 0) {
        m_renderContext = nullptr;
        context->doneCurrent();
        answer(result);
        return;
    }
    mpv_render_context_set_update_callback(m_renderContext, &MPVVideoRenderer::wake, this);
    context->doneCurrent();
    answer(0);

    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_woken || m_quit; });
        if (m_quit) {
            break;
        }
        // Cleared before the turn, so a wake-up that arrives during it leads to another turn,
        // while several that arrive earlier share one.
        m_woken = false;
        // Unlocked because turn() locks m_mutex itself, after m_surfaceMutex.
        lock.unlock();
        turn(*context);
        lock.lock();
    }
    // Lets a setTarget() that is still waiting return, as no further turn will serve it.
    m_started = false;
    lock.unlock();
    m_changed.notify_all();

    // The render context goes on the thread whose GL context it was made with, before the handle.
    const bool current = context->makeCurrent(m_offscreen);
    if (current) {
        m_layer.releaseGL(*context->extraFunctions());
    }
    mpv_render_context_free(m_renderContext);
    m_renderContext = nullptr;
    if (current) {
        context->doneCurrent();
    }
}

void MPVVideoRenderer::turn(QOpenGLContext& context)
{
    std::lock_guard surface(m_surfaceMutex);
    QWindow* window = nullptr;
    QSize pixels;
    bool redraw = false;
    std::uint64_t placement = 0;
    QList<MPVVideoOverlay::Update> updates;
    {
        std::lock_guard lock(m_mutex);
        window = m_window;
        pixels = m_pixels;
        placement = m_placements;
        redraw = std::exchange(m_redraw, false);
        updates.swap(m_overlayUpdates);
    }
    for (MPVVideoOverlay::Update& update : updates) {
        m_layer.apply(std::move(update));
    }

    const bool onWindow = window && context.makeCurrent(window);
    // Forgetting the last window makes the next turn on a window draw even when libmpv has no new
    // frame, as when playback is paused.
    if (!onWindow) {
        m_drawnWindow = nullptr;
    }
    if (onWindow || context.makeCurrent(m_offscreen)) {
        const bool newFrame = mpv_render_context_update(m_renderContext) & MPV_RENDER_UPDATE_FRAME;
        if (onWindow
            && (newFrame || redraw || !updates.isEmpty() || window != m_drawnWindow || pixels != m_drawnPixels)) {
            draw(context, *window, pixels, newFrame);
        } else if (newFrame) {
            // Nowhere to draw it: the frame is taken all the same, so libmpv's timing goes on.
            int skip = 1;
            mpv_render_param params[] = {
                {MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
                {MPV_RENDER_PARAM_INVALID, nullptr},
            };
            mpv_render_context_render(m_renderContext, params);
        }
        context.doneCurrent();
    }
    {
        // Stored even when nothing could be drawn, so setTarget() doesn't wait for a picture that
        // can't come.
        std::lock_guard lock(m_mutex);
        m_placementsServed = placement;
    }
    m_changed.notify_all();
}

void MPVVideoRenderer::draw(QOpenGLContext& context, QWindow& window, QSize pixels, bool newFrame)
{
    mpv_opengl_fbo fbo{0, pixels.width(), pixels.height(), 0};
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // The video goes first, as the overlay blends over what the framebuffer holds; the swap then
    // shows both together.
    mpv_render_context_render(m_renderContext, params);
    m_layer.draw(*context.extraFunctions(), pixels);
    context.swapBuffers(&window);
    mpv_render_context_report_swap(m_renderContext);
    m_drawnWindow = &window;
    m_drawnPixels = pixels;
    m_renderedFrames.fetch_add(1, std::memory_order_relaxed);
    // Redraws of an old frame count in m_renderedFrames but aren't logged. A time of 12 s and
    // 5000000 ns is written as 12.005000000.
    if (m_presentations && newFrame) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(m_presentations, "%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        if (++m_unflushedPresentations == 60) {
            std::fflush(m_presentations);
            m_unflushedPresentations = 0;
        }
    }
}

} // namespace quorvel
