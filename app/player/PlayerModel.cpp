/*
 * Builds a player window's engine, session and, for the main player, its queue and history store,
 * then drives them until shutdown. A precise timer calls poll(), which updates the session first,
 * the queue next and the picture-in-picture flags after them, so later steps see the session's new
 * state. Views learn of changes through the signal that follows a stored value. If the store
 * cannot be opened, the session plays alone and reports loads straight to handleLoad(). shutdown()
 * begins with close() and shuts the engine down only once the session is idle.
 */
#include "app/player/PlayerModel.h"

#include "app/player/MPVPlayerEngine.h"
#include "app/player/SelectedFileLease.h"
#include "app/player/ScreenshotSettings.h"
#include "core/ScreenshotWriter.h"
#include "data/LastFileStore.h"
#include "data/PlaybackLibraryStore.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlayerSession.h"
#include "playback/ReviewCoordinator.h"
#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"

#include <QDir>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace quorvel {

namespace {

// Fills just the parts the caller left empty, so a test can replace the engine alone and keep the
// real clock and settings. clock() dereferences its pointer unchecked, so it has to be set here
// before the session is built.
PlayerModel::Environment completed(PlayerModel::Environment environment)
{
    if (!environment.engineFactory)
        environment.engineFactory = MPVPlayerEngine::factory();
    if (!environment.clock)
        environment.clock = &SystemClock::shared();
    if (!environment.screenshotSettings)
        environment.screenshotSettings = ScreenshotSettings::shared();
    return environment;
}

} // namespace

QString PlayerModel::supportFolder() { return AppFolders::applicationSupport(); }

PlayerModel::PlayerModel(bool isPrivate, bool isDownloadPreview, std::shared_ptr<MPVStreamProvider> streamProvider,
                         QObject* parent)
    : PlayerModel(isPrivate, isDownloadPreview, std::move(streamProvider), Environment{}, parent)
{
}

PlayerModel::PlayerModel(bool isPrivate, bool isDownloadPreview, std::shared_ptr<MPVStreamProvider> streamProvider,
                         Environment environment, QObject* parent)
    : QObject(parent)
    , m_isPrivate(isPrivate)
    , m_isDownloadPreview(isDownloadPreview)
    , m_environment(completed(std::move(environment)))
    , m_screenshotSettings(m_environment.screenshotSettings)
    , m_screenshotWriter(std::make_shared<ScreenshotWriter>())
    , m_store(supportFolder())
{
    // The session built next borrows this engine's playback(), so the engine must exist first and
    // outlive it.
    m_engine = m_environment.engineFactory({isPrivate, isDownloadPreview, std::move(streamProvider)});
    m_session = std::make_unique<PlayerSession>(
        m_engine->playback(), clock(),
        m_environment.inhibitsIdleSleep ? std::make_unique<IdleSleepInhibitor>() : nullptr);
    m_review = std::make_unique<ReviewCoordinator>();

    // The callbacks below hold this weak pointer: one that fires after the model is gone does
    // nothing, or throws where a lease has to be returned.
    QPointer<PlayerModel> weak(this);
    m_lastTransitioning = m_session->isTransitioning();
    connect(m_session.get(), &PlayerSession::isTransitioningChanged, this, [weak] {
        if (weak)
            weak->transitionChanged(weak->m_session->isTransitioning());
    });

    if (!isPrivate && !isDownloadPreview) {
        // Only the main player writes the last file, and not before it opens one.
        removeReplaceLeftovers(LastFileStore(supportFolder()).file());
        try {
            setCanReopen(m_store.load().has_value());
        } catch (const std::exception&) {
            // A last file that cannot be read only disables reopening; construction goes on.
            setCanReopen(false);
        }
        try {
            m_playbackStore = std::make_unique<PlaybackLibraryStore>(supportFolder() + QStringLiteral("/playback.sqlite"));
            m_library = std::make_unique<ContinuousPlayback>(
                *m_session, *m_playbackStore,
                [weak](const MediaRecord& record) -> std::shared_ptr<PlaybackFileLease> {
                    if (!weak)
                        throw SelectedFileLease::Error(SelectedFileLease::Error::Code::fileReadNoPermission);
                    return weak->makeLease(record);
                },
                clock());
        } catch (const std::exception&) {
            // Either step may throw. If the store opened but the queue failed, both are dropped,
            // the queue first because it refers to the store, so m_library alone tells whether
            // queue and history are available.
            m_library.reset();
            m_playbackStore.reset();
        }
        if (m_library) {
            m_library->didFail = [weak](const QString& key) {
                if (weak)
                    weak->setErrorKey(key);
            };
            m_library->didLoad = [weak](const QUrl& url) {
                if (weak)
                    weak->handleLoad(url);
            };
            m_library->didCheckpoint = [weak](const MediaRecord& record) {
                if (weak && weak->didCheckpoint)
                    weak->didCheckpoint(record);
            };
            emit libraryChanged();
        } else {
            // Files still play without the store, so the failure is shown as an error and the
            // session's own load callback takes the place of the queue's.
            setErrorKey(QStringLiteral("library_save_error"));
            m_session->didLoad = [weak](const QUrl& url) {
                if (weak)
                    weak->handleLoad(url);
            };
        }
    } else {
        setCanReopen(false);
    }

    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(m_environment.pollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &PlayerModel::poll);
    m_pollTimer.start();
    // Queued, so the first poll runs from the event loop once construction is over, without
    // waiting a full interval.
    QMetaObject::invokeMethod(this, &PlayerModel::poll, Qt::QueuedConnection);
}

PlayerModel::~PlayerModel()
{
    m_pollTimer.stop();
    // The save has its own shared writer and a weak pointer to the model, so it can outlast this
    // object and has to be told to stop.
    if (m_screenshotTask)
        m_screenshotTask->cancel();
    // The queue goes before the session it drives, the session before its engine.
    m_library.reset();
    m_playbackStore.reset();
    m_session.reset();
    m_engine.reset();
}

// Published setters: every assignment notifies, also of an equal value.

void PlayerModel::setErrorKey(const std::optional<QString>& key)
{
    // Stored before the signal, so a slot that reads errorKey() sees the new value; the other
    // setters keep the same order.
    m_errorKey = key;
    emit errorKeyChanged();
}

void PlayerModel::setShowsLibrary(bool shows)
{
    m_showsLibrary = shows;
    emit showsLibraryChanged();
}

void PlayerModel::setShowingPlaybackHistory(bool showing)
{
    m_showingPlaybackHistory = showing;
    emit showingPlaybackHistoryChanged();
}

void PlayerModel::setShowsNetworkAddress(bool shows)
{
    m_showsNetworkAddress = shows;
    emit showsNetworkAddressChanged();
}

void PlayerModel::setNetworkRecordToReplace(const std::optional<MediaRecord>& record)
{
    m_networkRecordToReplace = record;
    emit networkRecordToReplaceChanged();
}

void PlayerModel::setScreenshotPreview(const std::optional<ScreenshotPreview>& preview)
{
    m_screenshotPreview = preview;
    emit screenshotPreviewChanged();
}

void PlayerModel::setCapturingFrame(bool capturing)
{
    m_capturingFrame = capturing;
    emit capturingFrameChanged();
}

void PlayerModel::setCopiedFrame(bool copied)
{
    m_copiedFrame = copied;
    emit copiedFrameChanged();
}

void PlayerModel::setCanReopen(bool canReopen)
{
    m_canReopen = canReopen;
    emit canReopenChanged();
}

bool PlayerModel::canCaptureFrame() const
{
    // m_ownsPiP is the value of the last refresh, while the transition and the video width are
    // asked for live.
    if (m_isPrivate || m_capturingFrame || m_ownsPiP || m_session->isTransitioning() || m_engine->videoWidth() <= 0)
        return false;
    const PlaybackState state = m_session->snapshot().state;
    return state == PlaybackState::playing || state == PlaybackState::paused || state == PlaybackState::ended;
}

void PlayerModel::poll()
{
    m_session->update();
    if (m_library)
        m_library->update(clock().uptime());
    refreshPictureInPicture();
    // The address survives a transition because openNetwork() stores it while the session may
    // still be switching over; without a queue, retryNetwork() has nothing else to open.
    if (!m_session->isNetwork() && !m_session->isTransitioning())
        m_networkMedia.reset();
}

void PlayerModel::refreshPictureInPicture()
{
    const bool canStart = m_engine->canStartPictureInPicture() && !m_session->isTransitioning();
    const PlayerEngine::PictureInPicture pip = m_engine->pictureInPicture();
    // Unlike the setters above, these flags signal only a real change. This runs with every poll,
    // so at 16 ms the views would otherwise be notified about 62 times a second.
    if (m_canStartPiP != canStart) {
        m_canStartPiP = canStart;
        emit canStartPiPChanged();
    }
    if (m_enteringPiP != pip.entering) {
        m_enteringPiP = pip.entering;
        emit enteringPiPChanged();
    }
    if (m_activePiP != pip.active) {
        m_activePiP = pip.active;
        emit activePiPChanged();
    }
    if (m_ownsPiP != pip.ownsPlayback) {
        m_ownsPiP = pip.ownsPlayback;
        emit ownsPiPChanged();
    }
    // A different ID marks a new failure. With 0 stored and 1 reported the error is set once;
    // later polls find 1 on both sides, so an error that was cleared does not come back.
    if (pip.failureID != m_pipFailureID) {
        m_pipFailureID = pip.failureID;
        setErrorKey(QStringLiteral("pip_error"));
    }
}

void PlayerModel::togglePictureInPicture()
{
    if (m_isPrivate || m_isDownloadPreview)
        return;
    m_engine->togglePictureInPicture();
    // Read back at once, so the views need not wait for the next poll.
    refreshPictureInPicture();
}

void PlayerModel::close()
{
    // With this hook set, stopping is left to its owner and nothing is closed here; shutdown()
    // still waits for the session to become idle.
    if (previewStopRequested) {
        previewStopRequested();
        return;
    }
    m_review->offerOpportunity();
    m_review->suspend();
    m_networkMedia.reset();
    if (m_library)
        m_library->stop();
    else
        m_session->close();
}

QCoro::Task<void> PlayerModel::savesWritten()
{
    // Both asked for before the first wait: this model may be gone after it.
    QFuture<void> lastFile = m_store.written();
    std::optional<QFuture<void>> playback;
    if (m_playbackStore)
        playback = m_playbackStore->written();
    co_await lastFile;
    if (playback)
        co_await *playback;
}

QCoro::Task<bool> PlayerModel::shutdown(CancellationToken cancellation)
{
    // The model may be destroyed during the timer wait, so this pointer is tested at the top of
    // each round, before any member is touched. The token is the coroutine's own copy and can be
    // read without the model.
    QPointer<PlayerModel> self(this);
    close();
    // Measured on the clock rather than by counting steps: with the default 10 s, a close at
    // uptime 100 gives up at 110 however long the single waits take.
    const double deadline = clock().uptime() + m_environment.shutdownDeadlineSeconds;
    const int step = m_environment.shutdownStepMs;
    for (;;) {
        if (!self)
            co_return false;
        if (m_session->isIdle()) {
            // Polling ends only on this path. After a timeout or a cancellation the timer goes on
            // updating the session, so a slow stop can still complete.
            m_pollTimer.stop();
            m_engine->shutdown();
            co_return true;
        }
        m_session->update();
        // A stop that completed in this update answers now rather than after another step.
        if (m_session->isIdle())
            continue;
        // Tested after the update and the idle check, so a stop that completes right at the
        // deadline still counts as a success.
        if (clock().uptime() >= deadline) {
            setErrorKey(QStringLiteral("stop_error"));
            co_return false;
        }
        if (cancellation.isCancelled())
            co_return false;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(step);
        co_await timer;
        if (cancellation.isCancelled())
            co_return false;
    }
}

} // namespace quorvel
