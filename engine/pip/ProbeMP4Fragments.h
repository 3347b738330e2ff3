#pragma once
// Incremental reader of the fragmented MP4 stream the picture-in-picture encoder writes.
// It accepts only the narrow shape that encoder produces and stops for good on anything else.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace quorvel {

// One timed media segment: a "moof" box followed by its "mdat" box.
struct ProbeMP4Segment {
    double start = 0;            // start of the video run, seconds
    double duration = 0;         // duration of the video run, seconds
    double audioStart = -1;      // -1 without audio
    double audioDuration = 0;
    quint64 audioSamples = 0;
    int inferredFinalVideoDuration = 0;
    QByteArray data;
};

class ProbeMP4Fragments {
public:
    static constexpr qsizetype kMaxBox = 2097152;
    static constexpr qsizetype kMaxBuffer = 4194304;

    ProbeMP4Fragments() = default;

    bool allowsVideoOnly() const { return _allowsVideoOnly; }
    void setAllowsVideoOnly(bool allows) { _allowsVideoOnly = allows; }

    // Segments completed by this chunk, in stream order.
    QList<ProbeMP4Segment> appendData(const QByteArray& chunk);
    // Ends the stream; returns the held-back final segment, if any.
    QList<ProbeMP4Segment> finish();

    std::optional<QByteArray> initialization() const { return _initialization; }
    QString failure() const { return _failure; }
    quint64 bufferedBytes() const;

private:
    struct Track {
        uint32_t scale = 0;
        bool video = false;
        uint32_t duration = 0;
        uint32_t flags = 0;
        uint32_t lastDuration = 0;
    };
    struct Timing {
        double start = -1, duration = 0, audioStart = -1, audioDuration = 0;
        quint64 audioSamples = 0;
        int inferred = 0;
    };

    void readMovie(const QByteArray& body);
    Timing readFragment(const QByteArray& body);
    void fail(const QString& reason);

    QByteArray _buffer;
    QByteArray _init;
    std::optional<QByteArray> _initialization;
    std::optional<QByteArray> _moof;
    std::map<uint32_t, Track> _tracks;
    std::optional<Timing> _timing;
    QString _failure;
    double _lastEnd = -1;
    std::optional<QByteArray> _normalizedBody;
    std::optional<ProbeMP4Segment> _terminal;
    bool _finished = false;
    bool _allowsVideoOnly = false;
};

} // namespace quorvel
