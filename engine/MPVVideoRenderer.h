#pragma once

#include "engine/MPVVideoOverlay.h"

#include <QList>
#include <QSize>
#include <QSurfaceFormat>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

struct mpv_handle;
struct mpv_render_context;

class QOffscreenSurface;
class QOpenGLContext;
class QWindow;

namespace quorvel {

// The player view's render thread: a GL context of its own and libmpv's render context, made,
// used and freed on that thread. libmpv's update callback wakes it; it renders each new frame
// into the view's video window, blends the overlay handed over from the GUI thread and swaps,
// so neither a busy GUI thread nor a swap that waits for the display delays the other. The GUI
// thread only tells it where to draw and what lies over the video; nothing it calls waits for a
// frame, but for a window whose surface goes and for the end.
class MPVVideoRenderer {
public:
    MPVVideoRenderer() = default;
    MPVVideoRenderer(const MPVVideoRenderer&) = delete;
    MPVVideoRenderer& operator=(const MPVVideoRenderer&) = delete;
    ~MPVVideoRenderer();

    // Starts the thread, which makes its GL context current on `offscreen` (made on the GUI
    // thread, and kept until stop()) and libmpv's render context for `handle`; answers 0 once
    // both exist, else libmpv's error (unsupported without a GL context), the thread then gone.
    int start(mpv_handle* handle, QOffscreenSurface* offscreen, const QSurfaceFormat& format);
    // Frees libmpv's render context on the thread and ends it. Idempotent.
    void stop();

    // Frames go into `window`, `pixels` large, from the next turn on; with no window they are
    // taken without being drawn. A new place draws the current frame again; with `awaitPicture`
    // a window the frames were not going to gets its first picture before this returns (or the
    // thread finds it cannot draw there), so it never shows up empty.
    void setTarget(QWindow* window, QSize pixels, bool awaitPicture = false);
    // Returns once the thread draws no more into `window`, whose native surface is going.
    void releaseWindow(QWindow* window);
    // Draws the current frame again (the window was exposed).
    void redraw();
    // What lies over the video changed: the next turn draws the frame again with it.
    void updateOverlay(MPVVideoOverlay::Update update);

    std::uint64_t renderedFrames() const { return m_renderedFrames.load(std::memory_order_relaxed); }

private:
    static void wake(void* self);
    void run(mpv_handle* handle, QSurfaceFormat format);
    // One wake-up: libmpv's requests served, and the frame drawn when there is one to draw.
    void turn(QOpenGLContext& context);
    void draw(QOpenGLContext& context, QWindow& window, QSize pixels, bool newFrame);
    void closePresentationLog();

    std::thread m_thread;
    QOffscreenSurface* m_offscreen = nullptr;
    mpv_render_context* m_renderContext = nullptr;

    // Guards what the GUI thread hands over, below, and the wake-up.
    std::mutex m_mutex;
    // Signalled for the thread (woken, quit) and for the GUI thread (answered, target served).
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_quit = false;
    // The start's answer, and whether the thread takes turns.
    bool m_answered = false;
    int m_startResult = 0;
    bool m_started = false;
    QWindow* m_window = nullptr;
    QSize m_pixels;
    // Targets set so far, and the last one a turn has been through.
    std::uint64_t m_placements = 0;
    std::uint64_t m_placementsServed = 0;
    bool m_redraw = false;
    QList<MPVVideoOverlay::Update> m_overlayUpdates;

    // Held by the thread while a window's surface is in use.
    std::mutex m_surfaceMutex;

    // The thread's own.
    MPVVideoOverlayLayer m_layer;
    QWindow* m_drawnWindow = nullptr;
    QSize m_drawnPixels;
    // The benchmark's record of when each new frame was presented (off unless asked for).
    std::FILE* m_presentations = nullptr;
    int m_unflushedPresentations = 0;

    std::atomic<std::uint64_t> m_renderedFrames{0};
};

} // namespace quorvel
