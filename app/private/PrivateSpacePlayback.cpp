// Private playback: a player of its own in a window of its own, reading the vault through a
// stream bridge made for each playback; the item's resume state goes back into the vault.

#include "app/private/PrivateSpace.h"

#include "app/kit/DesktopServices.h"
#include "app/player/PlaybackKeyboardHandler.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/private/VaultStreams.h"
#include "app/private/VaultItemExtension.h"
#include "platform/ThreadCheck.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlayerSession.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace quorvel {

namespace {

// The window's delegate: whichever way the private player window closes, the space locks.
class PlayerWindowDelegate final : public QObject {
public:
    // The window is the parent and so owns this filter, which needs no other owner. The space is
    // held weakly, because the window may still deliver events when the space has gone.
    PlayerWindowDelegate(PrivateSpace& space, QMainWindow& window) : QObject(&window), m_space(&space)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The event is only observed: the base class returns false, so the window still goes on to
        // handle its close.
        if (event->type() == QEvent::Close && m_space) {
            m_space->windowWillClose();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<PrivateSpace> m_space;
};

} // namespace

// Builds a vault item with the resume state of the running player but stores nothing itself: play
// and playbackTask write the result. It starts from the published item, so everything but
// position, duration, rate and last played time stays as it was. No value means there is nothing
// fit to store, and the callers simply skip the write.
std::optional<VaultItem> PrivateSpace::checkpointPlayback() const
{
    if (!m_playingID) {
        return std::nullopt;
    }
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const VaultItem& item) { return item.id == *m_playingID; });
    if (found == m_items.end() || !m_player) {
        return std::nullopt;
    }
    const PlayerSession& session = m_player->session();
    // A file that opens or still seeks to its resume point must not store position 0.
    if (session.isTransitioning() || session.isRestoringPosition()) {
        return std::nullopt;
    }
    const PlaybackSnapshot& snapshot = session.snapshot();
    // A player that has closed its file (the former one, shutting down while the next video
    // opens) has no position to keep: storing it would reset the item to 0.
    if (!session.fileName() || snapshot.state == PlaybackState::idle) {
        return std::nullopt;
    }
    VaultItem checkpoint = *found;
    // A video watched to its end starts over next time: ended at 5400 gives 0, paused at 1200
    // gives 1200.
    checkpoint.position = snapshot.state == PlaybackState::ended ? 0 : snapshot.position;
    checkpoint.duration = snapshot.duration;
    checkpoint.rate = snapshot.rate;
    checkpoint.lastPlayed = QDateTime::currentDateTimeUtc();
    return checkpoint;
}

// Replaces what is playing with the given item. The order is to save the old resume state, cut off
// its streams, shut its player down, pause the main player, then open the new video on a fresh
// bridge. A lock may come in during an await, hence the check after each one.
QCoro::Task<void> PrivateSpace::play(VaultItem item, QUuid generation, VaultCancellation cancellation)
{
    requireMainThread("PrivateSpace::play");
    QPointer<PrivateSpace> self(this);
    // Done first, while m_playingID and m_player still describe the old video; once the player has
    // closed its file there is no position left to read.
    if (const std::optional<VaultItem> checkpoint = checkpointPlayback()) {
        QFuture<void> storing = m_store->update(*checkpoint);
        co_await storing;
        check(self, generation, cancellation);
    }
    {
        // The braces drop the lock before the shutdown below suspends the coroutine, so it is not
        // held across an await.
        std::lock_guard guard(m_streams->lock());
        m_streams->revokeAllStreams();
    }
    if (m_player) {
        m_player->engine().obscurePrivatePlayback();
        auto stopping = m_player->shutdown();
        co_await std::move(stopping);
    }
    check(self, generation, cancellation);

    // The main player pauses and keeps its place until the space locks.
    ContinuousPlayback* library = m_ordinary.library();
    if (library) {
        library->suspendForPrivatePlayback();
    }
    m_ordinary.engine().playback().setPaused(true);
    if (library) {
        library->checkpoint();
    }

    // Kept local until the descriptor has arrived and check has passed; if either fails, m_streams
    // and m_playingID are left alone.
    auto streams = std::make_shared<VaultStreams>();
    QFuture<VaultStore::Descriptor> asking = m_store->descriptor(item.id);
    const VaultStore::Descriptor descriptor = co_await asking;
    check(self, generation, cancellation);

    const QUrl address =
        streams->registerStream(descriptor.url, descriptor.key, descriptor.identifier, vaultItemExtension(item));
    std::unique_ptr<PlayerModel> player = m_environment.makePlayer
        ? m_environment.makePlayer(streams)
        : std::make_unique<PlayerModel>(true, false, streams);
    // The previous player goes once the window shows the new one.
    std::unique_ptr<PlayerModel> previous = std::move(m_player);
    // Streams, player and id change together with no await between them, so a checkpoint cannot
    // pair the new player with the old item.
    m_streams = streams;
    m_player = std::move(player);
    m_playingID = item.id;
    m_player->privateSubtitleImporter = [self] {
        if (self) {
            self->importSubtitles();
        }
    };
    m_player->session().open(std::make_shared<VaultLease>(address, message(QStringLiteral("private_title"))),
                             item.position);
    QPointer<PlayerModel> opened(m_player.get());
    // The load may be reported after the space, the player or the generation has changed, so all
    // three are tested first. Capturing streams keeps this playback's bridge at hand for its
    // subtitles.
    m_player->session().didLoad = [self, opened, generation, item, streams](const QUrl&) {
        if (!self || !opened || self->m_generation != generation) {
            return;
        }
        // One checkpoint loop at a time: the earlier task is told to stop before the new one takes
        // its place.
        if (self->m_checkpointTask) {
            self->m_checkpointTask->cancel();
        }
        auto task = PrivateTask::make();
        self->m_checkpointTask = task;
        // Started and not awaited: the coroutine runs on by itself until its task is cancelled or
        // it finds itself out of date.
        playbackTask(self, opened, generation, item, streams, task);
    };
    showPlayerWindow(*m_player);
    previous.reset();
}

// Sets the rate, attaches the stored subtitles, then saves the resume state at intervals until the
// playback is over. It takes weak pointers, because space and player may be destroyed while it
// sleeps, and its arguments by value, because no caller waits for it.
QCoro::Task<void> PrivateSpace::playbackTask(QPointer<PrivateSpace> self, QPointer<PlayerModel> player,
                                                QUuid generation, VaultItem item,
                                                std::shared_ptr<VaultStreams> streams,
                                                std::shared_ptr<PrivateTask> task)
{
    // Its destructor reports the task as finished on every way out, early returns and exceptions
    // included.
    struct Finish {
        std::shared_ptr<PrivateTask> task;
        ~Finish() { task->finish(); }
    } finish{task};
    const auto current = [&] { return self && player && !task->isCancelled() && self->m_generation == generation; };
    if (!self || !player) {
        co_return;
    }
    // The rate can be set once the media has loaded far enough.
    while (current() && !player->session().canChangeRate()) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(30));
        co_await std::move(pause);
    }
    if (!current()) {
        co_return;
    }
    player->session().setRate(item.rate);

    for (const VaultAttachment& attachment : std::as_const(item.subtitles)) {
        std::optional<VaultStore::Descriptor> descriptor;
        try {
            QFuture<VaultStore::Descriptor> asking = self->m_store->descriptor(attachment.id);
            descriptor = co_await asking;
        } catch (...) {
            co_return;
        }
        if (!self || !player || self->m_generation != generation) {
            co_return;
        }
        // Registered with the bridge handed over at the start, not with m_streams, which may
        // already belong to a later video.
        const QUrl address = streams->registerStream(descriptor->url, descriptor->key, descriptor->identifier,
                                                     pathExtension(attachment.name));
        player->session().addSubtitle(std::make_shared<VaultLease>(address, attachment.name));
    }

    while (current()) {
        // Slept in short slices, so that a cancelled loop (lock, another video, the space going
        // away) ends at once instead of holding its frame for a whole interval.
        const auto due = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(self->m_environment.checkpointIntervalMs);
        while (current() && std::chrono::steady_clock::now() < due) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            // Slices are 100 ms while at least that much is left. With 40 ms left it sleeps 40,
            // and a rest below one millisecond, which the cast cuts to 0, is raised to 1 so that
            // the loop does not spin.
            auto pause = QCoro::sleepFor(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(100)));
            co_await std::move(pause);
        }
        if (!current()) {
            co_return;
        }
        // Empty while the player opens a file, seeks to its resume point or is idle; that round
        // stores nothing and the next comes after a full interval.
        if (const std::optional<VaultItem> checkpoint = self->checkpointPlayback()) {
            try {
                QFuture<void> storing = self->m_store->update(*checkpoint);
                co_await storing;
            } catch (...) {
                // The next checkpoint tries again.
            }
        }
    }
}

void PrivateSpace::importSubtitles()
{
    requireMainThread("PrivateSpace::importSubtitles");
    if (!unlocked() || !m_playingID || busy()) {
        return;
    }
    // Fixed when the panel opens, as another video may be playing by the time the user answers.
    const QUuid playing = *m_playingID;
    OpenPanelOptions options;
    options.title = message(QStringLiteral("import_subtitles"));
    options.allowsMultipleSelection = true;
    options.canChooseDirectories = false;
    options.recordsFolders = false;
    QPointer<PrivateSpace> self(this);
    // Shared with the callback, which may run before openPanel returns; in that case there is no
    // open panel to remember below.
    auto answered = std::make_shared<bool>(false);
    QWidget* parent = m_playerWindow;
    DesktopServices::current().openPanel(parent, options, [self, playing, answered](QStringList paths) {
        *answered = true;
        if (!self) {
            return;
        }
        self->m_activeFilePanel = nullptr;
        if (paths.isEmpty() || !self->unlocked()) {
            return;
        }
        QList<QUrl> urls;
        for (const QString& path : std::as_const(paths)) {
            urls.append(QUrl::fromLocalFile(path));
        }
        self->perform([urls, playing](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
            return space.addSubtitles(urls, playing, generation, cancellation);
        });
    });
    // Kept while it is open, so that a lock can cancel it.
    if (!*answered && parent) {
        // The panel is recognised as a visible file dialog directly under the player window;
        // hidden ones are passed over.
        for (QFileDialog* panel : parent->findChildren<QFileDialog*>(Qt::FindDirectChildrenOnly)) {
            if (panel->isVisible()) {
                m_activeFilePanel = panel;
            }
        }
    }
}

// Stores each file in the vault first, then streams it back from there to the open player, so the
// subtitle is read in the same way as one stored earlier.
QCoro::Task<void> PrivateSpace::addSubtitles(QList<QUrl> urls, QUuid itemID, QUuid generation,
                                                VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(this);
    for (const QUrl& url : std::as_const(urls)) {
        QFuture<VaultAttachment> adding =
            m_store->addSubtitle(url.toLocalFile(), itemID, std::nullopt, std::nullopt, cancellation);
        const VaultAttachment attachment = co_await adding;
        QFuture<VaultStore::Descriptor> asking = m_store->descriptor(attachment.id);
        const VaultStore::Descriptor descriptor = co_await asking;
        check(self, generation, cancellation);
        const QUrl address = m_streams->registerStream(descriptor.url, descriptor.key, descriptor.identifier,
                                                       pathExtension(url.path()));
        if (m_player) {
            m_player->session().addSubtitle(std::make_shared<VaultLease>(address, attachment.name));
        }
    }
    // Once after the loop, so that a single refresh covers all the new attachments.
    auto refreshing = refresh(generation, cancellation);
    co_await std::move(refreshing);
}

void PrivateSpace::showPlayerWindow(PlayerModel& player)
{
    requireMainThread("PrivateSpace::showPlayerWindow");
    if (!m_playerWindow) {
        // Not minimisable; black and dark whatever the desktop's theme.
        auto* window = new QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                                    | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
        window->setObjectName(QStringLiteral("privatePlayerWindow"));
        // Closing only hides the window, which is built once and reused for later videos.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::WindowText, Qt::white);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        window->setMouseTracking(true);
        if (playerMenuBar) {
            window->setMenuBar(playerMenuBar(window));
        }
        new PlayerWindowDelegate(*this, *window);
        m_playerWindow = window;
    }
    if (!m_playerWindow->isVisible()) {
        // Shown for a new video (the first, or the first after a lock): its own size, centred,
        // whatever full screen, maximised or moved state the last one left.
        m_playerWindow->setWindowState(Qt::WindowNoState);
        const QSize size(960, 600);
        // On an available area of 1920 by 1080 at the origin the window lands at 480, 240. Without
        // a primary screen it stays at 0, 0.
        QRect frame(QPoint(), size);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            frame.moveCenter(screen->availableGeometry().center());
        }
        m_playerWindow->setGeometry(frame);
    }
    m_playerWindow->setWindowTitle(message(QStringLiteral("private_title")));
    // The former view goes now, while the player it shows still exists.
    m_keyboard.reset();
    // takeCentralWidget hands over ownership, so the view must be deleted here. The first time it
    // returns null, and the delete does nothing.
    delete m_playerWindow->takeCentralWidget();
    m_playerWindow->setCentralWidget(new PlayerView(player));
    m_keyboard = std::make_unique<PlaybackKeyboardHandler>(player, m_playerWindow);
    m_playerWindow->show();
    m_playerWindow->raise();
    m_playerWindow->activateWindow();
}

void PrivateSpace::windowWillClose()
{
    lock();
}

// Compares Qt's active window with the player window; while some other window is active there is
// no focused private player.
PlayerModel* PrivateSpace::focusedPlayer() const
{
    QWidget* key = QApplication::activeWindow();
    if (key == static_cast<QWidget*>(m_playerWindow.data())) {
        return m_player.get();
    }
    return nullptr;
}

} // namespace quorvel
