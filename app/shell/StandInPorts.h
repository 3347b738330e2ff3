#pragma once
// The least the shell needs of the downloads side and the private space while those windows are
// not part of the application: the library service's deferred recovery, and no private space.
#include "app/shell/ShellPorts.h"

#include "data/MediaLibraryService.h"

#include <QPointer>


namespace quorvel {

class StandInDownloads final : public DownloadsPort {
public:
    // Finishes the library service's deferred recovery, as the downloads side does when it
    // sets up its own stores.
    explicit StandInDownloads(MediaLibraryService* service);
    bool providesDownloader() const override { return false; }
    void showDownloader() override {}
    void showDownloader(const QString&) override {}
    bool confirmQuit() override { return true; }
    QCoro::Task<void> shutdown() override;
    void stopPreview() override {}
    PlayerModel* keyWindowPlayer() const override { return nullptr; }
    // Nothing downloads, so nothing holds a library item back; items leave and return through
    // the library service itself.
    PrivateLibraryHooks privateLibraryHooks() override;

private:
    QPointer<MediaLibraryService> m_service;
};

class StandInPrivateSpace final : public PrivateSpacePort {
public:
    bool hasSpace() const override { return false; }
    void lock() override {}
    QCoro::Task<void> awaitLocking() override;
    void releaseFileGrants() override {}
    PlayerModel* focusedPlayer() const override { return nullptr; }
};

} // namespace quorvel
