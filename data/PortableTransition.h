#pragma once
// One move of an item between the ordinary library and the private space.

#include <QJsonObject>
#include <QString>

class QJsonValue;

namespace quorvel {

struct PortableTransition {
    // Both are plain texts so a snapshot can carry anything; isValid() decides what is known.
    QString direction;
    QString phase;

    PortableTransition() = default;
    PortableTransition(QString direction, QString phase) : direction(std::move(direction)), phase(std::move(phase)) {}

    // "intoPrivate" with "destinationVerified" or "completed"; "intoPublic" with "preparing",
    // "destinationVerified", "publicCommitted" or "completed". Exact, case-sensitive texts.
    bool isValid() const;
    // A known record that is not finished yet.
    bool isUnderWay() const;
    // A known record of a finished move.
    bool isCompleted() const;

    friend bool operator==(const PortableTransition&, const PortableTransition&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static PortableTransition fromJson(const QJsonValue& value);
};

} // namespace quorvel
