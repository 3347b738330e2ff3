/*
 * Keeps a live HLS stream in memory and answers request paths with its playlist, initialisation
 * section and segments. The initialisation section comes first and once, then segments, then an
 * optional finish; stop drops the bytes and shuts the store for good. A segment starts out
 * advertised, is later left out of the playlist but still served, and is purged after its
 * deadline. Public calls that touch this state take the lock, while the private helpers rely on
 * their caller holding it.
 */
#include "engine/pip/ProbeSegmentStore.h"

#include "platform/Clock.h"

#include <QUuid>

#include <cmath>

namespace quorvel {

ProbeSegmentStore::ProbeSegmentStore()
    : ProbeSegmentStore(ClockFunction{})
{
}

// The UUID gives each store its own path prefix, so addresses from another store do not match
// here. A supplied clock must count in seconds, because its values are added to segment durations.
ProbeSegmentStore::ProbeSegmentStore(ClockFunction clock)
    : _sessionPath(QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , _clock(clock ? std::move(clock) : ClockFunction([] { return SystemClock::shared().uptime(); }))
{
}

ProbeSegmentStore* ProbeSegmentStore::createWithTargetDuration(quint64 target, ClockFunction clock)
{
    auto* store = new ProbeSegmentStore(std::move(clock));
    store->_targetDuration = target < 2 ? 1 : 2;
    return store;
}

bool ProbeSegmentStore::setInitialization(const QByteArray& bytes)
{
    QMutexLocker locker(&_lock);
    if (_stopped || bytes.isEmpty() || bytes.size() > kMaxSegmentBytes || _initialization) {
        return false;
    }
    _initialization = bytes;
    _bytes += quint64(bytes.size());
    _peakBytes = std::max(_peakBytes, _bytes);
    return true;
}

// The pointers lead into the deque, so they must not outlive the lock or a purge.
std::vector<const ProbeSegmentStore::Segment*> ProbeSegmentStore::advertisedSegments() const
{
    std::vector<const Segment*> result;
    for (const Segment& segment : _segments) {
        if (!segment.retireAfter) {
            result.push_back(&segment);
        }
    }
    return result;
}

void ProbeSegmentStore::purgeExpired()
{
    const double now = _clock();
    // Segments retire oldest first, so a retired one never sits behind an advertised one and
    // checking the front is enough. An expired segment still waits for those ahead of it.
    while (!_segments.empty() && _segments.front().retireAfter && now >= *_segments.front().retireAfter) {
        _bytes -= quint64(_segments.front().data.size());
        _segments.pop_front();
    }
}

bool ProbeSegmentStore::appendSegment(const QByteArray& data, double start, double duration)
{
    QMutexLocker locker(&_lock);
    if (_stopped || _ended || !_initialization) {
        return false;
    }
    if (data.isEmpty() || data.size() > kMaxSegmentBytes) {
        return false;
    }
    if (!std::isfinite(start) || start < 0) {
        return false;
    }
    if (!std::isfinite(duration) || !(duration > 0) || duration > 2.0) {
        return false;
    }
    // HLS compares the rounded duration with the target: with target 1, 1.4 s passes, while 1.5 s
    // rounds to 2 and is refused.
    if (std::round(duration) > double(_targetDuration)) {
        return false;
    }
    // Purging first lets expired segments give back their places and bytes before the two limits
    // are checked.
    purgeExpired();
    if (_segments.size() >= size_t(kMaxSegments)) {
        return false;
    }
    if (_bytes + quint64(data.size()) > kMaxBytes) {
        return false;
    }
    _segments.push_back(Segment{data, _sequence, start, duration, std::nullopt});
    _sequence += 1;
    const auto advertised = advertisedSegments();
    // At the ninth advertised segment this is 1, so the sum covers the eight that stay listed once
    // the oldest is retired.
    const size_t first = advertised.size() > size_t(kWindow) ? advertised.size() - kWindow : 0;
    double windowDuration = 0;
    for (size_t i = first; i < advertised.size(); ++i) {
        windowDuration += advertised[i]->duration;
    }
    _maxPlaylistDuration = std::max(_maxPlaylistDuration, windowDuration);
    if (advertised.size() > size_t(kWindow)) {
        for (Segment& segment : _segments) {
            if (!segment.retireAfter) {
                // A client may still hold an older playlist, so the segment stays available for
                // its own length plus the longest window so far. With 2 s segments, a ninth append
                // at time 100 gives 100 + 2 + 16 = 118.
                segment.retireAfter = _clock() + segment.duration + _maxPlaylistDuration;
                break;
            }
        }
    }
    _bytes += quint64(data.size());
    _peakBytes = std::max(_peakBytes, _bytes);
    return true;
}

bool ProbeSegmentStore::ready() const
{
    if (_stopped) {
        return false;
    }
    const size_t advertised = advertisedSegments().size();
    // A live playlist is held back until three segments are listed; a finished one may be shorter,
    // as no more will come.
    return _ended ? advertised >= 1 : advertised > 2;
}

QByteArray ProbeSegmentStore::playlist() const
{
    const auto advertised = advertisedSegments();
    QByteArray text;
    text += "#EXTM3U\n";
    text += "#EXT-X-VERSION:7\n";
    text += "#EXT-X-TARGETDURATION:" + QByteArray::number(_targetDuration) + "\n";
    text += "#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(advertised.empty() ? 0 : advertised.front()->sequence) + "\n";
    text += "#EXT-X-INDEPENDENT-SEGMENTS\n";
    text += "#EXT-X-MAP:URI=\"init.mp4\"\n";
    for (const Segment* segment : advertised) {
        text += QByteArray("#EXTINF:") + QByteArray::number(segment->duration, 'f', 6) + ",\n";
        text += "segment-" + QByteArray::number(segment->sequence) + ".m4s\n";
    }
    if (_ended) {
        text += "#EXT-X-ENDLIST\n";
    }
    return text;
}

std::optional<QByteArray> ProbeSegmentStore::bodyForPath(const QString& path, QString& contentType)
{
    QMutexLocker locker(&_lock);
    if (_stopped) {
        return std::nullopt;
    }
    purgeExpired();
    if (path == _sessionPath + QStringLiteral("/init.mp4")) {
        contentType = QStringLiteral("video/mp4");
        // Before the section is set this is an empty optional, although the content type is
        // already filled in.
        return _initialization;
    }
    if (path == _sessionPath + QStringLiteral("/live.m3u8")) {
        if (!ready()) {
            return std::nullopt;
        }
        contentType = QStringLiteral("application/vnd.apple.mpegurl");
        return playlist();
    }
    for (const Segment& segment : _segments) {
        if (path == QStringLiteral("%1/segment-%2.m4s").arg(_sessionPath).arg(segment.sequence)) {
            contentType = QStringLiteral("video/iso.segment");
            return segment.data;
        }
    }
    return std::nullopt;
}

bool ProbeSegmentStore::finish()
{
    QMutexLocker locker(&_lock);
    if (_stopped || !_initialization || advertisedSegments().empty()) {
        return false;
    }
    _ended = true;
    return true;
}

void ProbeSegmentStore::stop()
{
    QMutexLocker locker(&_lock);
    // The peak and the sequence count are left alone, so metrics still report them after a stop.
    _stopped = true;
    _segments.clear();
    _initialization.reset();
    _bytes = 0;
}

QVariantMap ProbeSegmentStore::metrics()
{
    QMutexLocker locker(&_lock);
    return {
        {QStringLiteral("ended"), _ended},
        {QStringLiteral("playlistReady"), ready() ? 1 : 0},
        {QStringLiteral("retainedSegments"), quint64(_segments.size())},
        {QStringLiteral("advertisedSegments"), quint64(advertisedSegments().size())},
        {QStringLiteral("retainedBytes"), _bytes},
        {QStringLiteral("peakBytes"), _peakBytes},
        {QStringLiteral("segmentsProduced"), _sequence},
    };
}

} // namespace quorvel
