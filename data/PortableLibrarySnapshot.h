#pragma once
// The versioned, self-contained description of one whole library (ordinary or private) that
// the two libraries exchange: media with their counters, groups, assignments, tombstones and
// the moves between the libraries. validate() decides whether one may be trusted.

#include "data/MediaContentFingerprint.h"
#include "data/MediaRevisions.h"
#include "data/PortableResumeState.h"
#include "data/PortableTransition.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

class QByteArray;
class QJsonValue;

namespace quorvel {

struct LibraryGroup;

struct PortableLibrarySnapshot {
    enum class Scope { ordinary, privateSpace };

    class ValidationError : public std::exception {
    public:
        enum Kind { unsupportedVersion, invalidData };

        explicit ValidationError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;

        friend bool operator==(const ValidationError& a, const ValidationError& b) { return a.m_kind == b.m_kind; }

    private:
        Kind m_kind;
    };

    // Limits of a valid snapshot (inclusive).
    static constexpr qsizetype maximumEncodedBytes = 16 * 1024 * 1024;
    static constexpr qsizetype maximumMedia = 10'000;
    static constexpr qsizetype maximumGroups = 10'000;
    static constexpr qsizetype maximumTombstones = 100'000;
    static constexpr qsizetype maximumMediaNameLength = 1'024;
    static constexpr qsizetype maximumGroupNameLength = 80;

    struct Media {
        QUuid id;
        QString name;
        QDateTime added;
        std::optional<double> duration;
        MediaRevisions revisions;
        QList<QUuid> subtitleIDs;
        std::optional<PortableResumeState> resume;
        std::optional<qint64> size;
        std::optional<QMap<QUuid, QString>> subtitleNames;
        std::optional<MediaContentFingerprint> contentFingerprint;

        Media() = default;
        Media(const QUuid& id, QString name, QDateTime added, std::optional<double> duration,
              const MediaRevisions& revisions, QList<QUuid> subtitleIDs, std::optional<PortableResumeState> resume,
              std::optional<qint64> size, std::optional<QMap<QUuid, QString>> subtitleNames,
              std::optional<MediaContentFingerprint> contentFingerprint);

        friend bool operator==(const Media&, const Media&) = default;

        // Throws JsonEncodingError for a non-finite number.
        QJsonObject toJson() const;
        // Throws JsonDecodingError.
        static Media fromJson(const QJsonValue& value);
    };

    struct Group {
        QUuid id;
        QString name;
        // The icon's semantic identifier ("music", "video", "folder", ...); any text travels.
        QString icon;
        MediaRevisions revisions;

        Group() = default;
        Group(const QUuid& id, QString name, QString icon, const MediaRevisions& revisions)
            : id(id), name(std::move(name)), icon(std::move(icon)), revisions(revisions) {}
        // The name as it is, the icon by its semantic identifier, absent counters as 0, 0, 0.
        explicit Group(const LibraryGroup& group);

        friend bool operator==(const Group&, const Group&) = default;

        QJsonObject toJson() const;
        // Throws JsonDecodingError.
        static Group fromJson(const QJsonValue& value);
    };

    std::optional<MediaRevisions> organizationRevisions;
    std::optional<QMap<QUuid, MediaRevisions>> groupTombstones;
    std::optional<QMap<QUuid, PortableTransition>> completedTransitions;
    Scope scope = Scope::ordinary;
    QMap<QUuid, MediaRevisions> tombstones;
    QMap<QUuid, PortableTransition> transitions;
    qint64 version = 1;
    QList<Media> media;
    QList<Group> groups;
    QMap<QUuid, QUuid> assignments;

    PortableLibrarySnapshot() = default;
    PortableLibrarySnapshot(qint64 version, QList<Media> media, QList<Group> groups, QMap<QUuid, QUuid> assignments,
                            Scope scope, QMap<QUuid, MediaRevisions> tombstones,
                            QMap<QUuid, PortableTransition> transitions,
                            std::optional<MediaRevisions> organizationRevisions,
                            std::optional<QMap<QUuid, MediaRevisions>> groupTombstones,
                            std::optional<QMap<QUuid, PortableTransition>> completedTransitions);

    friend bool operator==(const PortableLibrarySnapshot&, const PortableLibrarySnapshot&) = default;

    static QString scopeText(Scope scope);

    // Throws ValidationError (unsupportedVersion for a version other than 1, invalidData for
    // any other broken rule); changes nothing.
    void validate() const;

    // Checked reading of JSON bytes: more than 16 MiB throws invalidData before parsing;
    // malformed JSON or a wrong shape throws JsonDecodingError; then validate().
    static PortableLibrarySnapshot decode(const QByteArray& bytes);

    // Throws JsonEncodingError for a non-finite number.
    QJsonObject toJson() const;
    // Shape only, no validation. Throws JsonDecodingError.
    static PortableLibrarySnapshot fromJson(const QJsonValue& value);
};

} // namespace quorvel
