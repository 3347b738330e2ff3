/*
 * Declares a PlayerEngine that owns an MPVEngine and hands out a gate in front of it. Code that
 * plays media uses the reference from playback(), which is the nested Guarded object and not the
 * engine, and both sides share m_shutDown. After shutdown() the engine is still owned here, but
 * commands through the gate no longer reach it.
 */
#pragma once

#include "app/player/PlayerEngine.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlaybackSnapshot.h"

namespace quorvel {

// Only declared here, so the constructor and destructor are defined in the source file, where the
// unique_ptr can see the full type.
class MPVEngine;

// The real engine of a player window: MPVEngine with its view and picture-in-picture controller.
class MPVPlayerEngine final : public PlayerEngine {
public:
    explicit MPVPlayerEngine(const PlayerEngineOptions& options);
    ~MPVPlayerEngine() override;

    static PlayerEngineFactory factory();

    // Reaches the engine directly, past the Guarded gate, so calls made through it are not stopped
    // by shutdown().
    MPVEngine& engine() const { return *m_engine; }

    // Returns the same object before and after shutdown, so a caller may keep the reference as
    // long as this engine lives.
    PlaybackEngine& playback() override;
    QWidget* surface() const override;
    qint64 videoWidth() const override;
    bool audioOnly() const override;
    bool secondarySubtitleTiming() const override;
    std::optional<QUrl> currentURL() const override;
    void captureFrame(bool includingSubtitles, CaptureCompletion completion) override;
    void shutdown() override;
    void obscurePrivatePlayback() override;
    bool canStartPictureInPicture() const override;
    void togglePictureInPicture() override;
    PictureInPicture pictureInPicture() const override;
    void setPictureInPictureCallbacks(std::function<void()> didStart, std::function<void()> didClose,
                                      std::function<void()> showWindow) override;

    bool isShutDown() const { return m_shutDown; }

private:
    // Forwards to the engine until shutdown; afterwards every call is a no-op and snapshots
    // show nothing loaded.
    class Guarded final : public PlaybackEngine {
    public:
        explicit Guarded(MPVPlayerEngine& owner) : m_owner(owner) {}
        void open(const QUrl& url) override;
        void stop() override;
        void setPaused(bool paused) override;
        void seek(double seconds) override;
        void setRate(double rate) override;
        void setVolume(double percent) override;
        void addSubtitle(const QUrl& url) override;
        void selectAudioTrack(const std::optional<QString>& trackID) override;
        void selectSubtitles(const std::optional<QString>& primary, const std::optional<QString>& secondary) override;
        void setSubtitleDelay(double seconds, SubtitleSlot slot) override;
        void setSubtitlePosition(double percent, SubtitleSlot slot) override;
        PlaybackSnapshot snapshot() override;

    private:
        PlaybackEngine* live() const;
        // The owner holds this object as a member, so the reference cannot outlive it.
        MPVPlayerEngine& m_owner;
    };

    std::unique_ptr<MPVEngine> m_engine;
    // Built before m_shutDown is initialised, which works because the constructor only stores the
    // reference and reads nothing through it.
    Guarded m_guarded{*this};
    // Goes from false to true in shutdown() and is never set back, so a shut-down engine cannot be
    // revived.
    bool m_shutDown = false;
};

} // namespace quorvel
