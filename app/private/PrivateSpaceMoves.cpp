// Moving library videos into the vault and vault videos back to the library, as operations of
// the private space. The journalled steps themselves live in PrivateMoves.

#include "app/private/PrivateSpace.h"

#include "app/library/LibraryWindowState.h"
#include "app/player/PlayerModel.h"
#include "app/private/PrivateMoves.h"
#include "data/MediaLibraryService.h"
#include "playback/PlayerSession.h"
#include "vault/VaultError.h"

#include <QPointer>

namespace quorvel {

// Runs the moves between library and vault as operations of the private space. privateMoveContext
// gathers what PrivateMoves needs: plain pointers to parts of the space, which hold only as long
// as those parts live, and callbacks that keep a weak pointer to the space. moveIntoPrivate and
// moveOutOfPrivate start a coroutine that takes the ids one by one, looks each up, awaits its move
// and refreshes once at the end. A move that throws ends the loop, and that refresh does not run.
PrivateMoveContext privateMoveContext(PrivateSpace& space, const QUuid& generation)
{
    PrivateMoveContext context;
    context.store = &space.store();
    context.library = &space.library();
    context.documents = space.documents();
    context.ordinary = &space.ordinary();
    QPointer<PrivateSpace> weak(&space);
    // The cancellation token is checked beside it by the moves themselves.
    context.checkGeneration = [weak, generation] { PrivateSpace::check(weak, generation, VaultCancellation()); };
    context.removePublicItem = space.hooks().removePublicItem;
    context.adoptPublicItem = space.hooks().adoptPublicItem;
    context.exportRecord = space.exportRecord();
    context.publishError = [weak](const QString& key) {
        if (weak)
            weak->setError(PrivateSpace::message(key));
    };
    return context;
}

namespace {

QCoro::Task<void> moveInWork(PrivateSpace& space, QSet<QUuid> ids, QUuid generation, VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(&space);
    for (const QUuid& id : ids) {
        PrivateSpace::check(self, generation, cancellation);
        std::optional<MediaLibraryItem> entry;
        // Looked up anew for each id and copied, since the library may change while a move is
        // awaited and a reference into its list might not survive that.
        for (const MediaLibraryItem& candidate : space.library().entries()) {
            if (candidate.id == id) {
                entry = candidate;
                break;
            }
        }
        // An id that is not in the library is passed over rather than failing the whole batch.
        if (!entry)
            continue;
        auto moving = space.copyIntoVault(*entry, generation, cancellation);
        co_await std::move(moving);
    }
    // Covers the last move, after which nothing else in this loop tests for a lock or
    // cancellation.
    PrivateSpace::check(self, generation, cancellation);
    auto refreshing = space.refresh(generation, cancellation);
    co_await std::move(refreshing);
}

QCoro::Task<void> moveOutWork(PrivateSpace& space, QSet<QUuid> ids, QUuid generation, VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(&space);
    for (const QUuid& id : ids) {
        PrivateSpace::check(self, generation, cancellation);
        std::optional<VaultItem> item;
        for (const VaultItem& candidate : space.items()) {
            if (candidate.id == id) {
                item = candidate;
                break;
            }
        }
        // Skipped before the player test, so an id without an item does not cause that error.
        if (!item)
            continue;
        // Nothing moves back while a private video is open in the player.
        if (space.player() && space.player()->session().fileName())
            throw VaultError(VaultError::invalidFormat);
        auto moving = space.finishIntoPublic(*item, generation, cancellation);
        co_await std::move(moving);
    }
    PrivateSpace::check(self, generation, cancellation);
    auto refreshing = space.refresh(generation, cancellation);
    co_await std::move(refreshing);
}

} // namespace

bool PrivateSpace::canMoveIntoPrivate(const QSet<QUuid>& ids) const
{
    // Filled by hand, because this method is const while privateMoveContext needs a space it may
    // change and also sets up callbacks meant for a running operation.
    PrivateMoveContext context;
    context.library = &m_library;
    context.ordinary = &m_ordinary;
    context.documents = m_documents;
    return PrivateMoves::canMoveIntoPrivate(context, m_busy, m_windowState.exporting(), m_hooks.canMove, ids);
}

void PrivateSpace::moveIntoPrivate(const QSet<QUuid>& ids)
{
    // A locked space and a refused selection give the same message, whereas moveOutOfPrivate
    // returns without one.
    if (!m_unlocked || !canMoveIntoPrivate(ids)) {
        setError(message(QStringLiteral("private_item_busy")));
        return;
    }
    perform([ids](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return moveInWork(space, ids, generation, cancellation);
    });
}

QCoro::Task<void> PrivateSpace::copyIntoVault(MediaLibraryItem item, QUuid generation, VaultCancellation cancellation)
{
    // Not a coroutine itself: it builds the context for this generation and hands on the task of
    // PrivateMoves. finishIntoPrivate and finishIntoPublic work the same way.
    return PrivateMoves::copyIntoVault(privateMoveContext(*this, generation), std::move(item), cancellation);
}

QCoro::Task<void> PrivateSpace::finishIntoPrivate(VaultItem item, QUuid generation, VaultCancellation cancellation)
{
    return PrivateMoves::finishIntoPrivate(privateMoveContext(*this, generation), std::move(item), cancellation);
}

QString PrivateSpace::documentFile(const QString& relativePath) const
{
    return PrivateMoves::documentFile(m_documents, relativePath);
}

void PrivateSpace::moveOutOfPrivate(const QSet<QUuid>& ids)
{
    if (!m_unlocked || m_busy)
        return;
    // The ids are captured by value, because the operation may outlast the caller's set.
    perform([ids](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return moveOutWork(space, ids, generation, cancellation);
    });
}

QCoro::Task<void> PrivateSpace::finishIntoPublic(VaultItem item, QUuid generation, VaultCancellation cancellation)
{
    return PrivateMoves::finishIntoPublic(privateMoveContext(*this, generation), std::move(item), cancellation);
}

} // namespace quorvel
