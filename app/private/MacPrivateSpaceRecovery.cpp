// Completion of moves between the library and the vault that were interrupted.

#include "app/private/MacPrivateSpace.h"

#include "app/private/PrivateMoves.h"

#include <QPointer>

namespace quorvel {

namespace {

QCoro::Task<void> retryWork(MacPrivateSpace& space, QUuid generation, VaultCancellation cancellation)
{
    // Taken before the first suspension, because the space can be destroyed while recovery is
    // waiting.
    QPointer<MacPrivateSpace> self(&space);
    auto recovering = space.recoverPendingTransitions(generation, cancellation);
    co_await std::move(recovering);
    // The check stands between the two steps so that the refresh does not touch a space that has
    // gone or work for an outdated generation.
    MacPrivateSpace::check(self, generation, cancellation);
    auto refreshing = space.refresh(generation, cancellation);
    co_await std::move(refreshing);
}

} // namespace

QCoro::Task<void> MacPrivateSpace::recoverPendingTransitions(QUuid generation, VaultCancellation cancellation)
{
    return PrivateMoves::recoverPendingTransitions(privateMoveContext(*this, generation), cancellation);
}

MacPrivateSpace::Operation MacPrivateSpace::retryRecovery()
{
    // Captures nothing: the space, generation and cancellation are those handed over when the
    // operation runs.
    return [](MacPrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return retryWork(space, generation, cancellation);
    };
}

} // namespace quorvel
