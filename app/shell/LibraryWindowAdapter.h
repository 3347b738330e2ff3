#pragma once
// The library window as the shell sees it: the window controller over the library service, with
// the main player reached through `LibraryPlayer`.
#include "app/shell/ShellPorts.h"

#include <memory>

namespace quorvel {

class DownloadWindowState;
class LibraryWindowController;
class MediaLibraryItem;

class LibraryWindowAdapter final : public LibraryWindowPort {
public:
    // `service` may be null (it could not be opened): the window then has no library to show.
    LibraryWindowAdapter(PlayerModel& ordinary, std::unique_ptr<MediaLibraryService> service,
                         std::function<void(const QUrl&, const MediaLibraryItem&)> play,
                         std::function<void()> showPlayer);
    ~LibraryWindowAdapter() override;

    LibraryWindowController& controller() const { return *m_controller; }
    // The one state the library window shares with the downloads side.
    DownloadWindowState& windowState() const { return *m_state; }

    MediaLibraryService* service() const override { return m_service.get(); }
    void showLibrary(bool history) override;
    void playHistoryRecord(const MediaRecord& record) override;
    void enqueueHistoryRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement placement) override;
    void prepareSubtitles(const MediaRecord& record) override;
    void installLibraryMenuItems(QMenu* menu) override;
    bool confirmQuit() override;
    QCoro::Task<void> cancelOperations() override;
    void returnToLibrary() override;
    void setMenuBarFactory(std::function<QMenuBar*(QWidget*)> factory) override;
    LibraryWindowController* windowController() const override { return m_controller.get(); }

private:
    class Player;

    PlayerModel& m_ordinary;
    std::unique_ptr<MediaLibraryService> m_service;
    std::unique_ptr<DownloadWindowState> m_state;
    std::unique_ptr<Player> m_player;
    std::unique_ptr<LibraryWindowController> m_controller;
};

} // namespace quorvel
