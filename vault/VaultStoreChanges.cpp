// Updates, removal and the end of moves.

#include "vault/VaultStore.h"

#include "vault/VaultError.h"
#include "vault/VaultStoreSupport.h"

#include <cmath>

namespace quorvel {

using namespace vaultstore;

namespace {

// Applies edits, deletions and the last step of a move out of the vault to the catalog. Each
// operation works on copies of the item list and the library state and hands both to commitCatalog
// together, so an error thrown before that leaves the members as they were. Revision counters
// advance only for the kind of data that changed. The two removals differ in their trace: a
// deletion leaves a tombstone, a completed move leaves a completed transition.
double finiteOrZero(double value)
{
    // Both -3.5 and NaN become 0. Removing NaN also matters for updateNow, where NaN would compare
    // as different from itself and look like a change each time.
    return std::isfinite(value) && value >= 0 ? value : 0;
}

// 0.1 becomes 0.25 and 3 becomes 2.0. NaN and infinity need the separate test, because clamp can't
// bring NaN into the range.
double clampedRate(double rate)
{
    if (!std::isfinite(rate)) {
        return 1;
    }
    return std::clamp(rate, 0.25, 2.0);
}

// Treats a counter that can't advance any further as an error, which ends the operation before the
// commit.
qint64 advancedOrFail(qint64 counter)
{
    const std::optional<qint64> next = MediaRevisions::advanced(counter);
    if (!next) {
        fail(VaultError::invalidFormat);
    }
    return *next;
}

} // namespace

// Takes only the name, the playback state and the move-related fields from the proposal. The rest,
// such as keys and subtitles, stays as stored, so a caller can't change it this way. An unknown ID
// is an error, not an insertion.
void VaultStore::updateNow(const VaultItem& proposal)
{
    const auto found = std::find_if(m_catalog.cbegin(), m_catalog.cend(),
                                    [&](const VaultItem& i) { return i.id == proposal.id; });
    if (found == m_catalog.cend()) {
        fail(VaultError::invalidFormat);
    }
    const qsizetype index = found - m_catalog.cbegin();
    const VaultItem& stored = *found;
    VaultItem updated = stored;
    updated.name = prefixCharacters(proposal.name, VaultItem::maximumNameLength);
    updated.position = finiteOrZero(proposal.position);
    updated.duration = finiteOrZero(proposal.duration);
    updated.rate = clampedRate(proposal.rate);
    updated.lastPlayed = proposal.lastPlayed;
    updated.pendingSourceID = proposal.pendingSourceID;
    updated.transition = proposal.transition;
    updated.publicItem = proposal.publicItem;

    MediaRevisions revisions = stored.revisions.value_or(MediaRevisions());
    if (!revisions.isValid()) {
        fail(VaultError::invalidFormat);
    }
    // Compares the cleaned values, not the proposal, so a rate of 3 on an item already stored with
    // 2.0 is no change. Several changed fields advance the counter by one step together.
    if (updated.name != stored.name || updated.transition != stored.transition
        || updated.publicItem != stored.publicItem || updated.pendingSourceID != stored.pendingSourceID) {
        revisions.metadata = advancedOrFail(revisions.metadata);
    }
    if (updated.position != stored.position || updated.duration != stored.duration || updated.rate != stored.rate
        || updated.lastPlayed != stored.lastPlayed) {
        revisions.resume = advancedOrFail(revisions.resume);
    }
    updated.revisions = revisions;

    VaultLibraryState organisation = m_organization;
    // A move into the vault counts as completed when the update clears its transition. This is
    // noted under the item's ID in the same commit, so the two can't disagree.
    if (stored.transition && stored.transition->direction == VaultTransition::Direction::intoPrivate
        && !updated.transition) {
        QMap<QUuid, PortableTransition> completed = organisation.completedTransitions.value_or(QMap<QUuid, PortableTransition>());
        completed.insert(stored.id, PortableTransition(QStringLiteral("intoPrivate"), QStringLiteral("completed")));
        organisation.completedTransitions = completed;
    }
    QList<VaultItem> items = m_catalog;
    // Writing through the index detaches this copy from m_catalog, so the reference stored still
    // points at the old item.
    items[index] = updated;
    commitCatalog(items, organisation);
}

// Drops an item whose public copy is in place. The phase test guards against data loss: before
// publicCommitted, the vault's object may be the only copy.
void VaultStore::removeAfterPublicMoveNow(const QUuid& id)
{
    const auto found = std::find_if(m_catalog.cbegin(), m_catalog.cend(), [&](const VaultItem& i) { return i.id == id; });
    if (found == m_catalog.cend()) {
        fail(VaultError::invalidFormat);
    }
    if (!found->transition || found->transition->direction != VaultTransition::Direction::intoPublic
        || found->transition->phase != VaultTransition::Phase::publicCommitted) {
        fail(VaultError::invalidFormat);
    }
    VaultLibraryState organisation = m_organization;
    QMap<QUuid, PortableTransition> completed = organisation.completedTransitions.value_or(QMap<QUuid, PortableTransition>());
    completed.insert(id, PortableTransition(QStringLiteral("intoPublic"), QStringLiteral("completed")));
    organisation.completedTransitions = completed;
    // Has to be asked before the removal below, since afterwards the assignment is gone and the
    // revision would not advance.
    if (organisation.assignments.contains(id)) {
        organisation.revisions = advancingMetadata(organisation.revisions);
    }
    organisation.assignments.remove(id);
    // The item lives on outside the vault, so it must not be listed as deleted.
    organisation.tombstones.remove(id);
    QList<VaultItem> items;
    for (const VaultItem& item : m_catalog) {
        if (item.id != id) {
            items.append(item);
        }
    }
    commitCatalog(items, organisation);
    // Runs after the commit, when the catalog no longer names the item. Sweeping earlier could not
    // count its files as unused.
    sweepObjects();
}

// IDs that aren't in the catalog are ignored. If a counter can't advance for one of the items,
// none is removed, because the commit comes after the loop.
void VaultStore::removeNow(const QSet<QUuid>& ids)
{
    VaultLibraryState organisation = m_organization;
    QList<VaultItem> items;
    for (const VaultItem& item : m_catalog) {
        if (!ids.contains(item.id)) {
            items.append(item);
            continue;
        }
        // The tombstone carries the item's last revisions with the content counter moved on, so
        // the deletion ranks as newer than the content it removes.
        MediaRevisions tombstone = item.revisions.value_or(MediaRevisions(0, 0, 0));
        tombstone.content = advancedOrFail(tombstone.content);
        organisation.tombstones.insert(item.id, tombstone);
        organisation.assignments.remove(item.id);
    }
    commitCatalog(items, organisation);
    sweepObjects();
}

QFuture<void> VaultStore::update(const VaultItem& item)
{
    return perform([=, this] { updateNow(item); });
}

QFuture<void> VaultStore::removeAfterPublicMove(const QUuid& id)
{
    return perform([=, this] { removeAfterPublicMoveNow(id); });
}

QFuture<void> VaultStore::remove(const QSet<QUuid>& ids)
{
    return perform([=, this] { removeNow(ids); });
}

} // namespace quorvel
