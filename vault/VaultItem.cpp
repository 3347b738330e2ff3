/*
 * Turns the vault catalog's values into JSON and back, and cuts text to a number of visible
 * characters. Encoding nests: an item writes its subtitles and its transition through their own
 * toJson, and decoding mirrors that, so an exception from an inner value ends the decoding of the
 * whole item. Optional fields are written only when set, and a missing key reads back as an empty
 * optional. Keys and enum texts are the stored format, so a change to one has to be made on both
 * the writing and the reading side.
 */
#include "vault/VaultItem.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

namespace quorvel {

using namespace libraryjson;

// Counts graphemes, not UTF-16 units, so no combining mark is cut from its letter and no surrogate
// pair is split. Example: e, U+0301, x is three units; with maximum 1 the first boundary is at 2,
// and both units of the accented letter are returned. With a maximum of zero or less the loop does
// not run and the result is empty.
QString prefixCharacters(const QString& text, qsizetype maximum)
{
    if (text.size() <= maximum) {
        return text; // never more graphemes than code units
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype position = 0;
    while (count < maximum) {
        const qsizetype next = finder.toNextBoundary();
        // No boundary is left: the text has fewer graphemes than maximum although it has more
        // units, so it is returned whole. Two accented letters of two units each with maximum 3
        // end here, after the boundaries 2 and 4.
        if (next < 0) {
            return text;
        }
        position = next;
        ++count;
    }
    return text.left(position);
}

// Only fileID is generated; id is the caller's. In the initialiser list the name in parentheses is
// the parameter, so id(id) copies the argument.
VaultAttachment::VaultAttachment(const QUuid& id, QString name)
    : fileID(QUuid::createUuid()), id(id), name(std::move(name))
{
}

QJsonObject VaultAttachment::toJson() const
{
    QJsonObject o{
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("name"), name},
    };
    if (fileID) {
        o.insert(QStringLiteral("fileID"), PersistedJson::encodeUuid(*fileID));
    }
    return o;
}

VaultAttachment VaultAttachment::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, QStringLiteral("subtitles"));
    // Default-constructed so that no random fileID is made up: a missing key stays an empty
    // optional and is left out again by toJson.
    VaultAttachment a;
    a.fileID = optionalUuid(o, QStringLiteral("fileID"));
    a.id = requireUuid(o, QStringLiteral("id"));
    a.name = requireString(o, QStringLiteral("name"));
    return a;
}

// Any value but intoPrivate is written as intoPublic, so a further direction needs its own case
// here and in directionFromRawValue.
QString VaultTransition::rawValue(Direction direction)
{
    return direction == Direction::intoPrivate ? QStringLiteral("intoPrivate") : QStringLiteral("intoPublic");
}

QString VaultTransition::rawValue(Phase phase)
{
    switch (phase) {
    case Phase::preparing: return QStringLiteral("preparing");
    case Phase::destinationVerified: return QStringLiteral("destinationVerified");
    case Phase::publicCommitted: return QStringLiteral("publicCommitted");
    }
    // Reached only for a value outside the enum. With no default case in the switch, a compiler
    // can warn when a new phase has no text yet.
    return {};
}

std::optional<VaultTransition::Direction> VaultTransition::directionFromRawValue(const QString& text)
{
    if (text == QLatin1String("intoPrivate")) return Direction::intoPrivate;
    if (text == QLatin1String("intoPublic")) return Direction::intoPublic;
    return std::nullopt;
}

std::optional<VaultTransition::Phase> VaultTransition::phaseFromRawValue(const QString& text)
{
    if (text == QLatin1String("preparing")) return Phase::preparing;
    if (text == QLatin1String("destinationVerified")) return Phase::destinationVerified;
    if (text == QLatin1String("publicCommitted")) return Phase::publicCommitted;
    return std::nullopt;
}

QJsonObject VaultTransition::toJson() const
{
    QJsonObject o{
        {QStringLiteral("direction"), rawValue(direction)},
        {QStringLiteral("phase"), rawValue(phase)},
    };
    if (publicRelativePath) o.insert(QStringLiteral("publicRelativePath"), *publicRelativePath);
    if (publicHistoryID) o.insert(QStringLiteral("publicHistoryID"), *publicHistoryID);
    if (publicResume) o.insert(QStringLiteral("publicResume"), publicResume->toJson());
    return o;
}

VaultTransition VaultTransition::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, QStringLiteral("transition"));
    const QString directionText = requireString(o, QStringLiteral("direction"));
    const QString phaseText = requireString(o, QStringLiteral("phase"));
    const auto direction = directionFromRawValue(directionText);
    const auto phase = phaseFromRawValue(phaseText);
    // Tested before the transition is built, so the default direction and phase never stand in for
    // an unknown text.
    if (!direction || !phase) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Cannot initialize transition from invalid value."));
    }
    VaultTransition t(*direction, *phase);
    t.publicRelativePath = optionalString(o, QStringLiteral("publicRelativePath"));
    t.publicHistoryID = optionalString(o, QStringLiteral("publicHistoryID"));
    const QJsonValue resume = o.value(QStringLiteral("publicResume"));
    if (!isAbsent(resume)) {
        t.publicResume = PortableResumeState::fromJson(resume);
    }
    return t;
}

VaultItem::VaultItem(QString name)
    : id(QUuid::createUuid()), name(std::move(name)), added(QDateTime::currentDateTimeUtc())
{
    QUuid file;
    // A collision of two random UUIDs is very unlikely, but the loop turns the difference between
    // id and fileID into a guarantee.
    do {
        file = QUuid::createUuid();
    } while (file == id);
    fileID = file;
}

QJsonObject VaultItem::toJson() const
{
    QJsonArray subtitleArray;
    // The array is written even when it is empty, because fromJson requires the key; the order of
    // the list is kept.
    for (const VaultAttachment& a : subtitles) {
        subtitleArray.append(a.toJson());
    }
    QJsonObject o{
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("added"), PersistedJson::encodeDate(added)},
        {QStringLiteral("position"), encodeDouble(position)},
        {QStringLiteral("duration"), encodeDouble(duration)},
        {QStringLiteral("rate"), encodeDouble(rate)},
        {QStringLiteral("subtitles"), subtitleArray},
    };
    if (fileID) o.insert(QStringLiteral("fileID"), PersistedJson::encodeUuid(*fileID));
    if (lastPlayed) o.insert(QStringLiteral("lastPlayed"), PersistedJson::encodeDate(*lastPlayed));
    if (pendingSourceID) o.insert(QStringLiteral("pendingSourceID"), PersistedJson::encodeUuid(*pendingSourceID));
    if (revisions) o.insert(QStringLiteral("revisions"), revisions->toJson());
    if (transition) o.insert(QStringLiteral("transition"), transition->toJson());
    if (publicItem) o.insert(QStringLiteral("publicItem"), publicItem->toJson());
    if (size) o.insert(QStringLiteral("size"), PersistedJson::encodeInt64(*size));
    if (contentFingerprint) o.insert(QStringLiteral("contentFingerprint"), contentFingerprint->toJson());
    if (inheritedKey) o.insert(QStringLiteral("inheritedKey"), PersistedJson::encodeData(*inheritedKey));
    return o;
}

VaultItem VaultItem::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, QStringLiteral("items"));
    // The default constructor generates no ids and no added time; these come from required keys,
    // which throw when missing.
    VaultItem item;
    item.id = requireUuid(o, QStringLiteral("id"));
    item.name = requireString(o, QStringLiteral("name"));
    item.fileID = optionalUuid(o, QStringLiteral("fileID"));
    item.added = requireDate(o, QStringLiteral("added"));
    item.position = requireDouble(o, QStringLiteral("position"));
    item.duration = requireDouble(o, QStringLiteral("duration"));
    item.rate = requireDouble(o, QStringLiteral("rate"));
    item.lastPlayed = optionalDate(o, QStringLiteral("lastPlayed"));
    for (const QJsonValue& v : toArray(require(o, QStringLiteral("subtitles")), QStringLiteral("subtitles"))) {
        item.subtitles.append(VaultAttachment::fromJson(v));
    }
    item.pendingSourceID = optionalUuid(o, QStringLiteral("pendingSourceID"));
    // Nested optionals are tested for absence first, because their decoders expect a value:
    // VaultTransition::fromJson, for one, demands an object and would throw for an item that has
    // no transition.
    if (const QJsonValue v = o.value(QStringLiteral("revisions")); !isAbsent(v)) {
        item.revisions = MediaRevisions::fromJson(v);
    }
    if (const QJsonValue v = o.value(QStringLiteral("transition")); !isAbsent(v)) {
        item.transition = VaultTransition::fromJson(v);
    }
    if (const QJsonValue v = o.value(QStringLiteral("publicItem")); !isAbsent(v)) {
        item.publicItem = MediaLibraryItem::fromJson(v);
    }
    item.size = optionalInt64(o, QStringLiteral("size"));
    if (const QJsonValue v = o.value(QStringLiteral("contentFingerprint")); !isAbsent(v)) {
        item.contentFingerprint = MediaContentFingerprint::fromJson(v);
    }
    if (const QJsonValue v = o.value(QStringLiteral("inheritedKey")); !isAbsent(v)) {
        item.inheritedKey = toData(v, QStringLiteral("inheritedKey"));
    }
    return item;
}

} // namespace quorvel
