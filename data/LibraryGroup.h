#pragma once
// A named collection of library items with one of twelve icons.

#include "data/MediaRevisions.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QJsonValue;

namespace quorvel {

struct LibraryGroup {
    // Declaration order is the order of allCases and of the icon choices.
    enum class Icon { folder, star, heart, film, book, graduationcap, gamecontroller, airplane, camera, tv, music, video };

    static const QList<Icon>& allCases();
    // The symbol name the group stores ("music.note" for music, "play.rectangle" for video).
    static QString rawValue(Icon icon);
    // The stable name snapshots carry ("music", "video" for the last two).
    static QString semanticID(Icon icon);
    // Exact, case-sensitive match of a raw value.
    static std::optional<Icon> iconFromRawValue(const QString& rawValue);
    // "music" and "video", else any raw value, else folder.
    static Icon iconFromSemanticID(const QString& semanticID);
    // A bare icon in JSON: only the twelve raw values. Throws JsonDecodingError.
    static Icon iconFromJson(const QJsonValue& value);

    QUuid id;
    QString name;
    Icon icon = Icon::folder;
    std::optional<MediaRevisions> revisions;

    LibraryGroup() = default;
    LibraryGroup(const QUuid& id, QString name, Icon icon) : id(id), name(std::move(name)), icon(icon) {}

    friend bool operator==(const LibraryGroup&, const LibraryGroup&) = default;

    QJsonObject toJson() const;
    // An unknown, empty or missing icon reads as folder. Throws JsonDecodingError.
    static LibraryGroup fromJson(const QJsonValue& value);
};

} // namespace quorvel
