#pragma once
// The downloads side as the shell sees it: the download window controller over the library
// window and the shared window state.
#include "app/shell/ShellPorts.h"

#include <memory>

namespace quorvel {

class DownloadWindowController;
class DownloadWindowState;
class LibraryWindowController;

class DownloadsAdapter final : public DownloadsPort {
public:
    DownloadsAdapter(PlayerModel& ordinary, LibraryWindowController& libraryWindow, DownloadWindowState& state);
    ~DownloadsAdapter() override;

    DownloadWindowController& controller() const { return *m_controller; }

    bool providesDownloader() const override;
    void showDownloader() override;
    void showDownloader(const QString& address) override;
    bool confirmQuit() override;
    QCoro::Task<void> shutdown() override;
    void stopPreview() override;
    PlayerModel* keyWindowPlayer() const override;
    PrivateLibraryHooks privateLibraryHooks() override;

private:
    std::unique_ptr<DownloadWindowController> m_controller;
};

} // namespace quorvel
