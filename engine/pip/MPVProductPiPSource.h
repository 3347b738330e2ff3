#pragma once
// Re-encodes the current media with a second, headless libmpv instance into fragmented MP4,
// and publishes it as a live HLS stream on a loopback server for the picture-in-picture player.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QTimer;

namespace quorvel {

class ProbeMP4Fragments;
struct ProbeMP4Segment;

class MPVProductPiPSource : public QObject {
    Q_OBJECT
public:
    MPVProductPiPSource(const QUrl& input, double position, const QList<QUrl>& subtitles,
                        const QMap<QString, QString>& options, QObject* parent = nullptr);
    ~MPVProductPiPSource() override;

    // Starts server, pipe, producer and drain; false (with `error` set to an errno when one
    // applies) when stopped, already started or the server or the pipe cannot start.
    bool start(int* error = nullptr);
    // The player's position in the stream, whether it is paused and its rate. The encoder keeps
    // 4.25 s ahead of that position, but no further ahead of real time at that rate: a player
    // whose clock runs fast (an audio device that takes samples at once) cannot pull it along.
    void followPlaybackTime(double time, bool paused, double rate = 1.0);
    void requestStop();
    bool released() const;
    QString playlistURL() const;
    QVariantMap metrics() const;
    void fail(const QString& identifier);

    // The libmpv options the producer sets before initialising (exposed for tests).
    QList<QPair<QString, QString>> encoderOptions() const;

private:
    struct Shared;
    void drain();
    bool publishPackets(const QList<ProbeMP4Segment>& segments);
    static void produce(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> _shared;
    QTimer* _timer = nullptr;
    std::unique_ptr<ProbeMP4Fragments> _fragments;
    bool _stopped = false;
    bool _initSent = false;
    bool _paused = false;
    quint64 _readBytes = 0;
    quint64 _audioPackets = 0;
    quint64 _segments = 0;
    double _encodedEnd = 0;
};

} // namespace quorvel
