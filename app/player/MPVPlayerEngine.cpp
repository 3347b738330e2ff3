#include "app/player/MPVPlayerEngine.h"

#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"
#include "engine/pip/MPVPictureInPicture.h"

namespace quorvel {

MPVPlayerEngine::MPVPlayerEngine(const PlayerEngineOptions& options)
    : m_engine(std::make_unique<MPVEngine>(options.privatePlayback, options.downloadPreview, options.streamProvider))
{
}

MPVPlayerEngine::~MPVPlayerEngine()
{
    if (m_engine->view())
        m_engine->view()->shutdown();
}

PlayerEngineFactory MPVPlayerEngine::factory()
{
    return [](const PlayerEngineOptions& options) -> std::unique_ptr<PlayerEngine> {
        return std::make_unique<MPVPlayerEngine>(options);
    };
}

PlaybackEngine& MPVPlayerEngine::playback() { return *m_engine; }

QWidget* MPVPlayerEngine::surface() const { return m_engine->surface(); }

qint64 MPVPlayerEngine::videoWidth() const { return m_engine->view() ? m_engine->view()->videoWidth() : 0; }

bool MPVPlayerEngine::audioOnly() const { return m_engine->view() && m_engine->view()->audioOnly(); }

std::optional<QUrl> MPVPlayerEngine::currentURL() const { return m_engine->currentURL(); }

void MPVPlayerEngine::captureFrame(bool includingSubtitles, CaptureCompletion completion)
{
    if (!m_engine->view()) {
        completion(std::nullopt);
        return;
    }
    m_engine->view()->captureFrameIncludingSubtitles(includingSubtitles, std::move(completion));
}

void MPVPlayerEngine::shutdown()
{
    if (m_engine->view())
        m_engine->view()->shutdown();
}

bool MPVPlayerEngine::canStartPictureInPicture() const { return m_engine->canStartPictureInPicture(); }

void MPVPlayerEngine::togglePictureInPicture() { m_engine->togglePictureInPicture(); }

PlayerEngine::PictureInPicture MPVPlayerEngine::pictureInPicture() const
{
    const MPVPictureInPicture* pip = m_engine->pip();
    if (!pip)
        return {};
    return {pip->entering(), pip->active(), pip->ownsPlayback(), pip->failureID()};
}

} // namespace quorvel
