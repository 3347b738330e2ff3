#pragma once

#include "playback/PlaybackEngine.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class QWidget;

namespace quorvel {

class MPVPictureInPicture;
class MPVPlayerView;
class MPVStreamProvider;

// The one PlaybackEngine: a libmpv player view inside a container the player window embeds.
// GUI thread only. The window calls view()->shutdown() itself before it lets the engine go.
class MPVEngine final : public QObject, public PlaybackEngine {
    Q_OBJECT

public:
    MPVEngine(bool privatePlayback, bool downloadPreview, std::shared_ptr<MPVStreamProvider> streamProvider,
              QObject* parent = nullptr);
    ~MPVEngine() override;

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

    bool canStartPictureInPicture() const;
    void togglePictureInPicture();

    MPVPlayerView* view() const { return m_view; }
    // The picture-in-picture controller; the shell sets its didStart, showWindow and didClose.
    MPVPictureInPicture* pip() const;
    // 960 x 540 at creation; holds the view and, above it, the picture-in-picture surface.
    QWidget* surface() const { return m_surface; }
    const std::optional<QUrl>& currentURL() const { return m_currentURL; }
    const QUuid& mediaIdentity() const { return m_mediaIdentity; }
    const QList<QUrl>& subtitleURLs() const { return m_subtitleURLs; }
    bool downloadPreview() const { return m_downloadPreview; }

    // The view's track and subtitle settings in the form the picture-in-picture player takes.
    QMap<QString, QString> pictureInPictureOptions() const;
    // Shortest text that reads back as the same double; whole numbers keep one decimal ("100.0").
    static QString shortestDecimal(double value);

private:
    // Picture-in-picture: every call into the controller is made through these members.
    bool pipSupported() const;
    bool pipOwnsPlayback() const;
    bool pipPreparing() const;
    bool pipEnded() const;
    bool pipPaused() const;
    double pipPosition() const;
    double pipPlaybackRate() const;
    void pipStart();
    void pipReturnToWindow();
    void pipSetPlaybackPaused(bool paused);
    void pipSeekTo(double seconds);
    void pipSetPlaybackRate(double rate);
    void pipSetPlaybackVolume(double percent);
    void pipUpdateSubtitles();
    void pipStopRestoringPlayback(bool restore);
    void pipTick(bool directPlayerPaused);

    QPointer<MPVPlayerView> m_view;
    QPointer<MPVPictureInPicture> m_pip;
    QPointer<QWidget> m_surface;
    std::optional<QUrl> m_currentURL;
    QUuid m_mediaIdentity;
    QList<QUrl> m_subtitleURLs;
    bool m_stopping = false;
    bool m_downloadPreview = false;
};

} // namespace quorvel
