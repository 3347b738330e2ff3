#pragma once
// How much media has been played, and when a review was last requested.

#include <QDateTime>

#include <optional>

class QJsonObject;

namespace quorvel {

struct ReviewState {
    double playbackSeconds = 0;
    std::optional<QDateTime> lastRequest;
    double playbackSecondsAtLastRequest = 0;

    // Counters finite, not negative and not running backwards; a request date that is a real date.
    bool isValid() const;

    // "lastRequest" is left out when absent; other keys of a stored object are ignored.
    QJsonObject toJson() const;
    // Nothing when "playbackSeconds" or "playbackSecondsAtLastRequest" is missing or a value
    // has the wrong type.
    static std::optional<ReviewState> fromJson(const QJsonObject& object);

    friend bool operator==(const ReviewState&, const ReviewState&) = default;
};

} // namespace quorvel
