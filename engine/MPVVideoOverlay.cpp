/*
 * Carries the widgets that lie over the video into the video's own OpenGL picture. coverOf() finds
 * which parts of the view are covered, and capture() compares those parts of the window's backing
 * store with its last copy and returns only what changed. The layer takes these updates through
 * apply() and uploads them to a texture, which draw() blends over the frame. Updates build on one
 * another, so they must be applied in the order they were captured. The layer's GL methods need
 * their context to be current.
 */
#include "engine/MPVVideoOverlay.h"

#include <QBackingStore>
#include <QOpenGLExtraFunctions>
#include <QVector>
#include <QWidget>

#include <cstring>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace quorvel {

namespace {

const char* const vertexShader = R"(#version 150
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";

// One texel per pixel: the copy is the size of the framebuffer, top row first.
const char* const fragmentShader = R"(#version 150
uniform sampler2D overlay;
uniform int height;
out vec4 colour;
void main()
{
    ivec2 size = textureSize(overlay, 0);
    ivec2 texel = ivec2(int(gl_FragCoord.x), height - 1 - int(gl_FragCoord.y));
    colour = texelFetch(overlay, clamp(texel, ivec2(0), size - 1), 0);
}
)";

// Tells whether the widget surely paints every pixel of its rectangle. A graphics effect may
// change the result, so it rules this out whatever the other attributes say.
bool opaque(const QWidget& widget)
{
    if (widget.graphicsEffect()) {
        return false;
    }
    if (widget.testAttribute(Qt::WA_OpaquePaintEvent)) {
        return true;
    }
    return widget.autoFillBackground() && widget.palette().brush(widget.backgroundRole()).isOpaque();
}

// The image behind the window's backing store, or null when there is no store, it is not a QImage,
// or its pixel format differs from the one capture() compares and copies byte by byte.
const QImage* storeImage(const QWidget& view)
{
    QBackingStore* store = view.window()->backingStore();
    const auto* image = store ? dynamic_cast<const QImage*>(store->paintDevice()) : nullptr;
    return image && image->format() == QImage::Format_ARGB32_Premultiplied ? image : nullptr;
}

QRect devicePixels(const QRect& rect, qreal scale)
{
    if (scale == 1) {
        return rect;
    }
    // Outwards, so a widget's edge pixels are never left out.
    const QRectF scaled(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale);
    // At scale 1.5, x 1 with width 1 spans 1.5 to 3 and becomes x 1 with width 2.
    return scaled.toAlignedRect();
}

// Returns 0 when compilation fails, with the shader already deleted, so the caller has nothing to
// clean up.
unsigned compile(QOpenGLExtraFunctions& gl, GLenum type, const char* source)
{
    const GLuint shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

// Climbs from the view to its window and looks at each level for visible siblings stacked above.
// Children of those siblings need no look of their own, as they are clipped to their parent. The
// region is in the view's coordinates, in logical pixels.
MPVVideoOverlay::Cover MPVVideoOverlay::coverOf(const QWidget& view)
{
    Cover cover;
    const QWidget* top = view.window();
    const QRect area(view.mapTo(top, QPoint(0, 0)), view.size());
    for (const QWidget* below = &view; below != top; below = below->parentWidget()) {
        const QObjectList& siblings = below->parentWidget()->children();
        // A parent's later children are stacked above its earlier ones.
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(below)) + 1; i < siblings.size(); ++i) {
            const QWidget* widget = qobject_cast<const QWidget*>(siblings.at(i));
            if (!widget || widget->isWindow() || !widget->isVisible()) {
                continue;
            }
            const QRect covered = QRect(widget->mapTo(top, QPoint(0, 0)), widget->size()) & area;
            if (covered.isEmpty()) {
                continue;
            }
            cover.region += covered.translated(-area.topLeft());
            // One widget has to cover the whole view by itself; two opaque halves leave hidesVideo
            // false.
            if (covered == area && opaque(*widget)) {
                cover.hidesVideo = true;
            }
        }
    }
    return cover;
}

bool MPVVideoOverlay::readable(const QWidget& view) { return storeImage(view) != nullptr; }

// Forgets the last copy, so the next capture() of a view that is not empty finds a different size
// and starts afresh.
void MPVVideoOverlay::reset()
{
    m_pixels = QImage();
    m_region = QRegion();
}

// Returns what changed since the last call, or nothing when neither the pixels nor the region did.
// The region comes in logical pixels of the view and is turned into device pixels of the store.
std::optional<MPVVideoOverlay::Update> MPVVideoOverlay::capture(const QWidget& view, const QRegion& region)
{
    Update update;
    const QImage* store = storeImage(view);
    if (!store) {
        if (m_region.isEmpty()) {
            return std::nullopt;
        }
        // The store can no longer be read: one update with an empty region takes the old overlay
        // away. It keeps the old size, so the layer does not clear its texture.
        m_region = QRegion();
        update.size = m_pixels.size();
        return update;
    }
    const qreal scale = store->devicePixelRatio();
    const QRect place = devicePixels(QRect(view.mapTo(view.window(), QPoint(0, 0)), view.size()), scale);
    // A new size makes the old copy useless. The fresh one is transparent, as is the layer's
    // texture after a restart, so both sides compare from the same start.
    if (m_pixels.size() != place.size()) {
        m_pixels = QImage(place.size(), QImage::Format_ARGB32_Premultiplied);
        m_pixels.fill(Qt::transparent);
        m_region = QRegion();
        update.restart = true;
    }

    QRegion wanted;
    for (const QRect& rect : region) {
        wanted += devicePixels(rect, scale);
    }
    // Only what the store holds of the view.
    wanted &= m_pixels.rect() & store->rect().translated(-place.topLeft());
    bool changed = update.restart || wanted != m_region;
    m_region = wanted;

    for (const QRect& rect : wanted) {
        const qsizetype bytes = qsizetype(rect.width()) * 4;
        int first = -1;
        int last = -1;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            // Row by row, since the store and the copy can have different line lengths in memory.
            const uchar* from = store->constScanLine(place.top() + y) + qsizetype(place.left() + rect.left()) * 4;
            uchar* to = m_pixels.scanLine(y) + qsizetype(rect.left()) * 4;
            if (std::memcmp(from, to, bytes) != 0) {
                std::memcpy(to, from, bytes);
                if (first < 0) {
                    // One band per rectangle, from the first changed row to the last: changes in
                    // rows 10 and 14 send rows 10 to 14, five in all.
                    first = y;
                }
                last = y;
            }
        }
        if (first >= 0) {
            // A copy of its own: the render thread reads it while this one changes.
            const QRect rows(rect.left(), first, rect.width(), last - first + 1);
            update.pieces.append({rows.topLeft(), m_pixels.copy(rows)});
            changed = true;
        }
    }
    if (!changed) {
        return std::nullopt;
    }
    update.size = m_pixels.size();
    update.region = m_region;
    return update;
}

// Queues an update without touching OpenGL. After a restart or a change of size the waiting pieces
// belong to an older picture and are dropped; otherwise they are kept, since several updates may
// come before the next draw.
void MPVVideoOverlayLayer::apply(MPVVideoOverlay::Update update)
{
    if (update.restart || update.size != m_size) {
        m_size = update.size;
        m_clear = true;
        m_pieces.clear();
    }
    m_region = std::move(update.region);
    m_pieces += std::move(update.pieces);
}

// Creates the program, buffers and texture on first use, then brings the texture up to date.
// Returns true with the texture bound to unit 0, which draw() relies on and unbinds itself.
bool MPVVideoOverlayLayer::prepareGL(QOpenGLExtraFunctions& gl)
{
    if (m_glFailed) {
        return false;
    }
    if (!m_program) {
        const GLuint vertex = compile(gl, GL_VERTEX_SHADER, vertexShader);
        const GLuint fragment = compile(gl, GL_FRAGMENT_SHADER, fragmentShader);
        GLint linked = 0;
        if (vertex && fragment) {
            m_program = gl.glCreateProgram();
            gl.glAttachShader(m_program, vertex);
            gl.glAttachShader(m_program, fragment);
            // Attribute locations take effect at linking, so this has to come before it.
            gl.glBindAttribLocation(m_program, 0, "position");
            gl.glLinkProgram(m_program);
            gl.glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
        }
        // The linked program keeps what it needs, and deleting shader 0 does nothing.
        gl.glDeleteShader(vertex);
        gl.glDeleteShader(fragment);
        if (!linked) {
            // Nothing can be drawn over the video; the video itself still is.
            if (m_program) {
                gl.glDeleteProgram(m_program);
                m_program = 0;
            }
            // Remembered so that the shaders are not compiled again for every frame.
            m_glFailed = true;
            return false;
        }
        m_heightLocation = gl.glGetUniformLocation(m_program, "height");
        gl.glUseProgram(m_program);
        gl.glUniform1i(gl.glGetUniformLocation(m_program, "overlay"), 0);
        gl.glUseProgram(0);
        gl.glGenVertexArrays(1, &m_vertexArray);
        gl.glGenBuffers(1, &m_vertexBuffer);
        gl.glBindVertexArray(m_vertexArray);
        gl.glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
        gl.glEnableVertexAttribArray(0);
        // The vertex array records this layout together with the buffer, so draw() only has to
        // refill the buffer.
        gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        gl.glBindVertexArray(0);
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (!m_texture) {
        gl.glGenTextures(1, &m_texture);
    }
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, m_texture);
    if (m_textureSize != m_size || m_clear) {
        // Transparent wherever no piece has come yet.
        const QByteArray clear(qsizetype(m_size.width()) * m_size.height() * 4, '\0');
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // On a little-endian machine Qt's ARGB32 pixels lie in memory as blue, green, red, alpha,
        // which is what GL_BGRA with bytes reads.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_size.width(), m_size.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                        clear.constData());
        m_textureSize = m_size;
        m_clear = false;
    }
    if (!m_pieces.isEmpty()) {
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // In order of arrival, so that where pieces overlap the newest pixels win.
        for (const auto& [at, piece] : std::as_const(m_pieces)) {
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(piece.bytesPerLine() / 4));
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, at.x(), at.y(), piece.width(), piece.height(), GL_BGRA,
                               GL_UNSIGNED_BYTE, piece.constBits());
        }
        // Left set, the row length would skew later uploads in this context.
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        m_pieces.clear();
    }
    return true;
}

// Blends the covered parts of the overlay over the framebuffer that is bound, whose size is
// target.
void MPVVideoOverlayLayer::draw(QOpenGLExtraFunctions& gl, const QSize& target)
{
    if (m_size.isEmpty()) {
        return;
    }
    // The pieces go in even while nothing covers the video: each one builds on the last.
    if (!prepareGL(gl)) {
        m_pieces.clear();
        return;
    }
    if (m_region.isEmpty()) {
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }

    // Two triangles for each rectangle, in normalised device coordinates (y up).
    QVector<GLfloat> vertices;
    // The target may be smaller than the overlay while a resize is under way.
    const QRegion inside = m_region & QRect(QPoint(0, 0), target);
    // Six vertices of two floats for each rectangle.
    vertices.reserve(inside.rectCount() * 12);
    const float width = target.width();
    const float height = target.height();
    for (const QRect& rect : inside) {
        const float left = 2 * rect.left() / width - 1;
        // QRect::right() is the last pixel inside, hence the + 1: in a target 200 wide, a
        // rectangle at 50 with width 100 runs from -0.5 to 0.5.
        const float right = 2 * (rect.right() + 1) / width - 1;
        const float top = 1 - 2 * rect.top() / height;
        const float bottom = 1 - 2 * (rect.bottom() + 1) / height;
        vertices << left << top << right << top << left << bottom << left << bottom << right << top << right << bottom;
    }
    if (vertices.isEmpty()) {
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }

    // libmpv leaves its own state behind: everything this pass relies on is set here.
    gl.glViewport(0, 0, target.width(), target.height());
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    // The pixels are premultiplied, so the source colour is added as it is; GL_SRC_ALPHA would
    // apply the alpha twice and darken soft edges.
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glUseProgram(m_program);
    // The fragment shader counts rows from the top, OpenGL from the bottom: with height 100, the
    // lowest row reads texel row 99.
    gl.glUniform1i(m_heightLocation, target.height());
    gl.glBindVertexArray(m_vertexArray);
    gl.glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    gl.glBufferData(GL_ARRAY_BUFFER, vertices.size() * qsizetype(sizeof(GLfloat)), vertices.constData(), GL_STREAM_DRAW);
    gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 2));
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glDisable(GL_BLEND);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// Deletes the GL objects and zeroes their names, so the next prepareGL() builds them again.
// m_clear makes the new texture start transparent; pieces uploaded earlier are gone with the old
// one. m_glFailed is kept.
void MPVVideoOverlayLayer::releaseGL(QOpenGLExtraFunctions& gl)
{
    if (m_texture) {
        gl.glDeleteTextures(1, &m_texture);
    }
    if (m_vertexBuffer) {
        gl.glDeleteBuffers(1, &m_vertexBuffer);
    }
    if (m_vertexArray) {
        gl.glDeleteVertexArrays(1, &m_vertexArray);
    }
    if (m_program) {
        gl.glDeleteProgram(m_program);
    }
    m_texture = m_vertexBuffer = m_vertexArray = m_program = 0;
    m_textureSize = QSize();
    m_clear = true;
}

} // namespace quorvel
