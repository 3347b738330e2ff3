/*
 * Derives a default name from the URL path, ignoring trailing slashes: "/films/a.mkv/" gives
 * "a.mkv", while "/" stays "/".
 */
#include "playback/PlaybackFileLease.h"

namespace quorvel {

QString PlaybackFileLease::displayName() const
{
    QString path = url().path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 && path.size() > 1 ? path.mid(slash + 1) : path;
}

} // namespace quorvel
