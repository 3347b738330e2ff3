/*
 * Keeps the whole organisation in one State value. A change copies it, edits the copy, lets
 * advancedState move the organisation counters if something differs, and queues a rewrite of the
 * full file. Blocking changes put the copy in place only after the write has succeeded, so a
 * failure leaves memory as it was. moveInBackground puts it in place right after queuing, and
 * dropAssignments does so even when the file cannot be written. Because a rewrite carries the full
 * state, a later one also saves what an earlier failure left in memory only.
 */
#include "data/LibraryGroupStore.h"
#include "platform/ThreadCheck.h"

#include "data/CharacterCount.h"
#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryJson.h"
#include "data/UuidMapJson.h"
#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace quorvel {

namespace {

constexpr qsizetype maximumNameLength = 80;

const QString nameInvalid = QStringLiteral("library_group_name_invalid");
const QString nameDuplicate = QStringLiteral("library_group_name_duplicate");
const QString groupMissing = QStringLiteral("library_group_missing");
const QString storageError = QStringLiteral("library_group_storage_error");

void assertMainThread()
{
    requireMainThread("LibraryGroupStore");
}

// Names compare ignoring case and diacritics, the same in every locale: decompose, drop the
// combining marks, fold the case.
QString comparisonKey(const QString& name)
{
    // For example, "Café" decomposes into "Cafe" and a combining accent; the accent is dropped and
    // folding gives "cafe", the same key as for "CAFE". The key serves comparison only and is
    // never stored as a name.
    const QString decomposed = name.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) {
            stripped.append(c);
        }
    }
    return stripped.toCaseFolded().normalized(QString::NormalizationForm_C);
}

// The counters after one more change of the aspect `metadata`, or nothing when they are
// broken already or the advance would reach Int64.max.
std::optional<MediaRevisions> advancedMetadata(const MediaRevisions& revisions)
{
    if (!revisions.isValid()) {
        return std::nullopt;
    }
    const std::optional<qint64> metadata = MediaRevisions::advanced(revisions.metadata);
    if (!metadata) {
        return std::nullopt;
    }
    // Only the metadata counter moves; content and resume are carried over as they are.
    return MediaRevisions(revisions.content, *metadata, revisions.resume);
}


} // namespace

QJsonObject LibraryGroupStore::State::toJson() const
{
    QJsonArray groupArray;
    for (const LibraryGroup& group : groups) {
        groupArray.append(group.toJson());
    }
    QJsonObject o{
        {QStringLiteral("version"), PersistedJson::encodeInt64(version)},
        {QStringLiteral("groups"), groupArray},
        {QStringLiteral("assignments"), libraryjson::encodeUuidMap(assignments, PersistedJson::encodeUuid)},
    };
    // Both optional parts are left out while unset, so an organisation that never changed reads
    // back as unset. An empty tombstone map would differ from an unset one in the comparison of
    // advancedState.
    if (organizationRevisions) {
        o.insert(QStringLiteral("organizationRevisions"), organizationRevisions->toJson());
    }
    if (groupTombstones) {
        o.insert(QStringLiteral("groupTombstones"), libraryjson::encodeUuidMap(*groupTombstones, &MediaRevisions::toJson));
    }
    return o;
}

LibraryGroupStore::State LibraryGroupStore::State::fromJson(const QJsonObject& o)
{
    using namespace libraryjson;
    State state;
    state.version = requireInt64(o, QStringLiteral("version"));
    const QString groupsKey = QStringLiteral("groups");
    // One malformed group fails the whole state. Skipping it would let the next save write the
    // file without that group.
    for (const QJsonValue& group : toArray(require(o, groupsKey), groupsKey)) {
        state.groups.append(LibraryGroup::fromJson(group));
    }
    const QString assignmentsKey = QStringLiteral("assignments");
    // Assignments are not checked against the groups here; groupID deals with one that names a
    // group not in the list.
    state.assignments =
        requireUuidMap<QUuid>(o, assignmentsKey, [&](const QJsonValue& v) { return toUuid(v, assignmentsKey); });
    if (const QJsonValue v = o.value(QStringLiteral("organizationRevisions")); !isAbsent(v)) {
        state.organizationRevisions = MediaRevisions::fromJson(v);
    }
    state.groupTombstones = optionalUuidMap<MediaRevisions>(o, QStringLiteral("groupTombstones"), &MediaRevisions::fromJson);
    return state;
}

LibraryGroupStore::LibraryGroupStore(const QString& url, QObject* parent)
    : QObject(parent), m_url(url),
      m_writer(std::make_unique<SerialFileWriter>(url, QStringLiteral("library-groups.json writer")))
{
    removeReplaceLeftovers(url); // before the writer's first rewrite
    if (!QFileInfo::exists(url)) {
        return; // the first save creates the file
    }
    // Anything but a readable state of this version with distinct group ids leaves the store
    // unavailable and the file as it is, so nothing the user made is overwritten.
    m_available = false;
    QFile file(url);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns the bytes it has got even when reading fails midway, so the error has to be
    // asked for separately.
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    const std::optional<QJsonObject> object = PersistedJson::objectFromBytes(bytes);
    if (!object) {
        return;
    }
    State state;
    try {
        state = State::fromJson(*object);
    } catch (const JsonDecodingError&) {
        return;
    }
    // Duplicates collapse in the set: three groups with two distinct ids give 2 against 3, and the
    // file is refused. The lookups by id elsewhere rely on there being one match.
    QSet<QUuid> ids;
    for (const LibraryGroup& group : state.groups) {
        ids.insert(group.id);
    }
    if (state.version != 1 || ids.size() != state.groups.size()) {
        return;
    }
    // The state is taken over only after all checks have passed, so an unavailable store presents
    // no half-read groups.
    m_state = std::move(state);
    m_available = true;
}

MediaRevisions LibraryGroupStore::organizationRevisions() const
{
    return m_state.organizationRevisions.value_or(MediaRevisions(0, 0, 0));
}

QMap<QUuid, MediaRevisions> LibraryGroupStore::groupTombstones() const
{
    return m_state.groupTombstones.value_or(QMap<QUuid, MediaRevisions>());
}

std::optional<QUuid> LibraryGroupStore::groupID(const QUuid& item) const
{
    assertMainThread();
    const auto it = m_state.assignments.constFind(item);
    if (it == m_state.assignments.cend()) {
        return std::nullopt;
    }
    // The assigned group is looked up rather than trusted, so an item whose group is not in the
    // list counts as ungrouped. The entry itself stays in the map.
    for (const LibraryGroup& group : m_state.groups) {
        if (group.id == it.value()) {
            return group.id;
        }
    }
    return std::nullopt;
}

QString LibraryGroupStore::validatedName(const QString& name, const std::optional<QUuid>& excluding) const
{
    const QString trimmed = name.trimmed();
    // Measured after trimming, so a name of nothing but spaces has length 0 and is refused;
    // lengths 1 to 80 pass.
    if (!userPerceivedLengthWithin(trimmed, 1, maximumNameLength)) {
        throw LibraryFailure(nameInvalid);
    }
    const QString key = comparisonKey(trimmed);
    for (const LibraryGroup& group : m_state.groups) {
        // A group does not clash with itself, so renaming "Films" to "films" is allowed.
        if (excluding && group.id == *excluding) {
            continue;
        }
        if (comparisonKey(group.name) == key) {
            throw LibraryFailure(nameDuplicate);
        }
    }
    // Callers must store this trimmed text and not their own argument, since it is the form that
    // was checked.
    return trimmed;
}

LibraryGroupStore::State LibraryGroupStore::advancedState(State next) const
{
    // The comparison is with the state in memory, so it has to run before replaceState. A group's
    // own counters are part of its equality, which is why an update that keeps name and icon still
    // moves the organisation counters.
    const bool organizationChanged = next.groups != m_state.groups || next.assignments != m_state.assignments
        || next.groupTombstones != m_state.groupTombstones;
    if (organizationChanged) {
        const std::optional<MediaRevisions> advanced = advancedMetadata(organizationRevisions());
        // Exhausted or invalid counters stop the change before anything is queued, so file and
        // memory both keep the previous organisation.
        if (!advanced) {
            throw LibraryFailure(storageError);
        }
        next.organizationRevisions = *advanced;
    }
    return next;
}

QFuture<void> LibraryGroupStore::queueWrite(const State& next)
{
    if (!m_available) {
        throw LibraryFailure(storageError);
    }
    const QString folder = QFileInfo(m_url).absolutePath();
    // mkpath also succeeds when the folder exists, so it can run before each rewrite and bring
    // back a folder that was removed in the meantime.
    if (!QDir().mkpath(folder)) {
        throw LibraryFailure(storageError);
    }
    // Encoded on the writer's thread from this copy, which shares its lists with the state.
    return m_writer->write([next] { return PersistedJson::toBytes(next.toJson()); });
}

void LibraryGroupStore::write(State next)
{
    if (!m_available) {
        throw LibraryFailure(storageError);
    }
    // The counters advance before the state is queued, so the file and the state put in place
    // below hold the same values.
    next = advancedState(std::move(next));
    // Whatever else the writer throws becomes the one storage code, while a LibraryFailure from
    // queueWrite already has its code and passes through. Either way replaceState is skipped and
    // no signal is sent.
    try {
        SerialFileWriter::wait(queueWrite(next));
    } catch (const LibraryFailure&) {
        throw;
    } catch (...) {
        throw LibraryFailure(storageError);
    }
    replaceState(std::move(next));
}

void LibraryGroupStore::replaceState(State next)
{
    // Directly connected listeners still read the old groups during this signal and the new ones
    // during the next.
    emit aboutToChange();
    m_state = std::move(next);
    emit changed();
}

QUuid LibraryGroupStore::createGroup(const QString& name, LibraryGroup::Icon icon)
{
    assertMainThread();
    const QUuid id = QUuid::createUuid();
    LibraryGroup group(id, validatedName(name, std::nullopt), icon);
    // The middle counter is metadata: creating a group counts as its first metadata change, with
    // content and resume at zero.
    group.revisions = MediaRevisions(0, 1, 0);
    State next = m_state;
    next.groups.append(group);
    write(std::move(next));
    return id;
}

void LibraryGroupStore::updateGroup(const QUuid& id, const QString& name, std::optional<LibraryGroup::Icon> icon)
{
    assertMainThread();
    const auto found = std::find_if(m_state.groups.cbegin(), m_state.groups.cend(),
                                    [&](const LibraryGroup& group) { return group.id == id; });
    if (found == m_state.groups.cend()) {
        throw LibraryFailure(groupMissing);
    }
    // The group's own id is passed so that its present name does not count as a duplicate.
    const QString trimmed = validatedName(name, id);

    State next = m_state;
    // The copy has the same order, so the position found in the current list is valid here. Access
    // for writing detaches the shared list, and m_state stays untouched if a later step throws.
    LibraryGroup& group = next.groups[found - m_state.groups.cbegin()];
    group.name = trimmed;
    if (icon) {
        group.icon = *icon;
    }
    // Every update counts as a change, also one that keeps name and icon.
    const std::optional<MediaRevisions> revisions = advancedMetadata(group.revisions.value_or(MediaRevisions(0, 0, 0)));
    if (!revisions) {
        throw LibraryFailure(storageError);
    }
    group.revisions = *revisions;
    write(std::move(next));
}

void LibraryGroupStore::move(const QUuid& item, const std::optional<QUuid>& group)
{
    move(QSet<QUuid>{item}, group);
}

LibraryGroupStore::State LibraryGroupStore::movedState(const QSet<QUuid>& items, const std::optional<QUuid>& group) const
{
    // A missing group is refused before any item is handled, so a move applies to all the items or
    // to none.
    if (group && std::none_of(m_state.groups.cbegin(), m_state.groups.cend(),
                              [&](const LibraryGroup& g) { return g.id == *group; })) {
        throw LibraryFailure(groupMissing);
    }
    State next = m_state;
    for (const QUuid& item : items) {
        if (group) {
            // Inserting replaces an earlier assignment, which keeps an item in one group at most.
            // Removing an item that has none does nothing.
            next.assignments.insert(item, *group);
        } else {
            next.assignments.remove(item);
        }
    }
    return next;
}

void LibraryGroupStore::move(const QSet<QUuid>& items, const std::optional<QUuid>& group)
{
    assertMainThread();
    State next = movedState(items, group);
    // Tested after movedState, so an unknown group throws even when there are no items to move.
    if (items.isEmpty()) {
        return;
    }
    // Saved even when nothing changed: the file is rewritten with the same counters.
    write(std::move(next));
}

QFuture<void> LibraryGroupStore::moveInBackground(const QSet<QUuid>& items, const std::optional<QUuid>& group)
{
    assertMainThread();
    State next = movedState(items, group);
    if (items.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    if (!m_available) {
        throw LibraryFailure(storageError);
    }
    next = advancedState(std::move(next));
    // Queued before the state is replaced: if queuing throws, nothing has changed in memory. A
    // listener that saves again on the changed signal also gets its rewrite placed after this one.
    QFuture<void> written = queueWrite(next);
    replaceState(std::move(next));
    // The handler uses no member of the store, so it does not matter which thread completes the
    // future.
    return written.onFailed([] { throw LibraryFailure(storageError); });
}

void LibraryGroupStore::dropAssignments(const QSet<QUuid>& items)
{
    requireMainThread("LibraryGroupStore");
    if (!m_available || items.isEmpty()) {
        return; // an unavailable store presents no assignments
    }
    try {
        move(items, std::nullopt);
        return;
    } catch (const LibraryFailure&) {
        // The file cannot be written now. Failing here would fail a removal whose row is
        // already gone; every later write saves the whole state, this drop included.
    }
    // The failed move left m_state as it was, so the drop is worked out again from it.
    State next = m_state;
    for (const QUuid& item : items) {
        next.assignments.remove(item);
    }
    // None of the items had an assignment, so there is nothing to announce and the counters stay.
    if (next.assignments == m_state.assignments) {
        return;
    }
    try {
        // The counters advance even though nothing is written now, so the next rewrite carries the
        // drop together with counters that account for it.
        replaceState(advancedState(std::move(next)));
    } catch (const LibraryFailure&) {
        // Counters at their limit: the stale assignment names an item that no longer exists.
    }
}

void LibraryGroupStore::reorderGroups(const QList<QUuid>& order)
{
    assertMainThread();
    if (!m_available) {
        throw LibraryFailure(storageError);
    }
    QSet<QUuid> current;
    for (const LibraryGroup& group : m_state.groups) {
        current.insert(group.id);
    }
    // Equal size and equal sets together prove a permutation. For groups A, B, C the order A, A, B
    // has the right size but the set lacks C; A, B, C, C has the right set but one entry too many.
    if (order.size() != m_state.groups.size() || QSet<QUuid>(order.cbegin(), order.cend()) != current) {
        throw LibraryFailure(groupMissing);
    }
    QList<QUuid> currentOrder;
    for (const LibraryGroup& group : m_state.groups) {
        currentOrder.append(group.id);
    }
    // An unchanged order neither rewrites the file nor sends signals.
    if (order == currentOrder) {
        return;
    }
    State next = m_state;
    next.groups.clear();
    for (const QUuid& id : order) {
        // The search cannot miss, because the check above has shown that each id in the order
        // belongs to a current group. Without that check this would dereference the end of the
        // list.
        next.groups.append(*std::find_if(m_state.groups.cbegin(), m_state.groups.cend(),
                                         [&](const LibraryGroup& group) { return group.id == id; }));
    }
    write(std::move(next));
}

void LibraryGroupStore::removeGroup(const QUuid& id)
{
    assertMainThread();
    const auto found = std::find_if(m_state.groups.cbegin(), m_state.groups.cend(),
                                    [&](const LibraryGroup& group) { return group.id == id; });
    if (found == m_state.groups.cend()) {
        return;
    }
    // The tombstone continues the removed group's own counters by one more metadata change;
    // counters that were never set start from zero.
    const std::optional<MediaRevisions> tombstone = advancedMetadata(found->revisions.value_or(MediaRevisions(0, 0, 0)));
    if (!tombstone) {
        throw LibraryFailure(storageError);
    }

    State next = m_state;
    if (!next.groupTombstones) {
        next.groupTombstones.emplace();
    }
    next.groupTombstones->insert(id, *tombstone);
    next.groups.removeIf([&](const LibraryGroup& group) { return group.id == id; });
    // The items stay in the library, ungrouped.
    next.assignments.removeIf([&](const auto& it) { return it.value() == id; });
    // The tombstone, the removed group and the cleared assignments go out as one state, so a
    // rewrite cannot hold only some of them.
    write(std::move(next));
}

} // namespace quorvel
