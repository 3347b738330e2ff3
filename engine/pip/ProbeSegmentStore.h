#pragma once
// One live HLS presentation in memory: the initialisation section and a bounded window of
// media segments, shared by the encoder (appends) and the loopback server (bodies).

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace quorvel {

class ProbeSegmentStore {
public:
    using ClockFunction = std::function<double()>;

    static constexpr qsizetype kMaxSegmentBytes = 2097152;
    static constexpr int kMaxSegments = 32;
    static constexpr quint64 kMaxBytes = 16777216;
    static constexpr int kWindow = 8;

    // Target duration 2, system uptime clock.
    ProbeSegmentStore();
    explicit ProbeSegmentStore(ClockFunction clock);
    // Target 1 when below 2, else 2.
    static ProbeSegmentStore* createWithTargetDuration(quint64 target, ClockFunction clock = {});

    QString sessionPath() const { return _sessionPath; }
    quint64 targetDuration() const { return _targetDuration; }

    bool setInitialization(const QByteArray& bytes);
    bool appendSegment(const QByteArray& data, double start, double duration);
    // Body for a request path; `contentType` is set as the path is recognised.
    std::optional<QByteArray> bodyForPath(const QString& path, QString& contentType);
    bool finish();
    void stop();
    QVariantMap metrics();

private:
    struct Segment {
        QByteArray data;
        quint64 sequence = 0;
        double start = 0;
        double duration = 0;
        std::optional<double> retireAfter;
    };

    std::vector<const Segment*> advertisedSegments() const;
    void purgeExpired();
    bool ready() const;
    QByteArray playlist() const;

    const QString _sessionPath;
    std::optional<QByteArray> _initialization;
    std::deque<Segment> _segments;
    ClockFunction _clock;
    double _maxPlaylistDuration = 0;
    quint64 _sequence = 0;
    quint64 _bytes = 0;
    quint64 _peakBytes = 0;
    quint64 _targetDuration = 2;
    bool _stopped = false;
    bool _ended = false;
    mutable QRecursiveMutex _lock;
};

} // namespace quorvel
