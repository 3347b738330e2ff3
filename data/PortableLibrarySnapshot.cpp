/*
 * Turns a library snapshot into JSON and back and decides whether one keeps the rules of the
 * exchange. Reading from bytes runs in fixed stages: size limit, JSON syntax, shape and field
 * types, then the rules that tie the parts together. The shape stage builds plain values and
 * accepts contradictory ones, so a snapshot built by a constructor or by fromJson is unchecked
 * until validate() has run on it. Shape errors surface as JsonDecodingError and broken rules as
 * ValidationError, so a caller can tell unreadable input from readable but inconsistent input.
 * Optional parts that are unset leave their key out of the JSON and come back unset.
 */
#include "data/PortableLibrarySnapshot.h"

#include "data/CharacterCount.h"
#include "data/JsonDecodingError.h"
#include "data/LibraryGroup.h"
#include "data/LibraryJson.h"
#include "data/UuidMapJson.h"
#include "platform/PersistedJson.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cmath>

namespace quorvel {

namespace {

using ValidationError = PortableLibrarySnapshot::ValidationError;


[[noreturn]] void invalid() { throw ValidationError(ValidationError::invalidData); }

// The argument is evaluated before the call, so the guard for an unset optional has to sit inside
// the expression, as in !x || x->isValid(); check() itself cannot protect a dereference.
void check(bool rule)
{
    if (!rule) {
        invalid();
    }
}

// Covers the rules one entry can answer for itself; uniqueness and references between entries need
// the ID sets that validate() builds.
void checkMedia(const PortableLibrarySnapshot::Media& entry)
{
    // The length counts characters as a reader sees them, not UTF-16 units, so size() would give a
    // different answer for combined characters. An empty name fails.
    check(userPerceivedLengthWithin(entry.name, 1, PortableLibrarySnapshot::maximumMediaNameLength));
    // -0.0 >= 0 holds, so negative zero counts as zero.
    check(!entry.duration || (std::isfinite(*entry.duration) && *entry.duration >= 0));
    check(entry.revisions.isValid());
    check(!entry.resume || entry.resume->isValid());
    check(!entry.contentFingerprint || entry.contentFingerprint->isValid());
    check(!entry.size || *entry.size >= 0);
    // Names may cover just some of the subtitles, but a name for an unlisted one fails: with
    // subtitleIDs A and B, names for A alone pass, while names for A and C throw at C.
    if (entry.subtitleNames) {
        for (auto it = entry.subtitleNames->cbegin(); it != entry.subtitleNames->cend(); ++it) {
            check(entry.subtitleIDs.contains(it.key()));
        }
    }
}

} // namespace

// Both results are string literals, so the pointer stays usable after the exception is gone and
// nothing here can throw.
const char* PortableLibrarySnapshot::ValidationError::what() const noexcept
{
    return m_kind == unsupportedVersion ? "unsupportedVersion" : "invalidData";
}

PortableLibrarySnapshot::Media::Media(const QUuid& id, QString name, QDateTime added, std::optional<double> duration,
                                      const MediaRevisions& revisions, QList<QUuid> subtitleIDs,
                                      std::optional<PortableResumeState> resume, std::optional<qint64> size,
                                      std::optional<QMap<QUuid, QString>> subtitleNames,
                                      std::optional<MediaContentFingerprint> contentFingerprint)
    : id(id)
    , name(std::move(name))
    , added(std::move(added))
    , duration(duration)
    , revisions(revisions)
    , subtitleIDs(std::move(subtitleIDs))
    , resume(std::move(resume))
    , size(size)
    , subtitleNames(std::move(subtitleNames))
    , contentFingerprint(std::move(contentFingerprint))
{
}

QJsonObject PortableLibrarySnapshot::Media::toJson() const
{
    QJsonArray subtitles;
    // The array keeps the list's order, which matters because equality of two entries compares the
    // lists position by position.
    for (const QUuid& subtitle : subtitleIDs) {
        subtitles.append(PersistedJson::encodeUuid(subtitle));
    }
    QJsonObject o{
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("added"), PersistedJson::encodeDate(added)},
        {QStringLiteral("revisions"), revisions.toJson()},
        {QStringLiteral("subtitleIDs"), subtitles},
    };
    if (duration) {
        o.insert(QStringLiteral("duration"), libraryjson::encodeDouble(*duration));
    }
    if (resume) {
        o.insert(QStringLiteral("resume"), resume->toJson());
    }
    if (size) {
        o.insert(QStringLiteral("size"), PersistedJson::encodeInt64(*size));
    }
    // Tests whether the map is set, not whether it has entries: a set but empty map still writes
    // its key and so stays distinct from an unset one.
    if (subtitleNames) {
        o.insert(QStringLiteral("subtitleNames"),
                 libraryjson::encodeUuidMap(*subtitleNames, [](const QString& name) { return QJsonValue(name); }));
    }
    if (contentFingerprint) {
        o.insert(QStringLiteral("contentFingerprint"), contentFingerprint->toJson());
    }
    return o;
}

// Fields are read one after another, so with several bad fields the first in this order decides
// the error. Ranges are left to checkMedia: a duration of -5 is read here and rejected there.
PortableLibrarySnapshot::Media PortableLibrarySnapshot::Media::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("media"));
    Media entry;
    entry.id = requireUuid(o, QStringLiteral("id"));
    entry.name = requireString(o, QStringLiteral("name"));
    entry.added = requireDate(o, QStringLiteral("added"));
    entry.duration = optionalDouble(o, QStringLiteral("duration"));
    entry.revisions = MediaRevisions::fromJson(require(o, QStringLiteral("revisions")));
    const QString subtitleKey = QStringLiteral("subtitleIDs");
    for (const QJsonValue& subtitle : toArray(require(o, subtitleKey), subtitleKey)) {
        entry.subtitleIDs.append(toUuid(subtitle, subtitleKey));
    }
    // value() gives Undefined for a missing key, so one lookup serves both the presence test and
    // the decoding.
    if (const QJsonValue v = o.value(QStringLiteral("resume")); !isAbsent(v)) {
        entry.resume = PortableResumeState::fromJson(v);
    }
    entry.size = optionalInt64(o, QStringLiteral("size"));
    const QString namesKey = QStringLiteral("subtitleNames");
    entry.subtitleNames = libraryjson::optionalUuidMap<QString>(o, namesKey, [&](const QJsonValue& v) { return toString(v, namesKey); });
    if (const QJsonValue v = o.value(QStringLiteral("contentFingerprint")); !isAbsent(v)) {
        entry.contentFingerprint = MediaContentFingerprint::fromJson(v);
    }
    return entry;
}

// Defined here rather than in the header because it needs the full LibraryGroup, which the header
// just forward-declares.
PortableLibrarySnapshot::Group::Group(const LibraryGroup& group)
    : id(group.id)
    , name(group.name)
    , icon(LibraryGroup::semanticID(group.icon))
    , revisions(group.revisions.value_or(MediaRevisions(0, 0, 0)))
{
}

QJsonObject PortableLibrarySnapshot::Group::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("revisions"), revisions.toJson()},
    };
}

// The four reads are arguments of one constructor call, whose evaluation order C++ leaves open, so
// with two bad fields either error may be the one thrown.
PortableLibrarySnapshot::Group PortableLibrarySnapshot::Group::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("group"));
    return Group(requireUuid(o, QStringLiteral("id")), requireString(o, QStringLiteral("name")),
                 requireString(o, QStringLiteral("icon")), MediaRevisions::fromJson(require(o, QStringLiteral("revisions"))));
}

// The initialisers follow the declaration order of the members, which is the order C++ uses, not
// the parameter order. No rule is checked here.
PortableLibrarySnapshot::PortableLibrarySnapshot(qint64 version, QList<Media> media, QList<Group> groups,
                                                 QMap<QUuid, QUuid> assignments, Scope scope,
                                                 QMap<QUuid, MediaRevisions> tombstones,
                                                 QMap<QUuid, PortableTransition> transitions,
                                                 std::optional<MediaRevisions> organizationRevisions,
                                                 std::optional<QMap<QUuid, MediaRevisions>> groupTombstones,
                                                 std::optional<QMap<QUuid, PortableTransition>> completedTransitions)
    : organizationRevisions(organizationRevisions)
    , groupTombstones(std::move(groupTombstones))
    , completedTransitions(std::move(completedTransitions))
    , scope(scope)
    , tombstones(std::move(tombstones))
    , transitions(std::move(transitions))
    , version(version)
    , media(std::move(media))
    , groups(std::move(groups))
    , assignments(std::move(assignments))
{
}

// These texts are the stored form and must match the comparisons in fromJson exactly; changing one
// side alone makes written snapshots unreadable.
QString PortableLibrarySnapshot::scopeText(Scope scope)
{
    return scope == Scope::privateSpace ? QStringLiteral("privateSpace") : QStringLiteral("ordinary");
}

// Stops at the first broken rule. The order matters for the version, which is tested first so that
// a snapshot of another version reports unsupportedVersion even if its data breaks other rules
// too.
void PortableLibrarySnapshot::validate() const
{
    if (version != 1) {
        throw ValidationError(ValidationError::unsupportedVersion);
    }

    // Bounds the lists before the sets below are built from them. Exactly 10,000 entries pass and
    // 10,001 fail.
    check(media.size() <= maximumMedia && groups.size() <= maximumGroups);

    QSet<QUuid> mediaIDs;
    mediaIDs.reserve(media.size());
    for (const Media& entry : media) {
        mediaIDs.insert(entry.id);
    }
    QSet<QUuid> groupIDs;
    groupIDs.reserve(groups.size());
    for (const Group& group : groups) {
        groupIDs.insert(group.id);
    }
    // A set drops duplicates, so a size difference reveals them: IDs A, B, A give a set of 2
    // against a list of 3. Media and group IDs are not compared with each other.
    check(mediaIDs.size() == media.size() && groupIDs.size() == groups.size());

    // Subtitle identifiers are keys across the whole library: unique, and never an item's.
    QSet<QUuid> subtitleIDs;
    // Runs after mediaIDs is complete, so a subtitle is also caught when it shares its ID with an
    // item later in the list.
    for (const Media& entry : media) {
        for (const QUuid& subtitle : entry.subtitleIDs) {
            check(!mediaIDs.contains(subtitle));
            // An insert that leaves the size unchanged means the ID was already there, whether
            // from this item or an earlier one.
            const qsizetype before = subtitleIDs.size();
            subtitleIDs.insert(subtitle);
            check(subtitleIDs.size() != before);
        }
    }

    // An item is either present or removed, never both.
    check(tombstones.size() <= maximumTombstones);
    for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it) {
        check(!mediaIDs.contains(it.key()) && it.value().isValid());
    }

    // A move under way needs its item present in this snapshot. As keys are unique and must be
    // media IDs, the media limit also bounds this map, which is why it has no size check of its
    // own.
    for (auto it = transitions.cbegin(); it != transitions.cend(); ++it) {
        check(mediaIDs.contains(it.key()) && it.value().isUnderWay());
    }

    check(!organizationRevisions || organizationRevisions->isValid());

    if (groupTombstones) {
        check(groupTombstones->size() <= maximumTombstones);
        // The same rule as for media: a group ID cannot be both listed and removed.
        for (auto it = groupTombstones->cbegin(); it != groupTombstones->cend(); ++it) {
            check(!groupIDs.contains(it.key()) && it.value().isValid());
        }
    }

    // The item of a finished move may be in either library or in neither: keys are not checked.
    if (completedTransitions) {
        check(completedTransitions->size() <= maximumTombstones);
        // Iterating a QMap this way yields its values, which is all that is needed here.
        for (const PortableTransition& transition : *completedTransitions) {
            check(transition.isCompleted());
        }
    }

    // Moves, whether under way or finished, belong to the private library's snapshot. A set but
    // empty completedTransitions passes for an ordinary one.
    if (scope == Scope::ordinary) {
        check(transitions.isEmpty() && (!completedTransitions || completedTransitions->isEmpty()));
    }

    // Both ends must be listed, so an assignment cannot point to a removed item or group. An item
    // without an assignment is valid, and the map's unique keys give an item at most one group.
    for (auto it = assignments.cbegin(); it != assignments.cend(); ++it) {
        check(mediaIDs.contains(it.key()) && groupIDs.contains(it.value()));
    }

    for (const Media& entry : media) {
        checkMedia(entry);
    }

    // Icons and unique names are the creating store's rules, not the exchange's.
    for (const Group& group : groups) {
        check(userPerceivedLengthWithin(group.name, 1, maximumGroupNameLength) && group.revisions.isValid());
    }
}

PortableLibrarySnapshot PortableLibrarySnapshot::decode(const QByteArray& bytes)
{
    // Counts encoded bytes, not characters: 16,777,216 bytes pass and one more is refused before
    // the parser allocates anything for them.
    if (bytes.size() > maximumEncodedBytes) {
        invalid();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("The given data was not valid JSON: %1.").arg(error.errorString()));
    }
    // Valid JSON may have an array at the top level, so input such as [] gets past the parser and
    // is stopped here.
    if (!document.isObject()) {
        throw JsonDecodingError::typeMismatch(QStringLiteral("snapshot"), QStringLiteral("an object"));
    }
    PortableLibrarySnapshot snapshot = fromJson(document.object());
    // fromJson has already run in full, so a snapshot of another version reaches the version check
    // just when its shape still matches this one; otherwise the caller sees a JsonDecodingError.
    snapshot.validate();
    return snapshot;
}

// Writes whatever the members hold without calling validate(), so a caller that needs a valid
// result has to validate first.
QJsonObject PortableLibrarySnapshot::toJson() const
{
    QJsonArray mediaArray;
    for (const Media& entry : media) {
        mediaArray.append(entry.toJson());
    }
    QJsonArray groupArray;
    for (const Group& group : groups) {
        groupArray.append(group.toJson());
    }
    // These seven keys are written even when their list or map is empty, because fromJson requires
    // them. QJsonObject sorts its keys, so the order here does not affect the output.
    QJsonObject o{
        {QStringLiteral("scope"), scopeText(scope)},
        {QStringLiteral("tombstones"), libraryjson::encodeUuidMap(tombstones, &MediaRevisions::toJson)},
        {QStringLiteral("transitions"), libraryjson::encodeUuidMap(transitions, &PortableTransition::toJson)},
        {QStringLiteral("version"), PersistedJson::encodeInt64(version)},
        {QStringLiteral("media"), mediaArray},
        {QStringLiteral("groups"), groupArray},
        {QStringLiteral("assignments"), libraryjson::encodeUuidMap(assignments, PersistedJson::encodeUuid)},
    };
    if (organizationRevisions) {
        o.insert(QStringLiteral("organizationRevisions"), organizationRevisions->toJson());
    }
    if (groupTombstones) {
        o.insert(QStringLiteral("groupTombstones"), libraryjson::encodeUuidMap(*groupTombstones, &MediaRevisions::toJson));
    }
    if (completedTransitions) {
        o.insert(QStringLiteral("completedTransitions"), libraryjson::encodeUuidMap(*completedTransitions, &PortableTransition::toJson));
    }
    return o;
}

// The members' defaults are not fallbacks for the required fields: scope and version are read with
// the require functions although both have a default.
PortableLibrarySnapshot PortableLibrarySnapshot::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("snapshot"));
    PortableLibrarySnapshot snapshot;
    if (const QJsonValue v = o.value(QStringLiteral("organizationRevisions")); !isAbsent(v)) {
        snapshot.organizationRevisions = MediaRevisions::fromJson(v);
    }
    snapshot.groupTombstones = libraryjson::optionalUuidMap<MediaRevisions>(o, QStringLiteral("groupTombstones"), &MediaRevisions::fromJson);
    snapshot.completedTransitions =
        libraryjson::optionalUuidMap<PortableTransition>(o, QStringLiteral("completedTransitions"), &PortableTransition::fromJson);

    // The match is exact and case-sensitive. An unknown text such as "Ordinary" fails instead of
    // falling back to a scope, since validate() applies different rules to the two.
    const QString scope = requireString(o, QStringLiteral("scope"));
    if (scope == QLatin1String("ordinary")) {
        snapshot.scope = Scope::ordinary;
    } else if (scope == QLatin1String("privateSpace")) {
        snapshot.scope = Scope::privateSpace;
    } else {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Cannot initialize Scope from invalid String value %1").arg(scope));
    }

    const QString tombstonesKey = QStringLiteral("tombstones");
    snapshot.tombstones = requireUuidMap<MediaRevisions>(o, tombstonesKey, &MediaRevisions::fromJson);
    const QString transitionsKey = QStringLiteral("transitions");
    snapshot.transitions = requireUuidMap<PortableTransition>(o, transitionsKey, &PortableTransition::fromJson);
    snapshot.version = requireInt64(o, QStringLiteral("version"));

    const QString mediaKey = QStringLiteral("media");
    // Entries with the same ID are all kept, in order, which is what lets validate() detect the
    // duplicates.
    for (const QJsonValue& entry : toArray(require(o, mediaKey), mediaKey)) {
        snapshot.media.append(Media::fromJson(entry));
    }
    const QString groupsKey = QStringLiteral("groups");
    for (const QJsonValue& group : toArray(require(o, groupsKey), groupsKey)) {
        snapshot.groups.append(Group::fromJson(group));
    }
    const QString assignmentsKey = QStringLiteral("assignments");
    // Keys are media IDs and values group IDs; whether either exists is left to validate().
    snapshot.assignments = requireUuidMap<QUuid>(o, assignmentsKey,
                                            [&](const QJsonValue& v) { return toUuid(v, assignmentsKey); });
    return snapshot;
}

} // namespace quorvel
