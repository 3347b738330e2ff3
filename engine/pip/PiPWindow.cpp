/*
 * Plays one playlist at a time in its own libmpv instance, renders the frames off screen with
 * OpenGL and shows them as an image in a small frameless window with its own buttons. libmpv's
 * callbacks only queue a call to the object's thread: there drainEvents() turns events into item
 * state and delegate calls, and renderFrame() turns a new picture into the image the view paints.
 * An item has to restart and draw a frame before the window is offered as possible. The close
 * button, the return button and a stop by the controller all end in closeSequence(), so the
 * delegate gets its stop notices in one fixed order.
 */
#include "engine/pip/PiPWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QAbstractButton>
#include <QPolygonF>
#include <QWidget>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <cmath>
#include <optional>
#include <thread>

namespace quorvel {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 270;
constexpr int kMargin = 24;
// Ids given to mpv_observe_property; libmpv hands them back in reply_userdata, which is how
// drainEvents() tells the two properties apart.
constexpr uint64_t kTimePos = 1;
constexpr uint64_t kPause = 2;

// Resolves OpenGL functions for libmpv through whichever context is current, so a context must be
// current while the render context is created; with none it returns null.
void* procAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

// A round overlay button with a drawn symbol, so it needs no icon font.
class OverlayButton : public QAbstractButton {
public:
    enum class Symbol { close, back, playPause };
    OverlayButton(QWidget* parent, Symbol symbol)
        : QAbstractButton(parent)
        , _symbol(symbol)
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Hovering changes only the fill chosen in paintEvent, so entering and leaving just ask for a
    // repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(underMouse() ? QColor(70, 70, 70, 220) : QColor(0, 0, 0, 150));
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        switch (_symbol) {
        case Symbol::close:
            painter.drawLine(QPointF(11, 11), QPointF(21, 21));
            painter.drawLine(QPointF(21, 11), QPointF(11, 21));
            break;
        case Symbol::back:
            // A frame with an arrow pointing into it: back to the player window.
            painter.drawRect(QRectF(9, 11, 14, 11));
            painter.drawLine(QPointF(22, 8), QPointF(15, 15));
            painter.drawLine(QPointF(15, 15), QPointF(15, 11.5));
            painter.drawLine(QPointF(15, 15), QPointF(18.5, 15));
            break;
        case Symbol::playPause:
            painter.setBrush(Qt::white);
            // Triangle and bars are drawn together as one fixed symbol, so the button needs no
            // update when playback pauses or resumes.
            painter.drawPolygon(QPolygonF({QPointF(9, 10), QPointF(16, 16), QPointF(9, 22)}));
            painter.drawLine(QPointF(19, 10), QPointF(19, 22));
            painter.drawLine(QPointF(23, 10), QPointF(23, 22));
            break;
        }
    }

private:
    Symbol _symbol;
};

} // namespace

// The floating window: paints the last frame and carries the buttons; dragging moves it.
class PiPWindow::View : public QWidget {
public:
    explicit View(PiPWindow* owner)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , _owner(owner)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(kWidth, kHeight);
        _close = new OverlayButton(this, OverlayButton::Symbol::close);
        _return = new OverlayButton(this, OverlayButton::Symbol::back);
        _pause = new OverlayButton(this, OverlayButton::Symbol::playPause);
        _close->setObjectName(QStringLiteral("pipClose"));
        _return->setObjectName(QStringLiteral("pipReturn"));
        _pause->setObjectName(QStringLiteral("pipPause"));
        QObject::connect(_close, &QAbstractButton::clicked, owner, [owner] { owner->userClose(); });
        QObject::connect(_return, &QAbstractButton::clicked, owner, [owner] { owner->userReturn(); });
        QObject::connect(_pause, &QAbstractButton::clicked, owner, [owner] { owner->userTogglePause(); });
        layoutButtons();
    }

protected:
    void resizeEvent(QResizeEvent*) override { layoutButtons(); }
    // The window manager's close is the user's close: without this the window went away while
    // picture-in-picture stayed active with its player running hidden.
    void closeEvent(QCloseEvent* event) override
    {
        _owner->userClose();
        event->accept();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QImage& frame = _owner->_frame;
        if (!frame.isNull()) {
            // The frame keeps its shape and is centred on black, which matters after a resize
            // until a frame of the new size is rendered. A 480x270 frame in a 480x300 view stays
            // 480x270 and starts at y = 15.
            QSize size = frame.size().scaled(this->size(), Qt::KeepAspectRatio);
            QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, frame);
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Remembers where inside the window the pointer went down; mouseMoveEvent subtracts this,
        // so the window follows the pointer without its corner jumping to it.
        _dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::LeftButton) {
            move(event->globalPosition().toPoint() - _dragOffset);
        }
    }

private:
    // Keeps the 32-pixel buttons 8 pixels from the edges. At 480x270 the return button lands at x
    // = 440 and the pause button at (224, 230).
    void layoutButtons()
    {
        _close->move(8, 8);
        _return->move(width() - 40, 8);
        _pause->move((width() - 32) / 2, height() - 40);
    }

    PiPWindow* _owner;
    QAbstractButton* _close;
    QAbstractButton* _return;
    QAbstractButton* _pause;
    QPoint _dragOffset;
};

// Tests for OpenGL by really creating a context and making it current on an offscreen surface. The
// answer, including a negative one, is kept for the whole process, so the first call must come
// after the QGuiApplication exists.
bool PiPWindow::canRun()
{
    static std::optional<bool> cached;
    if (!cached) {
        cached = false;
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        const QString platform = QGuiApplication::platformName();
        if (app && platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal")
            && QGuiApplication::primaryScreen()) {
            QOpenGLContext context;
            QOffscreenSurface surface;
            surface.create();
            cached = context.create() && surface.isValid() && context.makeCurrent(&surface);
            if (*cached) {
                context.doneCurrent();
            }
        }
    }
    return *cached;
}

// The created player has no parent, so whoever calls create() has to delete it.
PiPSystemPlayerFactory PiPWindow::factory()
{
    return {&PiPWindow::canRun, [] { return static_cast<PiPSystemPlayer*>(new PiPWindow); }};
}

// Builds the view, then libmpv, then the OpenGL renderer, and returns at the first step that
// fails. The object stays usable as a player interface even then, but _glReady is not set and the
// window cannot be shown.
PiPWindow::PiPWindow()
    : _view(std::make_unique<View>(this))
{
    _mpv = mpv_create();
    if (!_mpv) {
        return;
    }
    // These have to be set before mpv_initialize. Some carry the class's logic: vo=libmpv sends
    // pictures to the render context instead of a window of libmpv's own, pause=yes holds a loaded
    // item until play(), and keep-open=no makes the end of an item arrive as the end-file event
    // that drainEvents() reports.
    const char* options[][2] = {
        {"config", "no"},
        {"load-scripts", "no"},
        {"osc", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"ytdl", "no"},
        {"terminal", "no"},
        {"msg-level", "all=no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osd-level", "0"},
        {"vo", "libmpv"},
        {"hwdec", "no"},
        {"idle", "yes"},
        {"keep-open", "no"},
        {"pause", "yes"},
        {"network-timeout", "10"},
        // Without an audio device the copy still plays to its end, silently and at real time;
        // libmpv would otherwise end it with an audio-output error.
        {"audio-fallback-to-null", "yes"},
        // Live playlists start at their first segment, not near their live edge.
        {"demuxer-lavf-o", "live_start_index=0"},
    };
    for (const auto& option : options) {
        mpv_set_option_string(_mpv, option[0], option[1]);
    }
    if (mpv_initialize(_mpv) < 0) {
        return;
    }
    mpv_observe_property(_mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, kPause, "pause", MPV_FORMAT_FLAG);
    auto queued = _eventsQueued;
    // The callback runs on a libmpv thread, where calling back into the client API is not allowed,
    // so it only queues drainEvents(). The atomic flag folds a burst of wakeups into one queued
    // call.
    mpv_set_wakeup_callback(
        _mpv,
        [](void* context) {
            auto* self = static_cast<PiPWindow*>(context);
            if (!self->_eventsQueued->exchange(true)) {
                QMetaObject::invokeMethod(self, [self] { self->drainEvents(); }, Qt::QueuedConnection);
            }
        },
        this);

    _gl = std::make_unique<QOpenGLContext>();
    _offscreen = std::make_unique<QOffscreenSurface>();
    _offscreen->create();
    // Creating the render context below needs a current OpenGL context; it is released again on
    // each path after this.
    if (!canRun() || !_gl->create() || !_gl->makeCurrent(_offscreen.get())) {
        return;
    }
    mpv_opengl_init_params init{&procAddress, nullptr};
    int advanced = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
        {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&_render, _mpv, params) < 0) {
        _render = nullptr;
        _gl->doneCurrent();
        return;
    }
    mpv_render_context_set_update_callback(
        _render,
        [](void* context) {
            auto* self = static_cast<PiPWindow*>(context);
            if (!self->_renderQueued->exchange(true)) {
                QMetaObject::invokeMethod(self, [self] { self->renderFrame(); }, Qt::QueuedConnection);
            }
        },
        this);
    _gl->doneCurrent();
    // Set last, once the renderer and its callback are in place; startPictureInPicture() reports
    // failure without it.
    _glReady = true;
}

// Order matters: the callbacks holding a raw pointer to this object are removed first, the render
// context and framebuffer are freed while their OpenGL context is current, and the render context
// goes before the libmpv handle it was made from.
PiPWindow::~PiPWindow()
{
    if (_mpv) {
        mpv_set_wakeup_callback(_mpv, nullptr, nullptr);
    }
    if (_render) {
        _gl->makeCurrent(_offscreen.get());
        mpv_render_context_set_update_callback(_render, nullptr, nullptr);
        mpv_render_context_free(_render);
        _fbo.reset();
        _gl->doneCurrent();
    }
    _view.reset();
    if (_mpv) {
        // Tearing libmpv down can wait on the network; keep it off the main thread.
        std::thread([handle = _mpv] { mpv_terminate_destroy(handle); }).detach();
    }
}

QWidget* PiPWindow::window() const
{
    return _view.get();
}

void PiPWindow::setFlag(const char* name, bool value)
{
    if (!_mpv) {
        return;
    }
    int flag = value ? 1 : 0;
    // The asynchronous call does not make the main thread wait for the player, and libmpv copies
    // the value, so passing the address of a local is fine.
    mpv_set_property_async(_mpv, 0, name, MPV_FORMAT_FLAG, &flag);
}

// Clears the state of the previous item before loading, so that an old restart or frame cannot
// make the new item look ready. Only a command that cannot be queued fails here; a playlist that
// cannot be opened sets _failed later, through the end-file event.
void PiPWindow::replaceItem(const QUrl& playlist)
{
    _hasItem = true;
    _restarted = false;
    _pendingSeek = false;
    _failed = false;
    _readyForDisplay = false;
    _renderedItemFrame = false;
    _time = 0;
    if (!_mpv) {
        _failed = true;
        return;
    }
    const QByteArray url = playlist.toString(QUrl::FullyEncoded).toUtf8();
    const char* command[] = {"loadfile", url.constData(), "replace", nullptr};
    if (mpv_command_async(_mpv, 0, command) < 0) {
        _failed = true;
    }
}

// With _hasItem cleared, drainEvents() ignores restart and end-file events that still arrive for
// the removed item.
void PiPWindow::removeItem()
{
    _hasItem = false;
    _restarted = false;
    _pendingSeek = false;
    if (_mpv) {
        const char* command[] = {"stop", nullptr};
        mpv_command_async(_mpv, 0, command);
    }
}

void PiPWindow::setDefaultRate(double rate)
{
    _defaultRate = rate;
    if (_mpv) {
        mpv_set_property_async(_mpv, 0, "speed", MPV_FORMAT_DOUBLE, &rate);
    }
}

void PiPWindow::setVolume(double volume)
{
    // libmpv counts volume in percent: 0.5 becomes 50, and a value above 1, such as 1.7, is held
    // at 100.
    double percent = std::clamp(volume, 0.0, 1.0) * 100.0;
    if (_mpv) {
        mpv_set_property_async(_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &percent);
    }
}

void PiPWindow::setMuted(bool muted)
{
    setFlag("mute", muted);
}

void PiPWindow::play()
{
    setDefaultRate(_defaultRate);
    // Recorded at once instead of waiting for the property event, so a toggle right after this
    // already sees the new state.
    _paused = false;
    setFlag("pause", false);
}

void PiPWindow::pause()
{
    _paused = true;
    setFlag("pause", true);
}

// Before the first restart no command is sent: the item begins at its first segment anyway, and
// that restart completes the seek. Afterwards a real seek is issued. Either way drainEvents()
// reports the result through seekFinished.
void PiPWindow::seekToZero()
{
    _pendingSeek = true;
    if (_restarted && _mpv) {
        // The item is already playing: seek it; the restart that follows completes the seek.
        const char* command[] = {"seek", "0", "absolute", nullptr};
        // A fresh id for each seek lets drainEvents() ignore failures of older ones: when the
        // counter goes from 4 to 5 the command carries 1005, and a late error for 1004 no longer
        // matches.
        _seekRequest += 1;
        mpv_command_async(_mpv, 1000 + _seekRequest, command);
    }
}

void PiPWindow::cancelPendingSeeks()
{
    // Only the report is dropped; a seek command already sent to libmpv still runs, without a
    // seekFinished call.
    _pendingSeek = false;
}

bool PiPWindow::pictureInPicturePossible() const
{
    // The window appears with its first picture, never empty.
    return _glReady && _hasItem && _restarted && _readyForDisplay && !_active && !_closing;
}

void PiPWindow::startPictureInPicture()
{
    if (_active || _closing) {
        return;
    }
    if (!_glReady) {
        // Queued so that the delegate is not called from inside its own start request.
        QMetaObject::invokeMethod(this, [this] {
            if (delegate()) {
                delegate()->pictureInPictureFailedToStart(this);
            }
        }, Qt::QueuedConnection);
        return;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Bottom right corner of the usable screen area. For an area of 1920x1040 at the origin,
        // right() is 1919 and bottom() is 1039, which puts the window at (1415, 745).
        _view->move(area.right() - kWidth - kMargin, area.bottom() - kHeight - kMargin);
    }
    _view->show();
    _view->raise();
    _active = true;
    QMetaObject::invokeMethod(this, [this] {
        // Checked again because a stop may come between the request and this call; the start is
        // then not announced, and the delegate gets only the stop notices.
        if (_active && !_closing && delegate()) {
            delegate()->pictureInPictureDidStart(this);
        }
    }, Qt::QueuedConnection);
}

void PiPWindow::stopPictureInPicture()
{
    if (!_active || _closing) {
        return;
    }
    // Set before the queued close runs, so a second stop or a click on a button in the meantime
    // does nothing.
    _closing = true;
    QMetaObject::invokeMethod(this, [this] { closeSequence(false); }, Qt::QueuedConnection);
}

// The interface is restored while the window is still visible, then come the will-stop notice,
// hiding and the did-stop notice. _closing stays set through the first two delegate calls, so a
// stop requested from within them is ignored. The delegate is read anew before each call, since a
// callback may have changed it.
void PiPWindow::closeSequence(bool returning)
{
    _closing = true;
    if (returning && delegate()) {
        delegate()->restoreUserInterface(this);
    }
    if (delegate()) {
        delegate()->pictureInPictureWillStop(this);
    }
    _view->hide();
    // Both flags are cleared before the did-stop notice, so the delegate can start
    // picture-in-picture again from inside it.
    _active = false;
    _closing = false;
    if (delegate()) {
        delegate()->pictureInPictureDidStop(this);
    }
}

void PiPWindow::userClose()
{
    if (_active && !_closing) {
        closeSequence(false);
    }
}

void PiPWindow::userReturn()
{
    if (_active && !_closing) {
        closeSequence(true);
    }
}

void PiPWindow::userTogglePause()
{
    if (_active && !_closing) {
        _paused ? play() : pause();
    }
}

void PiPWindow::drainEvents()
{
    // Cleared before reading, not after: an event that arrives during the loop then queues another
    // pass instead of being left waiting.
    _eventsQueued->store(false);
    while (_mpv) {
        // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty. The event's
        // data is valid only until the next call.
        mpv_event* event = mpv_wait_event(_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        switch (event->event_id) {
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            // The format check also guards the pointer: when a property is unavailable, as
            // time-pos is with nothing loaded, libmpv reports no format and no data, and the last
            // known value stays.
            if (event->reply_userdata == kTimePos && property->format == MPV_FORMAT_DOUBLE) {
                _time = *static_cast<double*>(property->data);
            } else if (event->reply_userdata == kPause && property->format == MPV_FORMAT_FLAG) {
                _paused = *static_cast<int*>(property->data) != 0;
            }
            break;
        }
        // libmpv sends this when playback begins after a load and again after a seek, so one
        // branch handles both the first start of an item and the completion of seekToZero().
        case MPV_EVENT_PLAYBACK_RESTART:
            if (_hasItem) {
                _restarted = true;
                // A paused item draws its one frame, which may come before the restart does.
                _readyForDisplay = _readyForDisplay || _renderedItemFrame;
                if (_pendingSeek) {
                    _pendingSeek = false;
                    if (delegate()) {
                        delegate()->seekFinished(this, true);
                    }
                }
            }
            break;
        case MPV_EVENT_COMMAND_REPLY:
            // Only the failure of the latest seek is reported here; a seek that succeeds is
            // completed by the restart above.
            if (event->reply_userdata == 1000 + _seekRequest && event->error < 0 && _pendingSeek) {
                _pendingSeek = false;
                if (delegate()) {
                    delegate()->seekFinished(this, false);
                }
            }
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            if (!_hasItem) {
                break;
            }
            // An item that was stopped or replaced ends with another reason and is passed over, so
            // loading a new playlist does not count as the old one playing to its end.
            if (end->reason == MPV_END_FILE_REASON_EOF) {
                _paused = true;
                if (delegate()) {
                    delegate()->itemPlayedToEnd(this);
                }
            } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
                _failed = true;
            }
            break;
        }
        default:
            break;
        }
        if (!_mpv) {
            break;
        }
    }
}

void PiPWindow::renderFrame()
{
    // Cleared first, as in drainEvents(), so an update signalled during rendering queues another
    // call.
    _renderQueued->store(false);
    if (!_render || !_gl->makeCurrent(_offscreen.get())) {
        return;
    }
    if (mpv_render_context_update(_render) & MPV_RENDER_UPDATE_FRAME) {
        // Rendered in device pixels to stay sharp on scaled screens: a 480x270 view at ratio 2
        // gives a 960x540 framebuffer. It is recreated only when that size changes, for instance
        // after a resize or a move to another screen.
        const QSize size = _view->size() * _view->devicePixelRatio();
        if (!_fbo || _fbo->size() != size) {
            _fbo = std::make_unique<QOpenGLFramebufferObject>(size);
        }
        mpv_opengl_fbo target{int(_fbo->handle()), size.width(), size.height(), 0};
        // OpenGL framebuffers have their origin at the bottom left and toImage() turns the picture
        // over when reading it back, so libmpv has to draw it flipped for the image to come out
        // upright.
        int flip = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &target},
            {MPV_RENDER_PARAM_FLIP_Y, &flip},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context_render(_render, params);
        // Copies the pixels into an ordinary image, so the view can paint at any time without an
        // OpenGL context.
        _frame = _fbo->toImage();
        // Readiness needs both a restart and a frame, in either order: a frame after the restart
        // sets it here, and one that came earlier is remembered for the restart branch of
        // drainEvents(). Pictures drawn with no item loaded do not count.
        if (_hasItem) {
            _renderedItemFrame = true;
            _readyForDisplay = _readyForDisplay || _restarted;
        }
        _view->update();
    }
    _gl->doneCurrent();
}

} // namespace quorvel
