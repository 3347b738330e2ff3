#pragma once
// The least the shell needs of the library window, the downloads side and the private space
// while those windows are not part of the application: the library service with its progress
// hook and history routing, the service's deferred recovery, and no private space.
#include "app/shell/ShellPorts.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace quorvel {

class MediaLibraryItem;

class StandInLibraryWindow final : public LibraryWindowPort {
public:
    // `service` may be null (it could not be opened). Fills the player's `didCheckpoint`.
    StandInLibraryWindow(PlayerModel& ordinary, std::unique_ptr<MediaLibraryService> service,
                         std::function<void(const QUrl&, const MediaLibraryItem&)> play,
                         std::function<void()> showPlayer);
    ~StandInLibraryWindow() override;

    MediaLibraryService* service() const override { return m_service.get(); }
    void showLibrary(bool history) override;
    void playHistoryRecord(const MediaRecord& record) override;
    void enqueueHistoryRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement placement) override;
    void prepareSubtitles(const MediaRecord& record) override;
    void installLibraryMenuItems(QMenu* menu) override;
    bool confirmQuit() override { return true; }
    QCoro::Task<void> cancelOperations() override;

    // The library item a history record stands for: by id, then history id, then file address;
    // never for a network record.
    std::optional<MediaLibraryItem> itemForRecord(const MediaRecord& record) const;

private:
    PlayerModel& m_ordinary;
    std::unique_ptr<MediaLibraryService> m_service;
    std::function<void(const QUrl&, const MediaLibraryItem&)> m_play;
    std::function<void()> m_showPlayer;
};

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
