#include "engine/MPVPlayerView.h"

#include "engine/GuiStallProbe.h"
#include "engine/LazyLibraries.h"
#include "engine/MPVLocale.h"
#include "engine/MPVOptions.h"
#include "engine/MPVStreamCallbacks.h"
#include "engine/MPVStreamProvider.h"
#include "engine/MPVValues.h"
#include "engine/MPVVideoRenderer.h"
#include "engine/MPVVideoWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quorvel {

using mpvvalues::fixed;

namespace {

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
    : QWidget(parent)
    , m_streamProvider(std::move(streamProvider))
    , m_privatePlayback(privatePlayback)
{
    setAutoFillBackground(false);
    GuiStallProbe::startIfAsked();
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
    // The video window calls back into the view as its surface goes: it goes while the view is whole.
    delete m_videoContainer;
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
        // A computer without an audio device still plays music (silently, at its own pace);
        // libmpv would otherwise refuse every file without a picture as unplayable.
        {"audio-fallback-to-null", "yes"},
        // The packets already read stay seekable, so the seek in place after a subtitle choice
        // while paused is served from them (see selectPrimarySubtitle).
        {"demuxer-seekable-cache", "yes"},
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
    m_benchFrameCounters = BenchFrameCounters::startIfAsked(m_handle);
    m_createdOK = true;
}

void MPVPlayerView::shutdown()
{
    m_handlePending = false;
    cancelCapture();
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
    if (m_renderer && m_videoWindow) {
        // Returns once the render thread is done with the window: nothing more of this file
        // reaches it.
        m_renderer->releaseWindow(m_videoWindow);
    }
    updateVideo();
    repaint();
    stop();
}

} // namespace quorvel
