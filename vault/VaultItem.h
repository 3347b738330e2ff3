#pragma once
// The values the vault's sealed catalog keeps: one VaultItem per private video, a
// VaultAttachment per subtitle, and the move journal entry VaultTransition.

#include "data/MediaContentFingerprint.h"
#include "data/MediaLibraryItem.h"
#include "data/MediaRevisions.h"
#include "data/PortableResumeState.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QJsonValue;

namespace quorvel {

struct VaultAttachment {
    std::optional<QUuid> fileID;
    QUuid id;
    QString name;

    VaultAttachment() = default;
    // A new attachment: a new random fileID.
    VaultAttachment(const QUuid& id, QString name);

    friend bool operator==(const VaultAttachment&, const VaultAttachment&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static VaultAttachment fromJson(const QJsonValue& value);
};

struct VaultTransition {
    enum class Direction { intoPrivate, intoPublic };
    enum class Phase { preparing, destinationVerified, publicCommitted };

    static QString rawValue(Direction direction);
    static QString rawValue(Phase phase);
    // Exact, case-sensitive texts; anything else is nothing.
    static std::optional<Direction> directionFromRawValue(const QString& text);
    static std::optional<Phase> phaseFromRawValue(const QString& text);

    Direction direction = Direction::intoPrivate;
    Phase phase = Phase::preparing;
    std::optional<QString> publicRelativePath;
    std::optional<QString> publicHistoryID;
    std::optional<PortableResumeState> publicResume;

    VaultTransition() = default;
    VaultTransition(Direction direction, Phase phase, std::optional<QString> publicRelativePath = std::nullopt,
                    std::optional<QString> publicHistoryID = std::nullopt,
                    std::optional<PortableResumeState> publicResume = std::nullopt)
        : direction(direction), phase(phase), publicRelativePath(std::move(publicRelativePath)),
          publicHistoryID(std::move(publicHistoryID)), publicResume(std::move(publicResume)) {}

    friend bool operator==(const VaultTransition&, const VaultTransition&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError (also for an unknown direction or phase text).
    static VaultTransition fromJson(const QJsonValue& value);
};

struct VaultItem {
    static constexpr qsizetype maximumNameLength = 1024;

    QUuid id;
    QString name;
    std::optional<QUuid> fileID;
    QDateTime added;
    double position = 0;
    double duration = 0;
    double rate = 1.0;
    std::optional<QDateTime> lastPlayed;
    QList<VaultAttachment> subtitles;
    std::optional<QUuid> pendingSourceID;
    std::optional<MediaRevisions> revisions;
    std::optional<VaultTransition> transition;
    std::optional<MediaLibraryItem> publicItem;
    std::optional<qint64> size;
    std::optional<MediaContentFingerprint> contentFingerprint;
    std::optional<QByteArray> inheritedKey;

    VaultItem() = default;
    // A new item: random id, a random fileID that differs from it, added now.
    explicit VaultItem(QString name);

    friend bool operator==(const VaultItem&, const VaultItem&) = default;

    // Throws JsonEncodingError for a non-finite number.
    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static VaultItem fromJson(const QJsonValue& value);
};

// The first `maximum` user-perceived characters of `text`.
QString prefixCharacters(const QString& text, qsizetype maximum);

} // namespace quorvel
