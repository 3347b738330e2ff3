#pragma once
// Hands playback from the window's libmpv player to the floating picture-in-picture window and
// back. The media reaches the window's player through an encoder source that re-encodes it into
// a loopback HLS stream. Driven by the engine's tick (about every 16 ms), the window's events and
// its player's notifications; main thread only.

#include "engine/pip/PiPSystemPlayer.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace quorvel {

class Clock;
class MPVPiPSurface;
class MPVProductPiPSource;

class MPVPictureInPicture : public QObject, private PiPSystemPlayerDelegate {
    Q_OBJECT
public:
    // The floating window as the system player, the system clock.
    explicit MPVPictureInPicture(QObject* parent = nullptr);
    MPVPictureInPicture(PiPSystemPlayerFactory factory, const Clock& clock, QObject* parent = nullptr);
    ~MPVPictureInPicture() override;

    MPVPiPSurface* surface() const;
    bool supported() const;
    bool ownsPlayback() const { return _ownsPlayback; }
    bool active() const;
    bool preparing() const;
    bool entering() const;
    double playbackRate() const { return _playbackRate; }
    bool paused() const { return _paused; }
    bool ended() const { return _ended; }
    quint64 failureID() const { return _failureID; }
    double position() const;

    void setRestorePlayback(std::function<void(bool paused, double position)> callback) { _restorePlayback = std::move(callback); }
    void setDidStart(std::function<void()> callback) { _didStart = std::move(callback); }
    void setShowWindow(std::function<void()> callback) { _showWindow = std::move(callback); }
    void setDidClose(std::function<void()> callback) { _didClose = std::move(callback); }

    void startURL(const QUrl& url, const QList<QUrl>& subtitles, const QMap<QString, QString>& options, double position,
                  double duration, bool paused, double volume, bool muted);
    void tickWithDirectPlayerPaused(bool directPlayerPaused);
    void returnToWindow();
    void setPlaybackPaused(bool paused);
    void seekTo(double seconds);
    void setPlaybackRate(double rate);
    void setPlaybackVolume(double volume);
    void updateSubtitles(const QList<QUrl>& subtitles, const QMap<QString, QString>& options, bool muted);
    void stopRestoringPlayback(bool restore);

    // Tests that run the real encoder and window on a loaded machine: a step may take longer
    // than a user's 20 s there, so the limit only guards against a hang.
    static void setStepDeadlineForTesting(double seconds);

    // The current source's playlist address (empty without one); for diagnostics and tests.
    QString currentPlaylistURL() const;
    quint64 entrySerial() const { return _entrySerial; }

private:
    void pictureInPictureDidStart(PiPSystemPlayer* sender) override;
    void pictureInPictureFailedToStart(PiPSystemPlayer* sender) override;
    void pictureInPictureWillStop(PiPSystemPlayer* sender) override;
    void pictureInPictureDidStop(PiPSystemPlayer* sender) override;
    bool restoreUserInterface(PiPSystemPlayer* sender) override;
    void seekFinished(PiPSystemPlayer* sender, bool finished) override;
    void itemPlayedToEnd(PiPSystemPlayer* sender) override;

    void recordMilestone(const char* name);
    void beginSource();
    void attachPlayer();
    void rebuildAt(double position);
    void revealWindowForReturn();
    void fail();
    double mediaTime() const;
    double now() const;
    double clampedStart(double position) const;
    void dropSource();
    void dropPlayer();

    PiPSystemPlayerFactory _factory;
    const Clock& _clock;
    QPointer<MPVPiPSurface> _surface;
    PiPSystemPlayer* _player = nullptr;
    std::unique_ptr<MPVProductPiPSource> _source;
    QUrl _url;
    QList<QUrl> _subtitles;
    QMap<QString, QString> _options;
    bool _ownsPlayback = false;
    bool _paused = false;
    bool _ended = false;
    bool _waitingForDirectPause = false;
    bool _attached = false;
    bool _seekReady = false;
    bool _systemDismissal = false;
    bool _awaitingDidStop = false;
    bool _returnRequested = false;
    bool _windowShownForStop = false;
    bool _rebuilding = false;
    bool _stopping = false;
    bool _restore = false;
    bool _startRequested = false;
    bool _everStarted = false;
    bool _muted = false;
    double _offset = 0;
    double _duration = 0;
    double _volume = 100;
    double _frozenPosition = 0;
    double _deadline = 0;
    quint64 _generation = 0;
    quint64 _seekGeneration = 0;
    quint64 _failureID = 0;
    double _entryStart = 0;
    double _playbackRate = 1.0;
    quint64 _entrySerial = 0;
    QSet<QString> _milestones;
    std::function<void(bool, double)> _restorePlayback;
    std::function<void()> _didStart;
    std::function<void()> _showWindow;
    std::function<void()> _didClose;
};

} // namespace quorvel
