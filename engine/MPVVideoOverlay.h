#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRegion>
#include <QSize>

#include <optional>

class QOpenGLExtraFunctions;
class QWidget;

namespace quorvel {

// What the native video window would otherwise hide: the widgets of the same window stacked
// above the player view (toolbar, title bar, cards, overlays). The view leaves a transparent hole
// in the window's backing store, so there the store holds exactly those widgets, their coverage
// in the alpha channel. On the GUI thread their rectangles are copied from the store; what changed
// is handed to the render thread, whose layer blends it over each frame with the blend the widget
// compositor uses, in those rectangles only.
class MPVVideoOverlay {
public:
    // The widgets above `view` in its window: the part of the view they cover (view
    // coordinates), and whether an opaque one covers all of it (then no video can be seen).
    struct Cover {
        QRegion region;
        bool hidesVideo = false;
    };
    static Cover coverOf(const QWidget& view);
    // Whether the backing store of the view's window can be read: an image with premultiplied
    // alpha (the X11 and Wayland stores are).
    static bool readable(const QWidget& view);

    // What changed over the video since the last capture, in device pixels of the view.
    struct Update {
        // The view's size on the device.
        QSize size;
        // The picture starts over, all transparent (a new size, or the video window shown again).
        bool restart = false;
        // What covers the video now.
        QRegion region;
        // Pixels that changed, each piece at its place.
        QList<std::pair<QPoint, QImage>> pieces;
    };

    MPVVideoOverlay() = default;
    MPVVideoOverlay(const MPVVideoOverlay&) = delete;
    MPVVideoOverlay& operator=(const MPVVideoOverlay&) = delete;

    // Copies `region` (view coordinates) out of the window's backing store; answers what differs
    // from the last copy, in its pixels or its shape, or nothing when nothing does.
    std::optional<Update> capture(const QWidget& view, const QRegion& region);
    // Forgets the copy, so the next capture starts over.
    void reset();

private:
    // The view's area on the device, premultiplied ARGB: the pixels last taken from the store.
    QImage m_pixels;
    // What covers the video, in device pixels of the view.
    QRegion m_region;
};

// The render thread's side of the overlay: the pixels handed over, in a texture of its GL context.
class MPVVideoOverlayLayer {
public:
    MPVVideoOverlayLayer() = default;
    MPVVideoOverlayLayer(const MPVVideoOverlayLayer&) = delete;
    MPVVideoOverlayLayer& operator=(const MPVVideoOverlayLayer&) = delete;

    // Takes in what changed; the pixels reach the texture at the next draw.
    void apply(MPVVideoOverlay::Update update);
    // With the GL context current and the target framebuffer bound: blends the overlay over it.
    // `target` is the framebuffer's size in pixels, the view's size on the device.
    void draw(QOpenGLExtraFunctions& gl, const QSize& target);
    // With the GL context current: frees what draw() made.
    void releaseGL(QOpenGLExtraFunctions& gl);

private:
    bool prepareGL(QOpenGLExtraFunctions& gl);

    QSize m_size;
    QRegion m_region;
    // The texture must be cleared before the pieces go in.
    bool m_clear = true;
    QList<std::pair<QPoint, QImage>> m_pieces;
    unsigned m_texture = 0;
    QSize m_textureSize;
    unsigned m_program = 0;
    unsigned m_vertexArray = 0;
    unsigned m_vertexBuffer = 0;
    int m_heightLocation = -1;
    bool m_glFailed = false;
};

} // namespace quorvel
