/*
 * Joins the library window controller to the main player and the media service. Calls from the
 * shell go inward to the controller; what the window needs from playback goes outward through the
 * nested Player, which wraps the model. Progress travels back the other way, from the model's
 * checkpoint hook through Player to the hook the controller fills. The adapter owns the service,
 * the window state, the Player and the controller, and the controller is built last and destroyed
 * first because it uses the other three.
 */
#include "app/shell/LibraryWindowAdapter.h"

#include "app/downloads/DownloadWindowState.h"
#include "app/library/LibraryPlayer.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryWindowController.h"
#include "app/player/PlayerModel.h"
#include "data/MediaLibraryService.h"

namespace quorvel {

// The main player model as the library window needs it.
class LibraryWindowAdapter::Player final : public LibraryPlayer {
public:
    // Both closures look up their target hook when they are called, not when they are made, so the
    // hooks may be filled or replaced after construction. The model is held by reference and must
    // outlive this object.
    explicit Player(PlayerModel& model) : m_model(model)
    {
        // The window controller fills this object's progress hook; the player calls the model's.
        m_model.didCheckpoint = [this](const MediaRecord& record) {
            if (didCheckpoint) {
                didCheckpoint(record);
            }
        };
        // The history page's queue items call the model's hook, which the shell fills; unset,
        // they do nothing.
        enqueueHistoryRecord = [this](const MediaRecord& record, ContinuousPlayback::QueuePlacement placement) {
            if (m_model.enqueueHistoryRecord) {
                m_model.enqueueHistoryRecord(record, placement);
            }
        };
    }
    // The model's hook captures this object, so it is cleared before the object goes; otherwise
    // the next checkpoint would call into freed memory.
    ~Player() override { m_model.didCheckpoint = nullptr; }

    ContinuousPlayback* library() const override { return m_model.library(); }
    void setShowsLibrary(bool shows) override { m_model.setShowsLibrary(shows); }
    void setShowingPlaybackHistory(bool showing) override { m_model.setShowingPlaybackHistory(showing); }
    MediaRecord makeManagedRecord(const QUrl& file, const MediaLibraryItem& item) override
    {
        return m_model.makeManagedRecord(file, item);
    }
    void setManagedSubtitles(const std::optional<MediaLibraryItem>& item, const std::optional<QUrl>& file) override
    {
        m_model.setManagedSubtitles(item, file);
    }
    void presentOpenPanel(bool appending) override { m_model.presentOpenPanel(appending); }
    void forgetLastFile() override { m_model.forgetLastFile(); }

private:
    PlayerModel& m_model;
};

// The Player is created here, which takes over the model's didCheckpoint hook for as long as the
// adapter lives.
LibraryWindowAdapter::LibraryWindowAdapter(PlayerModel& ordinary, std::unique_ptr<MediaLibraryService> service,
                                           std::function<void(const QUrl&, const MediaLibraryItem&)> play,
                                           std::function<void()> showPlayer)
    : m_ordinary(ordinary)
    , m_service(std::move(service))
    , m_state(std::make_unique<DownloadWindowState>())
    , m_player(std::make_unique<Player>(ordinary))
{
    // The service is read from the member because the parameter of the same purpose was moved from
    // above and is now null. State and Player are passed by reference, so both must exist before
    // this line.
    m_controller = std::make_unique<LibraryWindowController>(*m_state, m_service.get(), *m_player, std::move(play),
                                                                std::move(showPlayer));
}

LibraryWindowAdapter::~LibraryWindowAdapter()
{
    // The window and its views go before the service they show.
    m_controller.reset();
    // The Player goes only after the controller that refers to it. Its destructor also detaches
    // the checkpoint hook from the model.
    m_player.reset();
}

void LibraryWindowAdapter::showLibrary(bool history)
{
    m_controller->showLibrary(history);
}

void LibraryWindowAdapter::playHistoryRecord(const MediaRecord& record)
{
    m_controller->playRecord(record);
}

// Leads into the window controller, whereas the Player's member of the same name leads out to the
// model's hook; the two directions must not be mixed up.
void LibraryWindowAdapter::enqueueHistoryRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement placement)
{
    m_controller->enqueueRecord(record, placement);
}

void LibraryWindowAdapter::prepareSubtitles(const MediaRecord& record)
{
    m_controller->prepareRecord(record);
}

void LibraryWindowAdapter::installLibraryMenuItems(QMenu* menu)
{
    m_controller->installLibraryMenuItems(menu);
}

void LibraryWindowAdapter::setMenuBarFactory(std::function<QMenuBar*(QWidget*)> factory)
{
    m_controller->setMenuBarFactory(std::move(factory));
}

bool LibraryWindowAdapter::confirmQuit()
{
    return m_controller->confirmQuit();
}

// Hands the controller's task to the caller without awaiting it, so the cancelling is finished
// only when that task is.
QCoro::Task<void> LibraryWindowAdapter::cancelOperations()
{
    return m_controller->cancelOperations();
}

void LibraryWindowAdapter::returnToLibrary()
{
    // The hook is optional: when it is unset, the request does nothing.
    if (const auto& hook = m_controller->extras().returnToLibrary) {
        hook();
    }
}

} // namespace quorvel
