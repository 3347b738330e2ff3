#pragma once
// The private space as the shell sees it: the private library controller over the library
// window, created after the downloads side so that the hooks it wraps are in place.
#include "app/private/MacPrivateLibraryController.h"
#include "app/shell/ShellPorts.h"

#include <memory>

namespace quorvel {

class PrivateLibraryPort final : public PrivateSpacePort {
public:
    PrivateLibraryPort(PlayerModel& ordinary, MacLibraryWindowController& libraryWindow, MacPrivateLibraryHooks hooks,
                       MacPrivateLibraryController::Views views,
                       std::function<QMenuBar*(QWidget*)> playerMenuBar,
                       MacPrivateLibraryController::Environment environment = {});
    ~PrivateLibraryPort() override;

    MacPrivateLibraryController& controller() const { return *m_controller; }

    bool hasSpace() const override;
    void lock() override;
    QCoro::Task<void> awaitLocking() override;
    void releaseFileGrants() override;
    PlayerModel* focusedPlayer() const override;

private:
    std::unique_ptr<MacPrivateLibraryController> m_controller;
};

} // namespace quorvel
