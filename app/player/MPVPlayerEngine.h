#pragma once

#include "app/player/PlayerEngine.h"

namespace quorvel {

class MPVEngine;

// The real engine of a player window: MPVEngine with its view and picture-in-picture controller.
class MPVPlayerEngine final : public PlayerEngine {
public:
    explicit MPVPlayerEngine(const PlayerEngineOptions& options);
    ~MPVPlayerEngine() override;

    static PlayerEngineFactory factory();

    MPVEngine& engine() const { return *m_engine; }

    PlaybackEngine& playback() override;
    QWidget* surface() const override;
    qint64 videoWidth() const override;
    bool audioOnly() const override;
    std::optional<QUrl> currentURL() const override;
    void captureFrame(bool includingSubtitles, CaptureCompletion completion) override;
    void shutdown() override;
    bool canStartPictureInPicture() const override;
    void togglePictureInPicture() override;
    PictureInPicture pictureInPicture() const override;

private:
    std::unique_ptr<MPVEngine> m_engine;
};

} // namespace quorvel
