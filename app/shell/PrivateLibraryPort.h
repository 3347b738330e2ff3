#pragma once
// The private space as the shell sees it: the private library controller over the library
// window, created after the downloads side so that the hooks it wraps are in place.
#include "app/private/PrivateLibraryController.h"
#include "app/shell/ShellPorts.h"

#include <memory>

namespace quorvel {

class PrivateLibraryPort final : public PrivateSpacePort {
public:
    PrivateLibraryPort(PlayerModel& ordinary, LibraryWindowController& libraryWindow, PrivateLibraryHooks hooks,
                       PrivateLibraryController::Views views,
                       std::function<QMenuBar*(QWidget*)> playerMenuBar,
                       PrivateLibraryController::Environment environment = {});
    ~PrivateLibraryPort() override;

    PrivateLibraryController& controller() const { return *m_controller; }

    bool hasSpace() const override;
    void lock() override;
    QCoro::Task<void> awaitLocking() override;
    void releaseFileGrants() override;
    PlayerModel* focusedPlayer() const override;

private:
    std::unique_ptr<PrivateLibraryController> m_controller;
};

} // namespace quorvel
