// Completion of moves between the library and the vault that were interrupted.

#include "app/private/MacPrivateSpace.h"

namespace quorvel {

QCoro::Task<void> MacPrivateSpace::recoverPendingTransitions(QUuid generation, VaultCancellation cancellation)
{
    check(generation, cancellation);
    co_return;
}

} // namespace quorvel
