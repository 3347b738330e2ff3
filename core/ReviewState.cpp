/*
 * Checks the playback record and converts it to and from JSON. Loading looks only at types and the
 * date, so a loaded state can still break the rules that isValid() tests; callers have to ask
 * separately.
 */
#include "core/ReviewState.h"

#include "platform/PersistedJson.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace quorvel {

namespace {

const QString playbackSecondsKey = QStringLiteral("playbackSeconds");
const QString lastRequestKey = QStringLiteral("lastRequest");
const QString atLastRequestKey = QStringLiteral("playbackSecondsAtLastRequest");

bool isUsableCounter(double value)
{
    return std::isfinite(value) && value >= 0;
}

} // namespace

bool ReviewState::isValid() const
{
    // The total may not lie below its value at the last request, because the difference between
    // them is the playback since then.
    return isUsableCounter(playbackSeconds) && isUsableCounter(playbackSecondsAtLastRequest)
        && playbackSeconds >= playbackSecondsAtLastRequest && (!lastRequest || lastRequest->isValid());
}

QJsonObject ReviewState::toJson() const
{
    QJsonObject object;
    object.insert(playbackSecondsKey, playbackSeconds);
    if (lastRequest) {
        object.insert(lastRequestKey, PersistedJson::encodeDate(*lastRequest));
    }
    object.insert(atLastRequestKey, playbackSecondsAtLastRequest);
    return object;
}

std::optional<ReviewState> ReviewState::fromJson(const QJsonObject& object)
{
    const QJsonValue seconds = object.value(playbackSecondsKey);
    const QJsonValue atLast = object.value(atLastRequestKey);
    if (!seconds.isDouble() || !atLast.isDouble()) {
        return std::nullopt;
    }
    ReviewState state;
    state.playbackSeconds = seconds.toDouble();
    state.playbackSecondsAtLastRequest = atLast.toDouble();
    const QJsonValue last = object.value(lastRequestKey);
    // A null date counts as absent, like a missing one; any other value that can't be decoded
    // rejects the whole object.
    if (!last.isUndefined() && !last.isNull()) {
        std::optional<QDateTime> date = PersistedJson::decodeDate(last);
        if (!date) {
            return std::nullopt;
        }
        state.lastRequest = *date;
    }
    return state;
}

} // namespace quorvel
