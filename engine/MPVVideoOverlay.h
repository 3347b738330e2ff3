#pragma once

#include <QImage>
#include <QRegion>

class QOpenGLExtraFunctions;
class QWidget;

namespace quorvel {

// What the native video window would otherwise hide: the widgets of the same window stacked
// above the player view (toolbar, title bar, cards, overlays). The view leaves a transparent hole
// in the window's backing store, so there the store holds exactly those widgets, their coverage
// in the alpha channel. Their rectangles are copied from the store and blended over each frame
// with the blend the widget compositor uses, in those rectangles only.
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

    MPVVideoOverlay() = default;
    MPVVideoOverlay(const MPVVideoOverlay&) = delete;
    MPVVideoOverlay& operator=(const MPVVideoOverlay&) = delete;

    // Copies `region` (view coordinates) out of the window's backing store; true when what lies
    // over the video differs from the last copy, in its pixels or its shape.
    bool capture(const QWidget& view, const QRegion& region);
    // Forgets the copy, so the next capture takes everything again.
    void reset();

    // With the GL context current and the target framebuffer bound: blends the copy over it.
    // `target` is the framebuffer's size in pixels, the view's size on the device.
    void draw(QOpenGLExtraFunctions& gl, const QSize& target);
    // With the GL context current: frees what draw() made.
    void releaseGL(QOpenGLExtraFunctions& gl);

private:
    bool prepareGL(QOpenGLExtraFunctions& gl);

    // The view's area on the device, premultiplied ARGB: the pixels last taken from the store.
    QImage m_pixels;
    // What covers the video, in device pixels of the view.
    QRegion m_region;
    // Pixels changed since the texture was last filled.
    QRegion m_upload;
    unsigned m_texture = 0;
    QSize m_textureSize;
    unsigned m_program = 0;
    unsigned m_vertexArray = 0;
    unsigned m_vertexBuffer = 0;
    int m_heightLocation = -1;
    bool m_glFailed = false;
};

} // namespace quorvel
