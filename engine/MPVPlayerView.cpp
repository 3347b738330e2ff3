#include "engine/MPVPlayerView.h"

#include "engine/LazyLibraries.h"
#include "engine/MPVLocale.h"
#include "engine/MPVOptions.h"
#include "engine/MPVRawFrame.h"
#include "engine/MPVStreamCallbacks.h"
#include "engine/MPVStreamProvider.h"
#include "platform/ThreadCheck.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QSurfaceFormat>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <mpv/client.h>
#include <mpv/render_gl.h>
#include <mpv/stream_cb.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

constexpr int maxEventsPerTick = 128;

void* glProcAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

QSurfaceFormat playerSurfaceFormat()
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

std::optional<QString> nodeText(const mpv_node& node)
{
    if (node.format == MPV_FORMAT_STRING && node.u.string) {
        return QString::fromUtf8(node.u.string);
    }
    return std::nullopt;
}

const mpv_node* mapValue(const mpv_node& map, const char* key)
{
    if (map.format != MPV_FORMAT_NODE_MAP || !map.u.list) {
        return nullptr;
    }
    for (int i = 0; i < map.u.list->num; ++i) {
        if (qstrcmp(map.u.list->keys[i], key) == 0) {
            return &map.u.list->values[i];
        }
    }
    return nullptr;
}

QByteArray fixed(const char* pattern, double value)
{
    return QString::asprintf(pattern, value).toLatin1();
}

// Calls `done` once the first window of the application has painted and its picture is out.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QObject* owner, std::function<void()> done)
        : QObject(owner)
        , m_done(std::move(done))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && !m_fired) {
            m_fired = true;
            QCoreApplication::instance()->removeEventFilter(this);
            // Posted, so the window's backing store is flushed first.
            QTimer::singleShot(0, this, [this] {
                std::function<void()> done = std::move(m_done);
                deleteLater();
                done();
            });
        }
        return false;
    }

private:
    std::function<void()> m_done;
    bool m_fired = false;
};

} // namespace

MPVPlayerView::MPVPlayerView(QWidget* parent)
    : MPVPlayerView(false, nullptr, parent)
{
}

MPVPlayerView::MPVPlayerView(bool privatePlayback, std::shared_ptr<MPVStreamProvider> streamProvider, QWidget* parent)
    : QOpenGLWidget(parent)
    , m_streamProvider(std::move(streamProvider))
    , m_privatePlayback(privatePlayback)
{
    setFormat(playerSurfaceFormat());
    setAutoFillBackground(false);
    if (lazyLibraryOpen(LazyLibrary::mpv)) {
        create();
        return;
    }
    // The first view of a start makes its libmpv handle once the first window has painted, with
    // libmpv opened off the GUI thread. Whatever needs the handle before then (an open, a shown
    // view, a volume or property) makes it at once; a pause, seek or stop has no file to act on yet.
    m_handlePending = true;
    QPointer<MPVPlayerView> self(this);
    new AfterFirstPaint(this, [self] {
        if (self && self->m_handlePending) {
            openMPVInBackground(self, [self] {
                if (self) {
                    self->ensureHandle();
                }
            });
        }
    });
}

void MPVPlayerView::ensureHandle()
{
    if (m_handlePending) {
        m_handlePending = false;
        create();
    }
}

MPVPlayerView::~MPVPlayerView()
{
    // Dropping a view without shutdown would leak the libmpv instance and its threads.
    shutdown();
    // QOpenGLWidget destroys its context after this destructor: nothing of ours may run then.
    if (QOpenGLContext* glContext = context()) {
        disconnect(glContext, nullptr, this, nullptr);
    }
}

void MPVPlayerView::fail(const QString& failure)
{
    m_failure = failure;
    m_playbackState = 5;
}

void MPVPlayerView::failWithError(int error)
{
    fail(QString::fromUtf8(mpv_error_string(error)));
}

void MPVPlayerView::create()
{
    if (!openLazyLibrary(LazyLibrary::mpv)) {
        fail(lazyLibraryError(LazyLibrary::mpv));
        return;
    }
    ensureMPVNumericLocale();
    m_handle = mpv_create();
    if (!m_handle) {
        fail(QStringLiteral("create"));
        return;
    }

    static const char* const viewOptions[][2] = {
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"vo", "libmpv"},
        {"hwdec", "auto-copy-safe"},
        {"idle", "yes"},
        {"keep-open", "yes"},
        {"audio-display", "no"},
        {"sub-auto", "no"},
        {"audio-file-auto", "no"},
    };
    // Answers false once an option failed (and the view has failed).
    const auto setBaseOptions = [this](const auto& options) {
        for (const auto& option : options) {
            const int result = mpv_set_option_string(m_handle, option[0], option[1]);
            if (result == MPV_ERROR_OPTION_NOT_FOUND && mpvMayLackLoaderOption(option[0])) {
                continue;
            }
            if (result < 0) {
                failWithError(result);
                return false;
            }
        }
        return true;
    };
    if (!setBaseOptions(mpvIsolationOptions) || !setBaseOptions(viewOptions)) {
        return;
    }

    if (const QString failure = applyMPVPlayerInputOptions(m_handle); !failure.isEmpty()) {
        fail(failure);
        return;
    }

    if (m_privatePlayback) {
        static const char* const privateOptions[][2] = {
            {"access-references", "no"},
            {"load-unsafe-playlists", "no"},
            {"cache-on-disk", "no"},
            {"msg-level", "all=no"},
        };
        for (const auto& option : privateOptions) {
            if (mpv_set_option_string(m_handle, option[0], option[1]) < 0) {
                fail(QStringLiteral("private_input_policy"));
                return;
            }
        }
        if (!m_streamProvider
            || mpv_stream_cb_add_ro(m_handle, MPVStreamCallbacks::scheme, m_streamProvider.get(),
                                    [](void* userData, char* uri, mpv_stream_cb_info* info) {
                                        return MPVStreamCallbacks::open(userData, uri, info);
                                    })
                < 0) {
            fail(QStringLiteral("private_stream"));
            return;
        }
    }

    const int initialized = mpv_initialize(m_handle);
    if (initialized < 0) {
        failWithError(initialized);
        return;
    }

    for (const char* name : {"time-pos", "duration", "volume", "sub-delay", "secondary-sub-delay", "sub-pos",
                             "secondary-sub-pos", "speed"}) {
        mpv_observe_property(m_handle, 0, name, MPV_FORMAT_DOUBLE);
    }
    for (const char* name : {"pause", "eof-reached", "seekable", "paused-for-cache"}) {
        mpv_observe_property(m_handle, 0, name, MPV_FORMAT_FLAG);
    }
    mpv_observe_property(m_handle, 0, "track-list", MPV_FORMAT_NODE);
    // libmpv 0.35 has no delay or position of its own for the secondary subtitle.
    double probe = 0;
    m_secondarySubtitleTiming = mpv_get_property(m_handle, "secondary-sub-delay", MPV_FORMAT_DOUBLE, &probe) >= 0
        && mpv_get_property(m_handle, "secondary-sub-pos", MPV_FORMAT_DOUBLE, &probe) >= 0;
    // libmpv 0.35 takes the subtitle position as a whole percentage only.
    char* positionType = mpv_get_property_string(m_handle, "option-info/sub-pos/type");
    m_integerSubtitlePosition = positionType && qstrcmp(positionType, "Integer") == 0;
    mpv_free(positionType);
    mpv_observe_property(m_handle, 0, "width", MPV_FORMAT_INT64);
    mpv_observe_property(m_handle, 0, "height", MPV_FORMAT_INT64);
    m_createdOK = true;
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

void MPVPlayerView::shutdown()
{
    m_handlePending = false;
    cancelCapture();
    m_pendingOpen.reset();
    freeRenderContext();
    if (m_handle) {
        mpv_handle* handle = m_handle;
        m_handle = nullptr;
        // Stream callbacks may still run on libmpv's threads until the handle is gone: they keep
        // the provider alive through this copy.
        std::shared_ptr<MPVStreamProvider> provider = m_streamProvider;
        QThreadPool::globalInstance()->start([handle, provider]() { mpv_terminate_destroy(handle); });
    }
}

QByteArray MPVPlayerView::networkTimeoutOption(qint64 networkTimeout)
{
    qint64 seconds = networkTimeout < 11 ? 10 : networkTimeout;
    seconds = std::min<qint64>(seconds, 60);
    return QByteArray("network-timeout=") + QByteArray::number(seconds);
}

void MPVPlayerView::openURL(const QUrl& url, qint64 networkTimeout)
{
    requireObjectThread(this, "MPVPlayerView");
    ensureHandle();
    if (m_privacyObscured || !m_createdOK || !m_handle || m_renderSetupFailed) {
        m_playbackState = 5;
        return;
    }
    if (m_privatePlayback && url.scheme() != QLatin1String(MPVStreamCallbacks::scheme)) {
        fail(QStringLiteral("private_input_policy"));
        return;
    }
    if (!m_renderer) {
        cancelCapture();
        m_pendingOpen = PendingOpen{url, networkTimeout};
        m_failure.reset();
        m_playbackState = 1;
        return;
    }
    startOpen(url, networkTimeout);
}

void MPVPlayerView::startOpen(const QUrl& url, qint64 networkTimeout)
{
    cancelCapture();
    m_networkInput = !m_privatePlayback && (networkTimeout > 10 || !url.isLocalFile());

    m_buffering = false;
    m_failure.reset();
    m_loaded = false;
    m_ended = false;
    m_paused = false;
    m_position = 0;
    m_duration = 0;
    m_seekable = false;
    m_videoWidth = 0;
    m_videoHeight = 0;
    m_playbackState = 1;
    clearTracks();
    m_fence = StopFence{};
    m_fence.opening = true;

    setControlProperty("speed", "1");
    setControlProperty("aid", "auto");
    setControlProperty("sid", "auto");
    setControlProperty("secondary-sid", "no");
    setControlProperty("sub-delay", "0");
    if (m_secondarySubtitleTiming) {
        setControlProperty("secondary-sub-delay", "0");
    }
    setControlProperty("sub-pos", "100");
    if (m_secondarySubtitleTiming) {
        setControlProperty("secondary-sub-pos", "0");
    }
    if (m_videoToRestore) {
        // Video was switched off when a GL context went; the new file chooses its own again.
        m_videoToRestore.reset();
        setControlProperty("vid", "auto");
    }

    QByteArray target;
    const QString scheme = url.scheme().toLower();
    if (m_privatePlayback) {
        target = url.toString(QUrl::FullyEncoded).toUtf8();
    } else if (url.isLocalFile()) {
        target = QFile::encodeName(url.toLocalFile());
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        target = url.toString(QUrl::FullyEncoded).toUtf8();
    } else {
        m_fence.opening = false;
        fail(QStringLiteral("unsupported_address"));
        return;
    }

    const QByteArray timeoutOption = networkTimeoutOption(networkTimeout);
    const std::uint64_t id = ++m_serial;
    m_loadRequest = id;
    // libmpv 0.35: loadfile <url> <flags> <options>, without the later index argument.
    const char* command[] = {"loadfile", target.constData(), "replace", timeoutOption.constData(), nullptr};
    const int result = mpv_command_async(m_handle, id, command);
    if (result < 0) {
        m_fence.opening = false;
        failWithError(result);
    }
    setPaused(false);
}

void MPVPlayerView::stop()
{
    requireObjectThread(this, "MPVPlayerView");
    cancelCapture();
    m_pendingOpen.reset();
    // Without a render context (not shown yet, or between two GL contexts) libmpv may still have a
    // file: the stop goes to libmpv whenever a handle exists.
    if (m_handle) {
        m_fence.requested = true;
        m_playbackState = 1;
        advanceStop();
    } else {
        m_playbackState = 0;
    }
}

void MPVPlayerView::advanceStop()
{
    if (!m_handle) {
        return;
    }
    if (m_fence.requested && !m_fence.opening && m_fence.active && !m_fence.commandSent) {
        const std::uint64_t id = ++m_serial;
        m_stopRequest = id;
        const char* command[] = {"stop", nullptr};
        const int result = mpv_command_async(m_handle, id, command);
        if (result < 0) {
            failWithError(result);
            return;
        }
        m_fence.commandSent = true;
    }
    const bool complete = m_fence.requested && !m_fence.opening && !m_fence.active
        && !(m_fence.commandSent && !m_fence.acknowledged) && m_controlRequests.isEmpty()
        && m_captureRequests.isEmpty();
    if (!complete) {
        return;
    }
    m_loaded = false;
    m_ended = false;
    m_buffering = false;
    // An open that waits for a GL context is already under way.
    m_playbackState = m_pendingOpen ? 1 : 0;
    m_position = 0;
    m_duration = 0;
    m_seekable = false;
    m_fence = StopFence{};
    m_stopRequest = 0;
    clearTracks();
    update();
}

void MPVPlayerView::setPaused(bool paused)
{
    if (!m_handle || (!paused && m_privacyObscured)) {
        return;
    }
    int flag = paused ? 1 : 0;
    mpv_set_property_async(m_handle, ++m_serial, "pause", MPV_FORMAT_FLAG, &flag);
}

void MPVPlayerView::seekTo(double seconds)
{
    if (!std::isfinite(seconds) || !m_handle) {
        return;
    }
    const QByteArray target = fixed("%.6f", seconds);
    const char* command[] = {"seek", target.constData(), "absolute+exact", nullptr};
    mpv_command_async(m_handle, ++m_serial, command);
}

void MPVPlayerView::setPlaybackRate(double rate)
{
    if (!m_loaded || !std::isfinite(rate) || m_fence.requested) {
        return;
    }
    setControlProperty("speed", fixed("%.4f", std::clamp(rate, 0.25, 2.0)).constData());
}

void MPVPlayerView::setPlaybackVolume(double percent)
{
    ensureHandle();
    if (!std::isfinite(percent) || !m_handle) {
        return;
    }
    mpv_set_property_async(m_handle, ++m_serial, "volume", MPV_FORMAT_DOUBLE, &percent);
}

std::uint64_t MPVPlayerView::setControlProperty(const char* name, const char* value)
{
    ensureHandle();
    if (!m_handle) {
        return 0;
    }
    const char* command[] = {"set", name, value, nullptr};
    return sendControl(command);
}

std::uint64_t MPVPlayerView::sendControl(const char** command)
{
    ensureHandle();
    if (!m_handle) {
        return 0;
    }
    const std::uint64_t id = ++m_serial;
    if (mpv_command_async(m_handle, id, command) < 0) {
        ++m_controlFailureID;
        return 0;
    }
    m_controlRequests.insert(id);
    return id;
}

void MPVPlayerView::obscurePrivatePlayback()
{
    if (!m_privatePlayback) {
        return;
    }
    m_privacyObscured = true;
    cancelCapture();
    if (m_handle) {
        int yes = 1;
        mpv_set_property(m_handle, "mute", MPV_FORMAT_FLAG, &yes);
        mpv_set_property(m_handle, "pause", MPV_FORMAT_FLAG, &yes);
    }
    m_loaded = false;
    m_tracks.clear();
    m_videoWidth = 0;
    m_videoHeight = 0;
    repaint();
    stop();
}

void MPVPlayerView::requestTrackList()
{
    const std::uint64_t id = ++m_serial;
    m_trackRefresh = id;
    if (mpv_get_property_async(m_handle, id, "track-list", MPV_FORMAT_NODE) < 0) {
        m_trackRefresh = 0;
        ++m_controlFailureID;
    }
}

void MPVPlayerView::tick()
{
    requireObjectThread(this, "MPVPlayerView");
    if (!m_handle) {
        return;
    }
    for (int i = 0; i < maxEventsPerTick; ++i) {
        const mpv_event* event = mpv_wait_event(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) {
            break;
        }
        handleEvent(*event);
        if (!m_handle) {
            return;
        }
    }

    if (m_networkInput && m_loaded && !m_fence.requested && m_ended && m_duration > 0
        && m_duration - m_position > 2.0) {
        m_failure = QStringLiteral("network_incomplete");
        m_playbackState = 5;
        m_buffering = false;
    }

    if (m_renderer && (mpv_render_context_update(m_renderer) & MPV_RENDER_UPDATE_FRAME)) {
        update();
    }
}

void MPVPlayerView::handleEvent(const mpv_event& event)
{
    const std::uint64_t id = event.reply_userdata;

    if (event.event_id == MPV_EVENT_COMMAND_REPLY && m_captureRequests.contains(id)) {
        m_captureRequests.remove(id);
        if (id == m_captureRequest) {
            finishCapture(event);
        }
        advanceStop();
        return;
    }

    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        m_fence.opening = false;
        m_fence.active = true;
        m_fence.entryID = start ? start->playlist_entry_id : 0;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        m_loaded = true;
        m_playbackState = m_paused ? 3 : 2;
        requestTrackList();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end && m_fence.active && end->playlist_entry_id == m_fence.entryID) {
            m_fence.active = false;
            m_loaded = false;
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                failWithError(end->error);
                m_loaded = false;
            }
        }
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
        if (m_controlRequests.contains(id)) {
            m_controlRequests.remove(id);
            if (event.error < 0 && !m_fence.requested) {
                ++m_controlFailureID;
            }
            const auto import = m_subtitleImports.find(id);
            if (import != m_subtitleImports.end()) {
                if (event.error < 0) {
                    m_failedSubtitleURLs.append(import.value());
                }
                m_subtitleImports.erase(import);
            }
            if (m_controlRequests.isEmpty() && m_loaded && !m_fence.requested) {
                requestTrackList();
            }
        } else if (id != 0 && id == m_stopRequest) {
            // An error answer still means libmpv is done with the stop; waiting for an
            // acknowledgement that never comes would leave the view stopping for ever.
            m_fence.acknowledged = true;
            if (event.error < 0) {
                m_fence.active = false;
            }
        } else if (event.error < 0) {
            failWithError(event.error);
            if (id == m_loadRequest) {
                m_fence.opening = false;
            }
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
        if (id != 0 && id == m_trackRefresh) {
            m_trackRefresh = 0;
            if (event.error < 0) {
                if (!m_fence.requested) {
                    ++m_controlFailureID;
                }
            } else if (m_loaded) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (property && property->format == MPV_FORMAT_NODE && property->data) {
                    readTracks(static_cast<const mpv_node*>(property->data));
                }
            }
        }
        break;
    default:
        break;
    }

    advanceStop();

    if (event.event_id == MPV_EVENT_PROPERTY_CHANGE) {
        handlePropertyChange(event);
    }
}

void MPVPlayerView::handlePropertyChange(const mpv_event& event)
{
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    if (!property || !property->data || property->format == MPV_FORMAT_NONE) {
        return;
    }
    const QLatin1String name(property->name);
    switch (property->format) {
    case MPV_FORMAT_FLAG: {
        const bool value = *static_cast<const int*>(property->data) != 0;
        if (name == QLatin1String("pause")) {
            m_paused = value;
        } else if (name == QLatin1String("paused-for-cache")) {
            m_buffering = value;
        } else if (name == QLatin1String("eof-reached")) {
            m_ended = value;
        } else if (name == QLatin1String("seekable")) {
            m_seekable = value;
        } else {
            return;
        }
        if (m_loaded && !m_fence.requested) {
            m_playbackState = m_ended ? 4 : (m_paused ? 3 : 2);
        }
        break;
    }
    case MPV_FORMAT_INT64: {
        const auto value = *static_cast<const std::int64_t*>(property->data);
        if (name == QLatin1String("width")) {
            m_videoWidth = value;
        } else if (name == QLatin1String("height")) {
            m_videoHeight = value;
        }
        break;
    }
    case MPV_FORMAT_DOUBLE: {
        const double value = *static_cast<const double*>(property->data);
        if (!std::isfinite(value)) {
            return;
        }
        if (name == QLatin1String("time-pos")) {
            m_position = std::max(value, 0.0);
        } else if (name == QLatin1String("duration")) {
            m_duration = std::max(value, 0.0);
        } else if (name == QLatin1String("volume")) {
            m_volume = value;
        } else if (name == QLatin1String("speed")) {
            m_playbackRate = value;
        } else if (name == QLatin1String("sub-delay")) {
            m_primarySubtitleDelay = value;
        } else if (name == QLatin1String("secondary-sub-delay")) {
            m_secondarySubtitleDelay = value;
        } else if (name == QLatin1String("sub-pos")) {
            m_primarySubtitlePosition = value;
        } else if (name == QLatin1String("secondary-sub-pos")) {
            m_secondarySubtitlePosition = value;
        }
        break;
    }
    case MPV_FORMAT_NODE:
        if (name == QLatin1String("track-list") && m_loaded && !m_fence.requested) {
            readTracks(static_cast<const mpv_node*>(property->data));
        }
        break;
    default:
        break;
    }
}

// Tracks and subtitles.

void MPVPlayerView::clearTracks()
{
    m_audioOnly = false;
    m_tracks.clear();
    m_audioTrackID.reset();
    m_primarySubtitleID.reset();
    m_secondarySubtitleID.reset();
    m_primarySubtitleDelay = 0;
    m_secondarySubtitleDelay = 0;
    m_primarySubtitlePosition = 100;
    m_secondarySubtitlePosition = 0;
    m_trackRefresh = 0;
}

bool MPVPlayerView::updatingTracks() const
{
    return !m_controlRequests.isEmpty() || m_trackRefresh != 0;
}

void MPVPlayerView::readTracks(const mpv_node* trackList)
{
    if (!trackList || trackList->format != MPV_FORMAT_NODE_ARRAY || !trackList->u.list) {
        return;
    }
    // Each key is kept only when libmpv gives it in the format it is known by.
    static const std::pair<const char*, mpv_format> keys[] = {
        {"id", MPV_FORMAT_INT64},        {"type", MPV_FORMAT_STRING},     {"title", MPV_FORMAT_STRING},
        {"lang", MPV_FORMAT_STRING},     {"codec", MPV_FORMAT_STRING},    {"external", MPV_FORMAT_FLAG},
        {"selected", MPV_FORMAT_FLAG},   {"main-selection", MPV_FORMAT_INT64}, {"albumart", MPV_FORMAT_FLAG},
    };
    QList<QVariantMap> result;
    bool hasAudio = false;
    bool hasVideo = false;
    std::optional<QString> audio;
    std::optional<QString> primary;
    std::optional<QString> secondary;

    for (int i = 0; i < trackList->u.list->num; ++i) {
        const mpv_node& entry = trackList->u.list->values[i];
        if (entry.format != MPV_FORMAT_NODE_MAP || !entry.u.list) {
            continue;
        }
        QVariantMap track;
        for (const auto& [key, format] : keys) {
            const mpv_node* value = mapValue(entry, key);
            if (!value || value->format != format) {
                continue;
            }
            if (format == MPV_FORMAT_INT64) {
                track.insert(QString::fromLatin1(key), QVariant::fromValue<qint64>(value->u.int64));
            } else if (format == MPV_FORMAT_FLAG) {
                track.insert(QString::fromLatin1(key), QVariant::fromValue<qint64>(value->u.flag ? 1 : 0));
            } else if (const auto text = nodeText(*value)) {
                track.insert(QString::fromLatin1(key), *text);
            }
        }
        const QVariant typeValue = track.value(QStringLiteral("type"));
        const QString type = typeValue.typeId() == QMetaType::QString ? typeValue.toString() : QString();
        const auto flagSet = [&track](const char* key) {
            const QVariant value = track.value(QString::fromLatin1(key));
            return value.typeId() == QMetaType::LongLong && value.toLongLong() != 0;
        };
        if (type == QLatin1String("audio")) {
            hasAudio = true;
        }
        if (type == QLatin1String("video") && !flagSet("albumart")) {
            hasVideo = true;
        }
        if (type != QLatin1String("sub") && type != QLatin1String("audio")) {
            continue;
        }
        const QVariant idValue = track.value(QStringLiteral("id"));
        if (idValue.typeId() != QMetaType::LongLong) {
            continue;
        }
        const QString id = QString::number(idValue.toLongLong());
        track.insert(QStringLiteral("id"), id);
        result.append(track);
        if (flagSet("selected")) {
            if (type == QLatin1String("audio")) {
                audio = id;
            } else {
                const QVariant mainSelection = track.value(QStringLiteral("main-selection"));
                const bool inSecondSlot = mainSelection.typeId() == QMetaType::LongLong && mainSelection.toLongLong() == 1;
                (inSecondSlot ? secondary : primary) = id;
            }
        }
    }
    m_audioOnly = hasAudio && !hasVideo;
    m_tracks = result;
    m_audioTrackID = audio;
    m_primarySubtitleID = primary;
    m_secondarySubtitleID = secondary;
}

void MPVPlayerView::addSubtitleURL(const QUrl& url)
{
    if (!m_loaded || m_fence.requested || m_privacyObscured) {
        return;
    }
    if (!url.isLocalFile() && !(m_privatePlayback && url.scheme() == QLatin1String(MPVStreamCallbacks::scheme))) {
        return;
    }
    const QByteArray argument =
        url.isLocalFile() ? QFile::encodeName(url.toLocalFile()) : url.toString(QUrl::FullyEncoded).toUtf8();
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QByteArray title = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
    const char* command[] = {"sub-add", argument.constData(), "auto", title.constData(), nullptr};
    const std::uint64_t id = sendControl(command);
    if (id != 0) {
        m_subtitleImports.insert(id, url);
    } else {
        m_failedSubtitleURLs.append(url);
    }
}

QList<QUrl> MPVPlayerView::takeFailedSubtitleURLs()
{
    QList<QUrl> taken;
    taken.swap(m_failedSubtitleURLs);
    return taken;
}

void MPVPlayerView::selectAudioTrack(const std::optional<QString>& trackID)
{
    if (!m_loaded || m_fence.requested) {
        return;
    }
    setControlProperty("aid", trackID ? trackID->toUtf8().constData() : "no");
}

void MPVPlayerView::selectPrimarySubtitle(const std::optional<QString>& primary,
                                          const std::optional<QString>& secondary)
{
    if (!m_loaded || m_fence.requested) {
        return;
    }
    // Emptying the secondary slot first never asks libmpv to show one track in both slots.
    setControlProperty("secondary-sid", "no");
    setControlProperty("sid", primary ? primary->toUtf8().constData() : "no");
    if (secondary && secondary != primary) {
        setControlProperty("secondary-sid", secondary->toUtf8().constData());
    }
}

void MPVPlayerView::setSubtitleDelay(double seconds, bool secondary)
{
    if (!m_loaded || !std::isfinite(seconds) || m_fence.requested || (secondary && !m_secondarySubtitleTiming)) {
        return;
    }
    setControlProperty(secondary ? "secondary-sub-delay" : "sub-delay",
                       fixed("%.4f", std::clamp(seconds, -60.0, 60.0)).constData());
}

void MPVPlayerView::setSubtitlePosition(double percent, bool secondary)
{
    if (!m_loaded || !std::isfinite(percent) || m_fence.requested || (secondary && !m_secondarySubtitleTiming)) {
        return;
    }
    const double clamped = std::clamp(percent, 0.0, 100.0);
    setControlProperty(secondary ? "secondary-sub-pos" : "sub-pos",
                       fixed(m_integerSubtitlePosition ? "%.0f" : "%.2f", clamped).constData());
}

// Raw screenshots.

void MPVPlayerView::cancelCapture()
{
    ++m_captureToken;
    m_captureRequest = 0;
    CaptureCompletion completion = std::move(m_captureCompletion);
    m_captureCompletion = nullptr;
    if (completion) {
        completion(std::nullopt);
    }
}

void MPVPlayerView::captureFrame(CaptureCompletion completion)
{
    captureFrameIncludingSubtitles(true, std::move(completion));
}

void MPVPlayerView::captureFrameIncludingSubtitles(bool includeSubtitles, CaptureCompletion completion)
{
    if (m_privatePlayback || !m_loaded || m_fence.requested || m_captureCompletion || m_encodingCapture
        || m_videoWidth <= 0 || !m_handle) {
        if (completion) {
            completion(std::nullopt);
        }
        return;
    }
    m_captureCompletion = std::move(completion);
    const std::uint64_t id = ++m_serial;
    m_captureRequest = id;
    ++m_captureToken;
    // libmpv 0.35 takes only the flags and always answers "bgr0".
    const char* command[] = {"screenshot-raw", includeSubtitles ? "subtitles" : "video", nullptr};
    if (mpv_command_async(m_handle, id, command) < 0) {
        cancelCapture();
        return;
    }
    m_captureRequests.insert(id);
}

void MPVPlayerView::finishCapture(const mpv_event& event)
{
    m_captureRequest = 0;
    const auto* reply = static_cast<const mpv_event_command*>(event.data);
    if (event.error < 0 || !reply || reply->result.format != MPV_FORMAT_NODE_MAP) {
        cancelCapture();
        return;
    }
    const mpv_node& result = reply->result;
    const auto integer = [&result](const char* key) -> std::int64_t {
        const mpv_node* value = mapValue(result, key);
        return value && value->format == MPV_FORMAT_INT64 ? value->u.int64 : 0;
    };
    MPVRawFrame frame;
    frame.width = integer("w");
    frame.height = integer("h");
    frame.stride = integer("stride");
    if (const mpv_node* format = mapValue(result, "format")) {
        frame.format = nodeText(*format).value_or(QString());
    }
    if (const mpv_node* data = mapValue(result, "data");
        data && data->format == MPV_FORMAT_BYTE_ARRAY && data->u.ba) {
        frame.data = static_cast<const unsigned char*>(data->u.ba->data);
        frame.size = data->u.ba->size;
    }
    std::optional<QImage> image = frame.toImage();
    if (!image) {
        cancelCapture();
        return;
    }

    m_encodingCapture = true;
    const std::uint64_t token = m_captureToken;
    QPointer<MPVPlayerView> self(this);
    QtConcurrent::run([image = std::move(*image)]() {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            return QByteArray();
        }
        return png;
    }).then(this, [self, token](const QByteArray& png) {
        if (!self) {
            return;
        }
        self->m_encodingCapture = false;
        if (self->m_captureToken != token) {
            return;
        }
        CaptureCompletion completion = std::move(self->m_captureCompletion);
        self->m_captureCompletion = nullptr;
        if (completion) {
            completion(png.isEmpty() ? std::nullopt : std::optional<QByteArray>(png));
        }
    });
}

} // namespace quorvel
