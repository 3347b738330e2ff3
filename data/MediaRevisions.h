#pragma once
// Three independent change counters of a library item or group. Writers advance a counter by
// exactly 1 and never let it reach Int64.max (nor go negative).

#include <QJsonObject>
#include <QtGlobal>

#include <limits>
#include <optional>

class QJsonValue;

namespace quorvel {

struct MediaRevisions {
    qint64 content = 0;
    qint64 metadata = 0;
    qint64 resume = 0;

    // The largest value a counter may hold; Int64.max itself is refused.
    static constexpr qint64 largestCounter = std::numeric_limits<qint64>::max() - 1;

    MediaRevisions() = default;
    MediaRevisions(qint64 content, qint64 metadata, qint64 resume)
        : content(content), metadata(metadata), resume(resume) {}

    static bool isValidCounter(qint64 counter) { return counter >= 0 && counter <= largestCounter; }
    // Every counter within 0 ... Int64.max - 1.
    bool isValid() const { return isValidCounter(content) && isValidCounter(metadata) && isValidCounter(resume); }

    // counter + 1, or nothing when the counter is invalid or the result would reach Int64.max.
    static std::optional<qint64> advanced(qint64 counter)
    {
        if (counter < 0 || counter >= largestCounter) {
            return std::nullopt;
        }
        return counter + 1;
    }

    friend bool operator==(const MediaRevisions&, const MediaRevisions&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static MediaRevisions fromJson(const QJsonValue& value);
};

} // namespace quorvel
