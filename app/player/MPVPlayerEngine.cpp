/*
 * Fits an MPVEngine to the PlayerEngine interface. Playback commands pass through the Guarded
 * member, which asks live() for the engine at each call and drops the call once shutdown() has set
 * m_shutDown. Questions about the picture go to the engine's view instead, with a plain fallback
 * when there is no view. Frame capture, obscuring and starting or toggling picture-in-picture
 * check the same flag themselves.
 */
#include "app/player/MPVPlayerEngine.h"

#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"
#include "engine/pip/MPVPictureInPicture.h"

#include <QPointer>

namespace quorvel {

MPVPlayerEngine::MPVPlayerEngine(const PlayerEngineOptions& options)
    : m_engine(std::make_unique<MPVEngine>(options.privatePlayback, options.downloadPreview, options.streamProvider))
{
}

MPVPlayerEngine::~MPVPlayerEngine()
{
    // This does not look at m_shutDown, so after an explicit shutdown() a view that still exists
    // is told to shut down a second time.
    if (m_engine->view())
        m_engine->view()->shutdown();
}

PlayerEngineFactory MPVPlayerEngine::factory()
{
    // The lambda captures nothing, so the factory can be copied and kept freely, and each call
    // builds a separate engine from the options given then.
    return [](const PlayerEngineOptions& options) -> std::unique_ptr<PlayerEngine> {
        return std::make_unique<MPVPlayerEngine>(options);
    };
}

PlaybackEngine& MPVPlayerEngine::playback() { return m_guarded; }

// The one place that decides whether a playback command goes through. The pointer is borrowed from
// m_engine and is fetched anew for each command, so it must not be stored across a shutdown.
PlaybackEngine* MPVPlayerEngine::Guarded::live() const
{
    return m_owner.m_shutDown ? nullptr : m_owner.m_engine.get();
}

void MPVPlayerEngine::Guarded::open(const QUrl& url)
{
    if (auto* e = live())
        e->open(url);
}
void MPVPlayerEngine::Guarded::stop()
{
    if (auto* e = live())
        e->stop();
}
void MPVPlayerEngine::Guarded::setPaused(bool paused)
{
    if (auto* e = live())
        e->setPaused(paused);
}
void MPVPlayerEngine::Guarded::seek(double seconds)
{
    if (auto* e = live())
        e->seek(seconds);
}
void MPVPlayerEngine::Guarded::setRate(double rate)
{
    if (auto* e = live())
        e->setRate(rate);
}
void MPVPlayerEngine::Guarded::setVolume(double percent)
{
    if (auto* e = live())
        e->setVolume(percent);
}
void MPVPlayerEngine::Guarded::addSubtitle(const QUrl& url)
{
    if (auto* e = live())
        e->addSubtitle(url);
}
void MPVPlayerEngine::Guarded::selectAudioTrack(const std::optional<QString>& trackID)
{
    if (auto* e = live())
        e->selectAudioTrack(trackID);
}
void MPVPlayerEngine::Guarded::selectSubtitles(const std::optional<QString>& primary,
                                               const std::optional<QString>& secondary)
{
    if (auto* e = live())
        e->selectSubtitles(primary, secondary);
}
void MPVPlayerEngine::Guarded::setSubtitleDelay(double seconds, SubtitleSlot slot)
{
    if (auto* e = live())
        e->setSubtitleDelay(seconds, slot);
}
void MPVPlayerEngine::Guarded::setSubtitlePosition(double percent, SubtitleSlot slot)
{
    if (auto* e = live())
        e->setSubtitlePosition(percent, slot);
}
PlaybackSnapshot MPVPlayerEngine::Guarded::snapshot()
{
    if (auto* e = live())
        return e->snapshot();
    // Callers get a usable snapshot even after shutdown and need no check of their own.
    return PlaybackSnapshot(PlaybackState::idle);
}

QWidget* MPVPlayerEngine::surface() const { return m_engine->surface(); }

qint64 MPVPlayerEngine::videoWidth() const { return m_engine->view() ? m_engine->view()->videoWidth() : 0; }

bool MPVPlayerEngine::audioOnly() const { return m_engine->view() && m_engine->view()->audioOnly(); }

bool MPVPlayerEngine::secondarySubtitleTiming() const
{
    return m_engine->view() && m_engine->view()->secondarySubtitleTiming();
}

std::optional<QUrl> MPVPlayerEngine::currentURL() const { return m_engine->currentURL(); }

void MPVPlayerEngine::captureFrame(bool includingSubtitles, CaptureCompletion completion)
{
    // On this path the completion runs before captureFrame() returns, so a caller must be ready
    // for its answer at once.
    if (m_shutDown || !m_engine->view()) {
        completion(std::nullopt);
        return;
    }
    // The completion may run after the view is gone. The weak pointer then reads as null, and the
    // picture is still delivered, just without its time.
    QPointer<MPVPlayerView> view = m_engine->view();
    view->captureFrameIncludingSubtitles(includingSubtitles, [view, completion = std::move(completion)](
                                                                 std::optional<QByteArray> png) {
        if (!png) {
            completion(std::nullopt);
            return;
        }
        completion(CapturedFrame{*png, view ? view->capturedFrameTime() : std::nullopt});
    });
}

void MPVPlayerEngine::shutdown()
{
    // The flag goes up first, so a playback command that arrives while the view is shutting down
    // already finds live() null. The engine object itself stays until destruction, which keeps
    // surface() and currentURL() usable.
    m_shutDown = true;
    if (m_engine->view())
        m_engine->view()->shutdown();
}

void MPVPlayerEngine::obscurePrivatePlayback()
{
    if (!m_shutDown && m_engine->view())
        m_engine->view()->obscurePrivatePlayback();
}

bool MPVPlayerEngine::canStartPictureInPicture() const
{
    return !m_shutDown && m_engine->canStartPictureInPicture();
}

void MPVPlayerEngine::togglePictureInPicture()
{
    if (!m_shutDown)
        m_engine->togglePictureInPicture();
}

void MPVPlayerEngine::setPictureInPictureCallbacks(std::function<void()> didStart, std::function<void()> didClose,
                                                   std::function<void()> showWindow)
{
    // Without a controller the callbacks are dropped, not kept for later, so this has to be called
    // while pip() returns one.
    if (MPVPictureInPicture* pip = m_engine->pip()) {
        pip->setDidStart(std::move(didStart));
        pip->setDidClose(std::move(didClose));
        pip->setShowWindow(std::move(showWindow));
    }
}

PlayerEngine::PictureInPicture MPVPlayerEngine::pictureInPicture() const
{
    const MPVPictureInPicture* pip = m_engine->pip();
    // With no controller the caller gets a value-initialised state, not an error.
    if (!pip)
        return {};
    return {pip->entering(), pip->active(), pip->ownsPlayback(), pip->failureID()};
}

} // namespace quorvel
