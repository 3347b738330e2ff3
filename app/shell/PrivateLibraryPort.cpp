/*
 * Passes the shell's calls on to the private space held by the controller. The space may be
 * absent, so each method fetches the pointer afresh and tests it; without one, the actions do
 * nothing and the queries answer false or null.
 */
#include "app/shell/PrivateLibraryPort.h"

namespace quorvel {

PrivateLibraryPort::PrivateLibraryPort(PlayerModel& ordinary, LibraryWindowController& libraryWindow,
                                       PrivateLibraryHooks hooks, PrivateLibraryController::Views views,
                                       std::function<QMenuBar*(QWidget*)> playerMenuBar,
                                       PrivateLibraryController::Environment environment)
    : m_controller(std::make_unique<PrivateLibraryController>(ordinary, libraryWindow, std::move(hooks),
                                                                 std::move(views), std::move(environment)))
{
    // The factory can be handed over only once the controller exists, as the space is reached
    // through it.
    if (PrivateSpace* space = m_controller->space()) {
        space->playerMenuBar = std::move(playerMenuBar);
    }
}

PrivateLibraryPort::~PrivateLibraryPort() = default;

bool PrivateLibraryPort::hasSpace() const
{
    return m_controller->space() != nullptr;
}

void PrivateLibraryPort::lock()
{
    if (PrivateSpace* space = m_controller->space()) {
        space->lock();
    }
}

QCoro::Task<void> PrivateLibraryPort::awaitLocking()
{
    // Without a space the task completes without suspending, so callers can await it
    // unconditionally.
    if (PrivateSpace* space = m_controller->space()) {
        auto waiting = space->awaitLocking();
        co_await std::move(waiting);
    }
}

void PrivateLibraryPort::releaseFileGrants()
{
    if (PrivateSpace* space = m_controller->space()) {
        space->releaseFileGrants();
    }
}

PlayerModel* PrivateLibraryPort::focusedPlayer() const
{
    // Null also fits playerForCommands(), which then falls through to the main player.
    PrivateSpace* space = m_controller->space();
    return space ? space->focusedPlayer() : nullptr;
}

} // namespace quorvel
