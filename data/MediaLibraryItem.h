#pragma once
// One entry of the media library with everything that travels with it.

#include "data/MediaContentFingerprint.h"
#include "data/MediaRevisions.h"
#include "data/MediaSubtitleReference.h"
#include "data/PortableResumeState.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QJsonValue;

namespace quorvel {

struct MediaLibraryItem {
    // Where the media is: a path relative to the documents folder, or a network address.
    struct Source {
        enum class Kind { file, network };
        Kind kind = Kind::file;
        QString value;

        static Source file(const QString& relativePath) { return Source{Kind::file, relativePath}; }
        static Source network(const QString& address) { return Source{Kind::network, address}; }
        bool isFile() const { return kind == Kind::file; }

        friend bool operator==(const Source&, const Source&) = default;

        QJsonObject toJson() const;
        // Exactly one of "file" and "network", each an object {"_0": text}. Throws JsonDecodingError.
        static Source fromJson(const QJsonValue& value);
    };

    QUuid id;
    std::optional<QUuid> localCopyID;
    QString name;
    Source source;
    QDateTime added;
    std::optional<double> duration;
    std::optional<QString> historyID;
    std::optional<MediaRevisions> revisions;
    std::optional<QList<QUuid>> subtitleIDs;
    std::optional<QList<MediaSubtitleReference>> subtitles;
    std::optional<qint64> size;
    std::optional<PortableResumeState> resume;
    std::optional<MediaContentFingerprint> contentFingerprint;

    // An empty value (for containers); real items come from the four-value constructor or JSON.
    MediaLibraryItem() = default;
    // A file source gets a new random localCopyID; revisions start at (1, 0, 0).
    MediaLibraryItem(const QUuid& id, const QString& name, const Source& source, const QDateTime& added);

    bool isLocal() const { return source.isFile(); }

    // The subtitle ids that describe the item: those of `subtitles` when present, else `subtitleIDs`.
    QList<QUuid> effectiveSubtitleIDs() const;

    friend bool operator==(const MediaLibraryItem&, const MediaLibraryItem&) = default;

    // Throws JsonEncodingError for non-finite numbers.
    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static MediaLibraryItem fromJson(const QJsonValue& value);
};

} // namespace quorvel
