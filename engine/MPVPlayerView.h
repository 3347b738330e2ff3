#pragma once

#include "engine/BenchFrameCounters.h"
#include "engine/MPVVideoOverlay.h"

#include <QList>
#include <QSet>
#include <QWidget>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_node;
struct mpv_event;

class QOffscreenSurface;
class QSurfaceFormat;

namespace quorvel {

class MPVStreamProvider;
class MPVVideoRenderer;
class MPVVideoWindow;

// The native player surface: one libmpv handle and one OpenGL render context for the view's whole
// life. libmpv is driven asynchronously from the GUI thread; the owner calls tick() on every
// poll, which drains libmpv's events into the read-only properties below. Frames are drawn by a
// render thread of the view's own into a native window laid over the view, with whatever widgets
// lie above the view blended in.
class MPVPlayerView : public QWidget {
    Q_OBJECT

public:
    using CaptureCompletion = std::function<void(std::optional<QByteArray>)>;

    explicit MPVPlayerView(QWidget* parent = nullptr);
    MPVPlayerView(bool privatePlayback, std::shared_ptr<MPVStreamProvider> streamProvider, QWidget* parent = nullptr);
    ~MPVPlayerView() override;

    // Opening, control and the event drain.
    void openURL(const QUrl& url, qint64 networkTimeout = 10);
    void obscurePrivatePlayback();
    void stop();
    void advanceStop();
    void setPaused(bool paused);
    void seekTo(double seconds);
    void setPlaybackRate(double rate);
    void setPlaybackVolume(double percent);
    std::uint64_t setControlProperty(const char* name, const char* value);
    // A null-terminated argument list; answers the command identifier, 0 when refused at once.
    std::uint64_t sendControl(const char** command);
    void tick();

    // Raw screenshots: the completion is called exactly once on the GUI thread, with PNG data or nothing.
    void cancelCapture();
    void captureFrame(CaptureCompletion completion);
    void captureFrameIncludingSubtitles(bool includeSubtitles, CaptureCompletion completion);
    // The media time of the frame in the PNG being delivered, for its completion to read;
    // nothing when libmpv did not tell it.
    std::optional<double> capturedFrameTime() const { return m_capturedFrameTime; }

    // Tracks and subtitles.
    void clearTracks();
    bool updatingTracks() const;
    void addSubtitleURL(const QUrl& url);
    QList<QUrl> takeFailedSubtitleURLs();
    void selectAudioTrack(const std::optional<QString>& trackID);
    void selectPrimarySubtitle(const std::optional<QString>& primary, const std::optional<QString>& secondary);
    void setSubtitleDelay(double seconds, bool secondary);
    void setSubtitlePosition(double percent, bool secondary);
    void readTracks(const mpv_node* trackList);

    // Frees the render context on the render thread, ends that thread and destroys the libmpv
    // handle in the background. Idempotent.
    void shutdown();

    bool privatePlayback() const { return m_privatePlayback; }
    qint64 playbackState() const { return m_playbackState; }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    double volume() const { return m_volume; }
    double playbackRate() const { return m_playbackRate; }
    bool seekable() const { return m_seekable; }
    bool buffering() const { return m_buffering; }
    bool audioOnly() const { return m_audioOnly; }
    // Whether this libmpv has "secondary-sub-delay" and "secondary-sub-pos" (known once the
    // handle exists); without them the secondary slot's delay and position are refused.
    bool secondarySubtitleTiming() const { return m_secondarySubtitleTiming; }
    qint64 videoWidth() const { return m_videoWidth; }
    qint64 videoHeight() const { return m_videoHeight; }
    std::uint64_t renderedFrames() const;
    const std::optional<QString>& failure() const { return m_failure; }
    const QList<QVariantMap>& tracks() const { return m_tracks; }
    const std::optional<QString>& audioTrackID() const { return m_audioTrackID; }
    const std::optional<QString>& primarySubtitleID() const { return m_primarySubtitleID; }
    const std::optional<QString>& secondarySubtitleID() const { return m_secondarySubtitleID; }
    std::uint64_t controlFailureID() const { return m_controlFailureID; }
    double primarySubtitleDelay() const { return m_primarySubtitleDelay; }
    double secondarySubtitleDelay() const { return m_secondarySubtitleDelay; }
    double primarySubtitlePosition() const { return m_primarySubtitlePosition; }
    double secondarySubtitlePosition() const { return m_secondarySubtitlePosition; }

    // The network time-out option text libmpv gets for a requested time-out.
    static QByteArray networkTimeoutOption(qint64 networkTimeout);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class MPVPlayerViewTestAccess;

    struct StopFence {
        bool opening = false;
        bool active = false;
        bool requested = false;
        bool commandSent = false;
        bool acknowledged = false;
        std::int64_t entryID = 0;
    };
    // The GL surface libmpv draws on.
    static QSurfaceFormat surfaceFormat();
    void create();
    // Starts the render thread with its GL context and libmpv's render context on the first open;
    // false when there is none.
    bool ensureRenderContext();
    // Makes the libmpv handle now when the view put it off (see the constructor).
    void ensureHandle();
    void fail(const QString& failure);
    void failWithError(int error);
    void startOpen(const QUrl& url, qint64 networkTimeout);
    void requestTrackList();
    // libmpv 0.35 reads no packets of a subtitle track chosen again while paused until the
    // picture moves, so that picture would be drawn again without its cue: an exact seek to
    // where it stands reads them. Made during the track switch's own re-read, a seek from the
    // file could land on the next key frame; the view's seekable packet cache serves it instead.
    void reseekInPlace();
    void handleEvent(const mpv_event& event);
    void handlePropertyChange(const mpv_event& event);
    void finishCapture(const mpv_event& event);
    void finishCaptureTime(const mpv_event& event);
    void deliverCapture();
    void freeRenderContext();
    // Shows the video window while there is a picture to show and nothing opaque covers it, tells
    // the render thread where to draw, and hands it what lies over the video when that changed.
    void updateVideo();
    void setShowsVideo(bool shows);

    std::shared_ptr<MPVStreamProvider> m_streamProvider;
    bool m_privacyObscured = false;
    std::uint64_t m_captureRequest = 0;
    std::uint64_t m_captureToken = 0;
    bool m_encodingCapture = false;
    QSet<std::uint64_t> m_captureRequests;
    CaptureCompletion m_captureCompletion;
    // The time asked for right after the frame, and the encoded frame waiting for it.
    std::uint64_t m_captureTimeRequest = 0;
    std::optional<double> m_capturedFrameTime;
    std::optional<QByteArray> m_capturedPNG;
    mpv_handle* m_handle = nullptr;
    // The render thread, which owns libmpv's render context; none until the first open.
    std::unique_ptr<MPVVideoRenderer> m_renderer;
    std::uint64_t m_serial = 0;
    std::uint64_t m_stopRequest = 0;
    std::uint64_t m_loadRequest = 0;
    StopFence m_fence;
    bool m_loaded = false;
    bool m_paused = false;
    bool m_ended = false;
    bool m_networkInput = false;
    QSet<std::uint64_t> m_controlRequests;
    std::uint64_t m_trackRefresh = 0;
    QHash<std::uint64_t, QUrl> m_subtitleImports;
    // A subtitle choice is on its way: a paused picture is sought again once it is made.
    bool m_reseekAfterControls = false;
    // That seek, until the picture stands again; the tracks are read after it.
    std::uint64_t m_reseekRequest = 0;
    QList<QUrl> m_failedSubtitleURLs;
    bool m_privatePlayback = false;
    bool m_seekable = false;
    bool m_buffering = false;
    bool m_audioOnly = false;
    qint64 m_playbackState = 0;
    double m_position = 0;
    double m_duration = 0;
    double m_volume = 100;
    double m_playbackRate = 1;
    qint64 m_videoWidth = 0;
    qint64 m_videoHeight = 0;
    std::optional<QString> m_failure;
    QList<QVariantMap> m_tracks;
    std::optional<QString> m_audioTrackID;
    std::optional<QString> m_primarySubtitleID;
    std::optional<QString> m_secondarySubtitleID;
    std::uint64_t m_controlFailureID = 0;
    double m_primarySubtitleDelay = 0;
    double m_secondarySubtitleDelay = 0;
    double m_primarySubtitlePosition = 100;
    double m_secondarySubtitlePosition = 0;

    bool m_createdOK = false;
    // The handle is not made yet: libmpv was not open when the view was constructed.
    bool m_handlePending = false;
    bool m_renderSetupFailed = false;
    // Where the render thread's GL context is current when it has no window (made here: only the
    // GUI thread can make it).
    std::unique_ptr<QOffscreenSurface> m_offscreen;
    MPVVideoWindow* m_videoWindow = nullptr;
    QWidget* m_videoContainer = nullptr;
    MPVVideoOverlay m_overlay;
    // The video window is shown; the view leaves a transparent hole for it in the backing store.
    bool m_showsVideo = false;
    bool m_updatingVideo = false;
    // Whether this libmpv has "secondary-sub-delay" and "secondary-sub-pos" (0.35 has neither).
    bool m_secondarySubtitleTiming = false;
    // Whether "sub-pos" only takes whole numbers (0.35: an integer option).
    bool m_integerSubtitlePosition = false;
    // The smoothness benchmark's log of libmpv's frame counters; none outside it.
    std::unique_ptr<BenchFrameCounters> m_benchFrameCounters;
};

} // namespace quorvel
