#pragma once
// A subtitle file kept with a library item, by its path relative to the documents folder.

#include <QJsonObject>
#include <QString>
#include <QUuid>

class QJsonValue;

namespace quorvel {

struct MediaSubtitleReference {
    QUuid id;
    QString name;
    QString relativePath;

    MediaSubtitleReference() = default;
    MediaSubtitleReference(const QUuid& id, QString name, QString relativePath)
        : id(id), name(std::move(name)), relativePath(std::move(relativePath)) {}

    friend bool operator==(const MediaSubtitleReference&, const MediaSubtitleReference&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static MediaSubtitleReference fromJson(const QJsonValue& value);
};

} // namespace quorvel
