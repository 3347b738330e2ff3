/*
 * Works out where and how fast playback of a record starts, whatever its stored fields hold.
 */
#include "data/MediaRecord.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {

MediaRecord::MediaRecord(QString id, QString name, QByteArray bookmark)
    : id(std::move(id)), name(std::move(name)), bookmark(std::move(bookmark))
{
}

double MediaRecord::resumePosition() const
{
    if (!std::isfinite(position) || position < 5) {
        return 0;
    }
    if (!std::isfinite(duration) || duration <= 0) {
        return 0;
    }
    // A 100 s medium resumes only below 95 s; a 1000 s one below 990 s, because the margin stops
    // at 10 s.
    const double margin = std::min(0.05 * duration, 10.0);
    return position < duration - margin ? position : 0;
}

double MediaRecord::resumeRate() const
{
    if (!std::isfinite(playbackRate)) {
        return 1;
    }
    return std::clamp(playbackRate, 0.25, 2.0);
}

} // namespace quorvel
