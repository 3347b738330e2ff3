/*
 * Turns pointer, key, activation, menu and drop events, plus the change signals of the model and
 * session, into what the player window draws. Derived values are computed afresh at every read, so
 * listeners read them again after `changed`. Controls visibility is stored instead: events reveal
 * or conceal, and both paths advance an activity number that cancels the running hide wait and
 * queues a new one. Failures reported by the session are written to the model's error key and
 * return through its change signal into a queue, which the alert works off one answer at a time.
 */
#include "app/player/PlayerViewModel.h"

#include "app/player/PlayerModel.h"
#include "app/player/ScreenshotSettings.h"
#include "playback/PlayerSession.h"
#include "playback/ReviewCoordinator.h"
#include "platform/BundleInfo.h"
#include "platform/Strings.h"

namespace quorvel {

PlayerViewModel::PlayerViewModel(PlayerModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &PlayerViewModel::autoHide);

    PlayerSession& s = session();
    // Both starting values are taken before the signals are connected, so what already holds now
    // does not count as a change: a failure ID of 3 at this point raises no message, a later 4
    // does.
    m_lastAudioOnly = isAudioOnly();
    m_lastControlFailure = s.snapshot().controlFailureID;
    connect(&s, &PlayerSession::fileNameChanged, this, &PlayerViewModel::fileNameChanged);
    connect(&s, &PlayerSession::isTransitioningChanged, this, [this] {
        if (session().isTransitioning()) {
            setShowsSubtitles(false);
        }
        refreshDerived();
    });
    connect(&s, &PlayerSession::snapshotChanged, this, [this] {
        const std::uint64_t failure = session().snapshot().controlFailureID;
        // Snapshots change for many reasons, so a message is raised only when the ID differs from
        // the last one seen. Two failures between two snapshots give one message.
        if (failure != m_lastControlFailure) {
            m_lastControlFailure = failure;
            m_model.setErrorKey(QStringLiteral("track_control_error"));
        }
        refreshDerived();
    });
    connect(&s, &PlayerSession::isNetworkChanged, this, &PlayerViewModel::refreshDerived);
    connect(&s, &PlayerSession::resumeFailureIDChanged, this,
            [this] { m_model.setErrorKey(QStringLiteral("resume_error")); });
    connect(&s, &PlayerSession::toolFailureIDChanged, this,
            [this] { m_model.setErrorKey(QStringLiteral("loop_error")); });
    connect(&model, &PlayerModel::showsLibraryChanged, this, [this] {
        // Runs on opening and on closing. The two side panels exclude each other: this handler
        // closes the subtitles, and setShowsSubtitles(true) closes the library. The second case
        // arrives here with showsLibrary() false, so the calls do not chase each other.
        m_model.review().suspend();
        if (m_model.showsLibrary()) {
            setShowsSubtitles(false);
        }
        Q_EMIT changed();
    });
    for (auto signal : {&PlayerModel::ownsPiPChanged, &PlayerModel::enteringPiPChanged, &PlayerModel::activePiPChanged,
                        &PlayerModel::libraryChanged}) {
        connect(&model, signal, this, &PlayerViewModel::refreshDerived);
    }
    connect(&model, &PlayerModel::errorKeyChanged, this, &PlayerViewModel::errorKeySet);
    // A key set before the view existed (a store that could not be opened) is shown too.
    errorKeySet();
    // The auto-hide task starts with the view.
    restartAutoHide();
}

PlayerViewModel::~PlayerViewModel() = default;

PlayerSession& PlayerViewModel::session() const { return m_model.session(); }

// MARK: derived values

bool PlayerViewModel::isAudioOnly() const
{
    const PlayerSession& s = session();
    const PlaybackState state = s.snapshot().state;
    // False while loading, failed or in transition, whatever the engine says. Moving from one
    // audio file to the next can therefore read true, false, true, and refreshDerived treats each
    // flip as a change.
    return s.fileName().has_value() && !s.isTransitioning() && !m_model.ownsPiP()
        && (state == PlaybackState::playing || state == PlaybackState::paused || state == PlaybackState::ended)
        && m_model.engine().audioOnly();
}

QString PlayerViewModel::windowTitle() const
{
    // Comes before the file name, so a private window does not show the name of the loaded file in
    // its title.
    if (m_model.isPrivate()) {
        return localized(QStringLiteral("private_space_title"));
    }
    if (const auto& name = session().fileName()) {
        return *name;
    }
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QVariant value = BundleInfo::value(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QString) {
            return value.toString();
        }
    }
    return QString();
}

bool PlayerViewModel::welcomeShown() const { return !session().fileName().has_value(); }

PlayerViewModel::Overlay PlayerViewModel::overlay() const
{
    // The order is the priority: entering picture in picture hides the active state, and both hide
    // loading.
    if (m_model.enteringPiP()) {
        return Overlay::enteringPiP;
    }
    if (m_model.activePiP()) {
        return Overlay::activePiP;
    }
    const PlayerSession& s = session();
    if (s.snapshot().state == PlaybackState::loading || s.isTransitioning() || s.snapshot().isBuffering) {
        return Overlay::loading;
    }
    return Overlay::none;
}

std::optional<QString> PlayerViewModel::loadingTextKey() const
{
    if (!session().isNetwork() && !m_model.isDownloadPreview()) {
        return std::nullopt;
    }
    return session().snapshot().isBuffering ? QStringLiteral("network_buffering")
                                            : QStringLiteral("network_connecting");
}

bool PlayerViewModel::errorCardShown() const { return session().snapshot().state == PlaybackState::failed; }

QString PlayerViewModel::errorCardTextKey() const
{
    return session().isNetwork() ? QStringLiteral("network_playback_error") : QStringLiteral("playback_error");
}

bool PlayerViewModel::errorCardShowsButtons() const
{
    // A preview can neither retry (it has no network address) nor open one, so it gets neither
    // button.
    return session().isNetwork() && !m_model.isDownloadPreview();
}

PlayerViewModel::SidePanel PlayerViewModel::sidePanel() const
{
    // A request for the library without a library object falls through, so the subtitle panel can
    // still show.
    if (m_model.showsLibrary() && m_model.library()) {
        return SidePanel::library;
    }
    if (m_showsSubtitles) {
        return SidePanel::subtitles;
    }
    return SidePanel::none;
}

void PlayerViewModel::refreshDerived()
{
    const bool audioOnly = isAudioOnly();
    if (audioOnly != m_lastAudioOnly) {
        // Stored before the controls change, because that emits signals and a nested call must not
        // see the same flip again.
        m_lastAudioOnly = audioOnly;
        // As for a new file: the controls follow the pointer.
        if (m_pointerInsideVideo || m_voiceOver) {
            revealControls();
        } else {
            concealControls();
        }
    }
    Q_EMIT changed();
}

// MARK: state

void PlayerViewModel::setDropTarget(bool target)
{
    if (target != m_isDropTarget) {
        m_isDropTarget = target;
        Q_EMIT changed();
    }
}

void PlayerViewModel::setShowsSubtitles(bool shows)
{
    if (shows == m_showsSubtitles) {
        return;
    }
    // Set before the library is closed: listeners that read sidePanel() during that call already
    // get the subtitles, not an empty side.
    m_showsSubtitles = shows;
    m_model.review().suspend();
    if (shows) {
        m_model.setShowsLibrary(false);
    }
    Q_EMIT changed();
}

void PlayerViewModel::setInteracting(bool interacting)
{
    if (interacting == m_interacting) {
        return;
    }
    m_interacting = interacting;
    m_model.review().suspend();
    if (interacting) {
        // With the pointer elsewhere a running wait is left alone. If it fires during the
        // interaction, autoHide finds m_interacting set and does nothing; the bump at the end
        // starts a new wait.
        if (m_pointerInsideVideo) {
            revealControls();
        }
    } else {
        bumpActivity();
    }
    Q_EMIT changed();
}

void PlayerViewModel::setVoiceOver(bool running)
{
    if (running == m_voiceOver) {
        return;
    }
    m_voiceOver = running;
    if (running) {
        revealControls();
    } else {
        bumpActivity();
    }
}

// MARK: controls visibility

void PlayerViewModel::setControlsVisible(bool visible)
{
    if (visible == m_controlsVisible) {
        return;
    }
    m_controlsVisible = visible;
    // Only showing can be animated; hiding always passes false.
    Q_EMIT controlsVisibilityChanged(visible, visible && !m_reduceMotion);
    Q_EMIT changed();
}

void PlayerViewModel::revealControls()
{
    if (!m_windowActive) {
        return;
    }
    bumpActivity();
    setControlsVisible(true);
}

void PlayerViewModel::concealControls()
{
    // A hover left set would make autoHideMayRun refuse after the next reveal, and the controls
    // would stay until the hover changed again.
    m_hoveringControls = false;
    bumpActivity();
    // Concealing really shows the controls for audio and on the welcome area, since neither has a
    // picture to uncover.
    setControlsVisible(isAudioOnly() || welcomeShown());
}

void PlayerViewModel::bumpActivity()
{
    // A new value cancels the running wait; the next one starts once the change that raised
    // the value is complete (the controls may be shown by the same change).
    const std::int64_t activity = ++m_activity;
    m_hideTimer.stop();
    QMetaObject::invokeMethod(
        this,
        [this, activity] {
            // Only the newest call counts: three bumps in one event take the number from 5 to 8,
            // the calls holding 6 and 7 do nothing, and the one holding 8 starts the wait.
            if (activity == m_activity) {
                restartAutoHide();
            }
        },
        Qt::QueuedConnection);
}

bool PlayerViewModel::autoHideMayRun() const
{
    // Nothing polls these conditions. Code that clears one of the blocking flags must also bump
    // the activity, as the setters here do, or no new wait begins.
    return !isAudioOnly() && m_controlsVisible && !m_hoveringControls && !m_interacting && !m_voiceOver;
}

void PlayerViewModel::restartAutoHide()
{
    m_hideTimer.stop();
    if (autoHideMayRun() && !welcomeShown()) {
        m_hideTimer.start(m_hideDelayMs);
    }
}

void PlayerViewModel::autoHide()
{
    // Asked again on firing, because a flag may have been set during the wait without stopping the
    // timer.
    if (autoHideMayRun()) {
        setControlsVisible(false);
    }
}

void PlayerViewModel::fileNameChanged()
{
    if (m_pointerInsideVideo || m_voiceOver) {
        revealControls();
    } else {
        concealControls();
    }
    refreshDerived();
}

// MARK: events

void PlayerViewModel::pointerMovedInVideo()
{
    m_pointerInsideVideo = true;
    revealControls();
}

void PlayerViewModel::pointerLeftVideo(bool pointerStillOverVideo)
{
    if (pointerStillOverVideo) {
        return;
    }
    m_pointerInsideVideo = false;
    concealControls();
}

void PlayerViewModel::toolbarHoverChanged(bool hovering)
{
    // Set before the reveal, whose queued restart then finds the hover and leaves the timer
    // stopped.
    m_hoveringControls = hovering;
    if (hovering) {
        revealControls();
    } else {
        bumpActivity();
    }
}

void PlayerViewModel::keyActivity() { revealControls(); }

void PlayerViewModel::activationChanged(bool active)
{
    m_windowActive = active;
    if (!active) {
        // After reactivation the controls stay as they are until the pointer moves. The branch
        // below applies when it moved while the window was inactive: the move set the flag, but
        // revealControls refused.
        m_pointerInsideVideo = false;
        concealControls();
    } else if (m_pointerInsideVideo) {
        revealControls();
    }
}

void PlayerViewModel::singleClick()
{
    if (!m_model.ownsPiP()) {
        session().togglePlayback();
    }
}

// MARK: drops

QList<QUrl> PlayerViewModel::acceptedDrop(const QList<QUrl>& urls) const
{
    if (m_model.isPrivate() || m_model.isDownloadPreview()) {
        return {};
    }
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        // Other addresses are skipped, not a reason to refuse: two files and a web address open
        // the two files, in their order.
        if (url.isLocalFile()) {
            files << url;
        }
    }
    return files;
}

bool PlayerViewModel::drop(const QList<QUrl>& urls)
{
    // The highlight ends even when the drop is refused.
    setDropTarget(false);
    const QList<QUrl> files = acceptedDrop(urls);
    if (files.isEmpty()) {
        return false;
    }
    m_model.open(files, false, std::nullopt);
    return true;
}

// MARK: buttons

void PlayerViewModel::retryPlayback()
{
    if (errorCardShown() && errorCardShowsButtons()) {
        m_model.retryNetwork();
    }
}

void PlayerViewModel::openNetworkAddress()
{
    if (errorCardShown() && errorCardShowsButtons()) {
        m_model.setShowsNetworkAddress(true);
    }
}

void PlayerViewModel::cancelConnecting() { m_model.close(); }

void PlayerViewModel::togglePictureInPicture() { m_model.togglePictureInPicture(); }

// MARK: alert

QString PlayerViewModel::alertMessage(const std::optional<QString>& key)
{
    return localized(key.value_or(QStringLiteral("playback_error")));
}

QStringList PlayerViewModel::alertButtons(const std::optional<QString>& key)
{
    // The order matters: alertAnswered receives an index into the list returned here.
    static const QStringList screenshotKeys{QStringLiteral("screenshot_directory_error"),
                                            QStringLiteral("screenshot_directory_copied_error"),
                                            QStringLiteral("screenshot_outputs_error")};
    if (key && screenshotKeys.contains(*key)) {
        return {QStringLiteral("screenshot_choose_directory"), QStringLiteral("ok")};
    }
    return {QStringLiteral("ok")};
}

std::optional<QString> PlayerViewModel::alertKey() const
{
    if (m_errors.isEmpty()) {
        return std::nullopt;
    }
    return m_errors.first();
}

void PlayerViewModel::errorKeySet()
{
    const auto& key = m_model.errorKey();
    // Clearing the slot takes back nothing already reported; the same message twice in a row
    // is shown once.
    if (!key || m_errors.contains(*key)) {
        return;
    }
    m_errors << *key;
    // Only the first entry changes alertKey(); later ones wait silently. The check above covers
    // the whole queue, so with A shown and B waiting, another A or B is dropped, while A can be
    // queued again once answered.
    if (m_errors.size() == 1) {
        Q_EMIT alertKeyChanged();
    }
}

void PlayerViewModel::alertAnswered(int button)
{
    if (m_errors.isEmpty()) {
        return;
    }
    const QString key = m_errors.takeFirst();
    const QStringList buttons = alertButtons(key);
    // The model's key is cleared before the directory is chosen, so an error set by that step is
    // not wiped.
    if (m_errors.isEmpty()) {
        m_model.setErrorKey(std::nullopt);
    }
    // An index outside the list, such as -1, just dismisses the message.
    if (button >= 0 && button < buttons.size() && buttons[button] == QStringLiteral("screenshot_choose_directory")) {
        m_model.screenshotSettings().chooseDirectory();
    }
    Q_EMIT alertKeyChanged();
}

void PlayerViewModel::disappeared()
{
    m_hideTimer.stop();
    // The model outlives the view, so its review object must not keep a callback made for this
    // window.
    m_model.review().requestReview = nullptr;
    m_model.review().suspend();
}

} // namespace quorvel
