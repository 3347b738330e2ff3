// Private groups: every change reads the vault's whole organisation, changes it and stores it
// whole inside one operation, then republishes. The store keeps the counters and tombstones.

#include "app/private/PrivateSpace.h"
#include "app/private/PrivateGroupNameError.h"

#include "data/CharacterCount.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"

#include <QCollator>
#include <QHash>

#include <qcoro/qcorofuture.h>

namespace quorvel {

namespace {

// Changes the organisation of the private space: the order, names and icons of groups, the group
// an item belongs to, and the layout. reorderGroups, saveGroup and moveItems test the request and
// hand perform a closure that starts a coroutine; removeGroup and setLayout are coroutines
// themselves. Each coroutine reads the stored state afresh, edits its own copy and passes it to
// saveAndRefresh. Reordering and moving compare group ids with the state just read, since the
// published copy may be older.
QCoro::Task<VaultLibraryState> readState(PrivateSpace& space)
{
    QFuture<VaultLibraryState> reading = space.store().libraryState();
    VaultLibraryState state = co_await reading;
    co_return state;
}

// The save must finish before the refresh starts, or the space could publish the state from before
// the change. A failed save throws at its await, so no refresh follows it.
QCoro::Task<void> saveAndRefresh(PrivateSpace& space, VaultLibraryState state, QUuid generation,
                                 VaultCancellation cancellation)
{
    QFuture<void> saving = space.store().updateLibraryState(state);
    co_await saving;
    auto refreshing = space.refresh(generation, cancellation);
    co_await std::move(refreshing);
}

QCoro::Task<void> reorderWork(PrivateSpace& space, QList<QUuid> order, QUuid generation,
                              VaultCancellation cancellation)
{
    auto reading = readState(space);
    VaultLibraryState state = co_await std::move(reading);
    QList<QUuid> current;
    QHash<QUuid, LibraryGroup> byID;
    for (const LibraryGroup& group : std::as_const(state.groups)) {
        current.append(group.id);
        byID.insert(group.id, group);
    }
    // Together the two tests demand a permutation of the stored groups. With A, B, C stored, the
    // order A, B, B has the right length but its set lacks C, so it is refused, as is an order
    // made before a group was added or removed.
    const QSet<QUuid> wanted(order.begin(), order.end());
    if (order.size() != current.size() || wanted != QSet<QUuid>(current.begin(), current.end())) {
        throw VaultError(VaultError::Code::invalidFormat);
    }
    if (order == current) {
        co_return;
    }
    QList<LibraryGroup> groups;
    // Rebuilt from the stored records, so the caller decides only the order and cannot bring back
    // an old name or icon.
    for (const QUuid& id : std::as_const(order)) {
        groups.append(byID.value(id));
    }
    state.groups = groups;
    auto saving = saveAndRefresh(space, std::move(state), generation, cancellation);
    co_await std::move(saving);
}

QCoro::Task<void> saveGroupWork(PrivateSpace& space, std::optional<LibraryGroup> edited, QString name,
                                LibraryGroup::Icon icon, QUuid generation, VaultCancellation cancellation)
{
    auto reading = readState(space);
    VaultLibraryState state = co_await std::move(reading);
    bool renamed = false;
    if (edited) {
        for (LibraryGroup& group : state.groups) {
            // Matched by id and changed in place: the group keeps its id and position, so
            // assignments that point to it still hold.
            if (group.id == edited->id) {
                group.name = name;
                group.icon = icon;
                renamed = true;
                break;
            }
        }
    }
    if (!renamed) {
        // A new group, or one that another operation removed meanwhile.
        state.groups.append(LibraryGroup(QUuid::createUuid(), name, icon));
    }
    auto saving = saveAndRefresh(space, std::move(state), generation, cancellation);
    co_await std::move(saving);
}

QCoro::Task<void> moveItemsWork(PrivateSpace& space, QSet<QUuid> ids, std::optional<QUuid> target,
                                QUuid generation, VaultCancellation cancellation)
{
    auto reading = readState(space);
    VaultLibraryState state = co_await std::move(reading);
    // Tested before the first change, because an assignment to a group that is no longer stored
    // would point nowhere. Having no target is valid and takes the items out of their groups.
    if (target && std::none_of(state.groups.begin(), state.groups.end(),
                               [&](const LibraryGroup& group) { return group.id == *target; })) {
        throw VaultError(VaultError::Code::invalidFormat);
    }
    for (const QUuid& id : std::as_const(ids)) {
        if (target) {
            // Insert replaces an earlier entry, so an item is in one group at most.
            state.assignments.insert(id, *target);
        } else {
            state.assignments.remove(id);
        }
    }
    auto saving = saveAndRefresh(space, std::move(state), generation, cancellation);
    co_await std::move(saving);
}

} // namespace

void PrivateSpace::reorderGroups(const QList<QUuid>& order)
{
    if (!unlocked() || busy()) {
        return;
    }
    perform([order](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return reorderWork(space, order, generation, cancellation);
    });
}

void PrivateSpace::saveGroup(const std::optional<LibraryGroup>& group, const QString& name, LibraryGroup::Icon icon)
{
    const QString trimmed = name.trimmed();
    // The length is counted in characters as a user sees them, after trimming. A name of blanks
    // alone is refused with the same error as one that is too long.
    if (trimmed.isEmpty() || !userPerceivedLengthWithin(trimmed, 1, VaultLibraryState::maximumGroupNameLength)) {
        throw PrivateGroupNameError(PrivateGroupNameError::missingMandatoryProperty);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (const LibraryGroup& existing : libraryState().groups) {
        // The group being edited is left out, or changing only its icon, or Films to films, would
        // clash with itself.
        if (group && existing.id == group->id) {
            continue;
        }
        if (collator.compare(trimmed, existing.name) == 0) {
            throw PrivateGroupNameError(PrivateGroupNameError::multipleErrors);
        }
    }
    perform([group, trimmed, icon](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return saveGroupWork(space, group, trimmed, icon, generation, cancellation);
    });
}

void PrivateSpace::moveItems(const QSet<QUuid>& ids, const std::optional<QUuid>& group)
{
    if (!unlocked() || busy()) {
        return;
    }
    QSet<QUuid> known;
    for (const VaultItem& item : items()) {
        known.insert(item.id);
    }
    // All or nothing: one id that is not among the published items drops the whole request.
    if (!known.contains(ids)) {
        return;
    }
    perform([ids, group](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return moveItemsWork(space, ids, group, generation, cancellation);
    });
}

QCoro::Task<void> PrivateSpace::removeGroup(LibraryGroup group, QUuid generation, VaultCancellation cancellation)
{
    auto reading = readState(*this);
    VaultLibraryState state = co_await std::move(reading);
    state.groups.removeIf([&](const LibraryGroup& existing) { return existing.id == group.id; });
    // Assignments to the removed group go in the same save, so its items become ungrouped and no
    // entry names a missing group.
    state.assignments.removeIf([&](const auto& assignment) { return assignment.value() == group.id; });
    auto saving = saveAndRefresh(*this, std::move(state), generation, cancellation);
    co_await std::move(saving);
}

QCoro::Task<void> PrivateSpace::setLayout(VaultLibraryState::Layout layout, QUuid generation,
                                             VaultCancellation cancellation)
{
    auto reading = readState(*this);
    VaultLibraryState state = co_await std::move(reading);
    state.layout = layout;
    auto saving = saveAndRefresh(*this, std::move(state), generation, cancellation);
    co_await std::move(saving);
}

} // namespace quorvel
