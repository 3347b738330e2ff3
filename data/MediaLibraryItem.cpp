/*
 * Turns a library entry into the JSON it is stored as and reads it back. Writing goes field by
 * field and leaves out optionals that are unset; reading goes through the libraryjson helpers, and
 * a decoding error leaves the function before a half-filled item can be returned. Both directions
 * spell the field names separately, so a name changed in one must be changed in the other or the
 * value is lost between runs. The four-value constructor fills in defaults that decoding
 * deliberately does not.
 */
#include "data/MediaLibraryItem.h"

#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

namespace quorvel {

namespace {

// Shared by both directions of Source, so writer and reader cannot drift apart; changing a value
// makes sources already stored unreadable.
const QString fileKey = QStringLiteral("file");
const QString networkKey = QStringLiteral("network");
const QString payloadKey = QStringLiteral("_0");

} // namespace

QJsonObject MediaLibraryItem::Source::toJson() const
{
    // A file source with value "Media/a.mp4" becomes {"file": {"_0": "Media/a.mp4"}}; a network
    // source differs in the outer key.
    return QJsonObject{{kind == Kind::file ? fileKey : networkKey, QJsonObject{{payloadKey, value}}}};
}

MediaLibraryItem::Source MediaLibraryItem::Source::fromJson(const QJsonValue& json)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(json, QStringLiteral("source"));
    const bool hasFile = o.contains(fileKey);
    const bool hasNetwork = o.contains(networkKey);
    // Equal flags mean that both keys are there or neither is; past this point exactly one exists,
    // so hasFile alone picks the key and the kind.
    if (hasFile == hasNetwork) {
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch,
                                QStringLiteral("Invalid number of keys found, expected one."));
    }
    const QString key = hasFile ? fileKey : networkKey;
    const QJsonObject payload = requireObject(o.value(key), key);
    const QString text = requireString(payload, payloadKey);
    return hasFile ? Source::file(text) : Source::network(text);
}

MediaLibraryItem::MediaLibraryItem(const QUuid& id, const QString& name, const Source& source, const QDateTime& added)
    : id(id), name(name), source(source), added(added), revisions(MediaRevisions(1, 0, 0))
{
    // A network item has no copy on this device, so its localCopyID stays unset.
    if (source.isFile()) {
        localCopyID = QUuid::createUuid();
    }
}

QList<QUuid> MediaLibraryItem::effectiveSubtitleIDs() const
{
    // Presence decides, not content: a set but empty `subtitles` gives an empty result and does
    // not fall back to subtitleIDs.
    if (subtitles) {
        QList<QUuid> ids;
        ids.reserve(subtitles->size());
        for (const MediaSubtitleReference& s : *subtitles) {
            ids.append(s.id);
        }
        return ids;
    }
    return subtitleIDs.value_or(QList<QUuid>());
}

QJsonObject MediaLibraryItem::toJson() const
{
    // An unset optional writes no key at all, while a list that is set but empty is written as an
    // empty array, so the two states stay distinct.
    QJsonObject o;
    o.insert(QStringLiteral("id"), PersistedJson::encodeUuid(id));
    if (localCopyID) {
        o.insert(QStringLiteral("localCopyID"), PersistedJson::encodeUuid(*localCopyID));
    }
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("source"), source.toJson());
    o.insert(QStringLiteral("added"), PersistedJson::encodeDate(added));
    if (duration) {
        o.insert(QStringLiteral("duration"), libraryjson::encodeDouble(*duration));
    }
    if (historyID) {
        o.insert(QStringLiteral("historyID"), *historyID);
    }
    if (revisions) {
        o.insert(QStringLiteral("revisions"), revisions->toJson());
    }
    if (subtitleIDs) {
        QJsonArray a;
        for (const QUuid& s : *subtitleIDs) {
            a.append(PersistedJson::encodeUuid(s));
        }
        o.insert(QStringLiteral("subtitleIDs"), a);
    }
    if (subtitles) {
        QJsonArray a;
        for (const MediaSubtitleReference& s : *subtitles) {
            a.append(s.toJson());
        }
        o.insert(QStringLiteral("subtitles"), a);
    }
    if (size) {
        o.insert(QStringLiteral("size"), PersistedJson::encodeInt64(*size));
    }
    if (resume) {
        o.insert(QStringLiteral("resume"), resume->toJson());
    }
    if (contentFingerprint) {
        o.insert(QStringLiteral("contentFingerprint"), contentFingerprint->toJson());
    }
    return o;
}

MediaLibraryItem MediaLibraryItem::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("item"));
    // Starts from the default constructor so that JSON without localCopyID or revisions yields an
    // item without them, not one with a new random id and revision (1, 0, 0).
    MediaLibraryItem item;
    item.id = requireUuid(o, QStringLiteral("id"));
    item.localCopyID = optionalUuid(o, QStringLiteral("localCopyID"));
    item.name = requireString(o, QStringLiteral("name"));
    item.source = Source::fromJson(require(o, QStringLiteral("source")));
    item.added = requireDate(o, QStringLiteral("added"));
    item.duration = optionalDouble(o, QStringLiteral("duration"));
    item.historyID = optionalString(o, QStringLiteral("historyID"));
    if (const QJsonValue v = o.value(QStringLiteral("revisions")); !isAbsent(v)) {
        item.revisions = MediaRevisions::fromJson(v);
    }
    if (const QJsonValue v = o.value(QStringLiteral("subtitleIDs")); !isAbsent(v)) {
        QList<QUuid> ids;
        for (const QJsonValue& e : toArray(v, QStringLiteral("subtitleIDs"))) {
            ids.append(toUuid(e, QStringLiteral("subtitleIDs")));
        }
        // Assigned even when the array was empty, which keeps an empty list apart from a missing
        // one when the item is written again.
        item.subtitleIDs = ids;
    }
    if (const QJsonValue v = o.value(QStringLiteral("subtitles")); !isAbsent(v)) {
        QList<MediaSubtitleReference> subs;
        for (const QJsonValue& e : toArray(v, QStringLiteral("subtitles"))) {
            subs.append(MediaSubtitleReference::fromJson(e));
        }
        item.subtitles = subs;
    }
    item.size = optionalInt64(o, QStringLiteral("size"));
    if (const QJsonValue v = o.value(QStringLiteral("resume")); !isAbsent(v)) {
        item.resume = PortableResumeState::fromJson(v);
    }
    if (const QJsonValue v = o.value(QStringLiteral("contentFingerprint")); !isAbsent(v)) {
        item.contentFingerprint = MediaContentFingerprint::fromJson(v);
    }
    return item;
}

} // namespace quorvel
