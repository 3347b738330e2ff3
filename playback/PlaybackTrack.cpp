/*
 * Converts track kinds to text and back; matching is exact and case-sensitive, so "audio" returns
 * Kind::audio while "Audio" returns nullopt.
 */
#include "playback/PlaybackTrack.h"

namespace quorvel {

QString PlaybackTrack::rawValue(Kind kind)
{
    return kind == Kind::audio ? QStringLiteral("audio") : QStringLiteral("subtitle");
}

std::optional<PlaybackTrack::Kind> PlaybackTrack::kindFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("audio")) {
        return Kind::audio;
    }
    if (raw == QLatin1String("subtitle")) {
        return Kind::subtitle;
    }
    return std::nullopt;
}

} // namespace quorvel
