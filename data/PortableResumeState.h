#pragma once
// Where playback of an item stopped; moves between the library, the vault and the downloads.

#include <QDateTime>
#include <QJsonObject>

#include <optional>

class QJsonValue;

namespace quorvel {

struct PortableResumeState {
    double position = 0;
    double duration = 0;
    double rate = 1;
    std::optional<QDateTime> lastPlayed;

    PortableResumeState() = default;
    PortableResumeState(double position, double duration, double rate, std::optional<QDateTime> lastPlayed = std::nullopt)
        : position(position), duration(duration), rate(rate), lastPlayed(std::move(lastPlayed)) {}

    // Position and duration finite and not negative, rate finite within 0.25 ... 2.0.
    bool isValid() const;

    friend bool operator==(const PortableResumeState&, const PortableResumeState&) = default;

    // Throws JsonEncodingError for non-finite numbers.
    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static PortableResumeState fromJson(const QJsonValue& value);
};

} // namespace quorvel
