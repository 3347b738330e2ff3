/*
 * Checks, merges and serialises the organisation of the private library. validate holds the rules
 * for one state, given the ids of the existing items; accept runs it on a proposal, then builds a
 * new state from the proposal and the current one, decides which counters advance, and returns it
 * with an updated copy of the items. fromJson checks the form of the JSON but not these rules, so
 * a decoded state needs a call of validate before they can be relied on. The inputs are not
 * modified, so an exception leaves the caller's state as it was.
 */
#include "vault/VaultLibraryState.h"

#include "data/CharacterCount.h"
#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "data/UuidMapJson.h"
#include "platform/PersistedJson.h"
#include "vault/VaultError.h"

namespace quorvel {

using namespace libraryjson;

namespace {

[[noreturn]] void invalid()
{
    throw VaultError(VaultError::invalidFormat);
}

// Absent counters become default-constructed ones; present ones must be valid before a counter is
// advanced from them.
MediaRevisions checked(const std::optional<MediaRevisions>& revisions)
{
    const MediaRevisions r = revisions.value_or(MediaRevisions());
    if (!r.isValid()) {
        invalid();
    }
    return r;
}

} // namespace

// Only metadata moves; content and resume are kept. Content 2, metadata 5, resume 1 becomes 2, 6,
// 1. When MediaRevisions::advanced returns nothing, the call throws, so a change is never recorded
// under an old counter.
MediaRevisions advancingMetadata(const std::optional<MediaRevisions>& revisions)
{
    MediaRevisions r = checked(revisions);
    const std::optional<qint64> metadata = MediaRevisions::advanced(r.metadata);
    if (!metadata) {
        invalid();
    }
    r.metadata = *metadata;
    return r;
}

QString VaultLibraryState::rawValue(Layout layout)
{
    return layout == Layout::grid ? QStringLiteral("grid") : QStringLiteral("list");
}

std::optional<VaultLibraryState::Layout> VaultLibraryState::layoutFromRawValue(const QString& text)
{
    if (text == QLatin1String("grid")) return Layout::grid;
    if (text == QLatin1String("list")) return Layout::list;
    return std::nullopt;
}

void VaultLibraryState::validate(const QSet<QUuid>& mediaIDs) const
{
    if (version != 1) {
        invalid();
    }
    if (revisions && !revisions->isValid()) {
        invalid();
    }
    // The ids are collected first because the tombstone and assignment checks below need the full
    // set. A duplicate id already fails here.
    QSet<QUuid> groupIDs;
    for (const LibraryGroup& group : groups) {
        if (groupIDs.contains(group.id)) {
            invalid();
        }
        groupIDs.insert(group.id);
    }
    if (groups.size() > maximumGroups || tombstones.size() > maximumTombstones) {
        invalid();
    }
    if (groupTombstones) {
        if (groupTombstones->size() > maximumTombstones) {
            invalid();
        }
        for (auto it = groupTombstones->cbegin(); it != groupTombstones->cend(); ++it) {
            // An id belongs to a live group or to a deleted one, not to both. accept keeps this
            // rule by removing the tombstone of a group that is present again.
            if (groupIDs.contains(it.key()) || !it.value().isValid()) {
                invalid();
            }
        }
    }
    if (completedTransitions) {
        if (completedTransitions->size() > maximumTombstones) {
            invalid();
        }
        for (const PortableTransition& t : *completedTransitions) {
            // Only finished moves may be kept in this map; any other phase makes the whole state
            // invalid.
            if (!t.isValid() || t.phase != QLatin1String("completed")) {
                invalid();
            }
        }
    }
    for (const LibraryGroup& group : groups) {
        // Trimming serves the blank test only: the length is measured on the name as stored,
        // surrounding spaces included, and in user-perceived characters, not code units.
        if (group.name.trimmed().isEmpty() || !userPerceivedLengthWithin(group.name, 0, maximumGroupNameLength)
            || (group.revisions && !group.revisions->isValid())) {
            invalid();
        }
    }
    for (auto it = assignments.cbegin(); it != assignments.cend(); ++it) {
        // Both ends must exist, so a proposal that drops a group has to drop the assignments to it
        // as well.
        if (!mediaIDs.contains(it.key()) || !groupIDs.contains(it.value())) {
            invalid();
        }
    }
    for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it) {
        if (mediaIDs.contains(it.key()) || !it.value().isValid()) {
            invalid();
        }
    }
}

// The steps depend on their order: validation first, then group counters, then the library
// counters, whose comparison uses the rebuilt groups, then group tombstones and item counters.
VaultLibraryState::Accepted VaultLibraryState::accept(const VaultLibraryState& current, const QList<VaultItem>& items,
                                                      const VaultLibraryState& proposal)
{
    QSet<QUuid> ids;
    for (const VaultItem& item : items) {
        ids.insert(item.id);
    }
    proposal.validate(ids);

    VaultLibraryState result = proposal;
    // Group counters come from the stored groups, never from the proposal.
    for (LibraryGroup& group : result.groups) {
        const auto found = std::find_if(current.groups.cbegin(), current.groups.cend(),
                                        [&](const LibraryGroup& g) { return g.id == group.id; });
        const bool known = found != current.groups.cend();
        MediaRevisions counters = known ? found->revisions.value_or(MediaRevisions()) : MediaRevisions();
        // A new group starts from zero and gets metadata 1. A known group at metadata 4 moves to 5
        // when its name or icon differs, and otherwise keeps its stored counters, whatever the
        // proposal carried.
        if (!known || found->name != group.name || found->icon != group.icon) {
            counters = advancingMetadata(counters);
        }
        group.revisions = counters;
    }
    // Lists compare in order, so moving a group to another place counts as a change too. The new
    // counters then build on the current ones and those in the proposal are ignored.
    if (result.groups != current.groups || result.assignments != current.assignments
        || result.layout != current.layout) {
        result.revisions = advancingMetadata(current.revisions);
    } else if (current.revisions) {
        // A proposal made from an older copy must not roll the counters back.
        MediaRevisions merged = *current.revisions;
        // Each counter takes the larger value on its own: current 3, 5, 2 and proposed 4, 1, 2
        // (content, metadata, resume) give 4, 5, 2.
        if (proposal.revisions) {
            merged.content = std::max(merged.content, proposal.revisions->content);
            merged.metadata = std::max(merged.metadata, proposal.revisions->metadata);
            merged.resume = std::max(merged.resume, proposal.revisions->resume);
        }
        result.revisions = merged;
    }

    // Built from the current state alone; the proposal's own group tombstones are validated but
    // not used.
    QMap<QUuid, MediaRevisions> groupTombstones = current.groupTombstones.value_or(QMap<QUuid, MediaRevisions>());
    QSet<QUuid> proposedGroups;
    for (const LibraryGroup& group : result.groups) {
        proposedGroups.insert(group.id);
    }
    for (const LibraryGroup& group : current.groups) {
        // A removed group leaves a tombstone one metadata step above its last counters, so the
        // deletion counts as newer than the group.
        if (!proposedGroups.contains(group.id)) {
            groupTombstones.insert(group.id, advancingMetadata(group.revisions));
        }
    }
    // A group that is back in the proposal loses its tombstone; otherwise the result would break
    // the rule in validate that an id is not both live and deleted.
    for (const QUuid& id : proposedGroups) {
        groupTombstones.remove(id);
    }
    result.groupTombstones = groupTombstones;

    QList<VaultItem> newItems = items;
    for (VaultItem& item : newItems) {
        const std::optional<QUuid> before = current.assignments.contains(item.id)
            ? std::optional<QUuid>(current.assignments.value(item.id)) : std::nullopt;
        const std::optional<QUuid> after = result.assignments.contains(item.id)
            ? std::optional<QUuid>(result.assignments.value(item.id)) : std::nullopt;
        // Joining, leaving or switching a group is a metadata change of the item. Items whose
        // assignment stays the same keep their counters unchecked.
        if (before != after) {
            item.revisions = advancingMetadata(item.revisions);
        }
    }
    result.completedTransitions = current.completedTransitions;
    return Accepted{result, newItems};
}

QJsonObject VaultLibraryState::toJson() const
{
    QJsonArray groupArray;
    for (const LibraryGroup& group : groups) {
        groupArray.append(group.toJson());
    }
    QJsonObject o{
        {QStringLiteral("version"), PersistedJson::encodeInt64(version)},
        {QStringLiteral("groups"), groupArray},
        {QStringLiteral("assignments"),
         encodeUuidMap(assignments, [](const QUuid& id) { return PersistedJson::encodeUuid(id); })},
        {QStringLiteral("layout"), rawValue(layout)},
        {QStringLiteral("tombstones"), encodeUuidMap(tombstones, &MediaRevisions::toJson)},
    };
    if (groupTombstones) {
        o.insert(QStringLiteral("groupTombstones"), encodeUuidMap(*groupTombstones, &MediaRevisions::toJson));
    }
    if (completedTransitions) {
        o.insert(QStringLiteral("completedTransitions"),
                 encodeUuidMap(*completedTransitions, &PortableTransition::toJson));
    }
    if (revisions) {
        o.insert(QStringLiteral("revisions"), revisions->toJson());
    }
    return o;
}

VaultLibraryState VaultLibraryState::fromJson(const QJsonValue& value)
{
    const QJsonObject o = requireObject(value, QStringLiteral("library"));
    VaultLibraryState s;
    // Taken as it stands: a version of 2 decodes here and is refused only by validate.
    s.version = requireInt64(o, QStringLiteral("version"));
    for (const QJsonValue& v : toArray(require(o, QStringLiteral("groups")), QStringLiteral("groups"))) {
        s.groups.append(LibraryGroup::fromJson(v));
    }
    s.assignments = requireUuidMap<QUuid>(o, QStringLiteral("assignments"), [](const QJsonValue& v) {
        return toUuid(v, QStringLiteral("assignments"));
    });
    const QString layoutText = requireString(o, QStringLiteral("layout"));
    const std::optional<Layout> layout = layoutFromRawValue(layoutText);
    // An unknown text fails the decoding instead of leaving the default, grid.
    if (!layout) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Cannot initialize Layout from invalid String value %1").arg(layoutText));
    }
    s.layout = *layout;
    s.tombstones = requireUuidMap<MediaRevisions>(o, QStringLiteral("tombstones"), &MediaRevisions::fromJson);
    s.groupTombstones = optionalUuidMap<MediaRevisions>(o, QStringLiteral("groupTombstones"), &MediaRevisions::fromJson);
    s.completedTransitions =
        optionalUuidMap<PortableTransition>(o, QStringLiteral("completedTransitions"), &PortableTransition::fromJson);
    if (const QJsonValue v = o.value(QStringLiteral("revisions")); !isAbsent(v)) {
        s.revisions = MediaRevisions::fromJson(v);
    }
    return s;
}

} // namespace quorvel
