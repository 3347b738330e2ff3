#include "app/shell/PrivateLibraryPort.h"

namespace quorvel {

PrivateLibraryPort::PrivateLibraryPort(PlayerModel& ordinary, MacLibraryWindowController& libraryWindow,
                                       MacPrivateLibraryHooks hooks, MacPrivateLibraryController::Views views,
                                       std::function<QMenuBar*(QWidget*)> playerMenuBar,
                                       MacPrivateLibraryController::Environment environment)
    : m_controller(std::make_unique<MacPrivateLibraryController>(ordinary, libraryWindow, std::move(hooks),
                                                                 std::move(views), std::move(environment)))
{
    if (MacPrivateSpace* space = m_controller->space()) {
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
    if (MacPrivateSpace* space = m_controller->space()) {
        space->lock();
    }
}

QCoro::Task<void> PrivateLibraryPort::awaitLocking()
{
    if (MacPrivateSpace* space = m_controller->space()) {
        auto waiting = space->awaitLocking();
        co_await std::move(waiting);
    }
}

void PrivateLibraryPort::releaseFileGrants()
{
    if (MacPrivateSpace* space = m_controller->space()) {
        space->releaseFileGrants();
    }
}

PlayerModel* PrivateLibraryPort::focusedPlayer() const
{
    MacPrivateSpace* space = m_controller->space();
    return space ? space->focusedPlayer() : nullptr;
}

} // namespace quorvel
