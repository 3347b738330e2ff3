/*
 * Allows a request once enough playback has built up since the last one and that request is old
 * enough.
 */
#include "core/ReviewPolicy.h"

#include "core/ReviewState.h"

#include <QDateTime>

namespace quorvel::ReviewPolicy {

bool canRequest(const ReviewState& state, const QDateTime& now)
{
    if (!state.isValid()) {
        return false;
    }
    if (state.playbackSeconds - state.playbackSecondsAtLastRequest < requiredPlaybackSeconds) {
        return false;
    }
    if (!now.isValid()) {
        return false;
    }
    if (!state.lastRequest) {
        return true;
    }
    const qint64 elapsedMs = state.lastRequest->msecsTo(now);
    // A last request dated after `now` gives a negative span, so it is refused too.
    return double(elapsedMs) >= minimumRequestIntervalSeconds * 1000;
}

} // namespace quorvel::ReviewPolicy
