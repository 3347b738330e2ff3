// Completion of moves between the library and the vault that were interrupted.

#include "app/private/PrivateSpace.h"

#include "app/private/PrivateMoves.h"

#include <QPointer>

namespace quorvel {

namespace {

// Finishes interrupted moves and republishes the result: retryRecovery hands out an operation that
// starts retryWork, which awaits recoverPendingTransitions and then checks generation and
// cancellation before it refreshes the space.
QCoro::Task<void> retryWork(PrivateSpace& space, QUuid generation, VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(&space);
    auto recovering = space.recoverPendingTransitions(generation, cancellation);
    co_await std::move(recovering);
    PrivateSpace::check(self, generation, cancellation);
    auto refreshing = space.refresh(generation, cancellation);
    co_await std::move(refreshing);
}

} // namespace

QCoro::Task<void> PrivateSpace::recoverPendingTransitions(QUuid generation, VaultCancellation cancellation)
{
    return PrivateMoves::recoverPendingTransitions(privateMoveContext(*this, generation), cancellation);
}

PrivateSpace::Operation PrivateSpace::retryRecovery()
{
    // The closure captures nothing, so space, generation and cancellation are those of the run
    // that calls it.
    return [](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return retryWork(space, generation, cancellation);
    };
}

} // namespace quorvel
