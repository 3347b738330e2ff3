/*
 * Turns player and session state into the texts, symbols and visible or enabled flags of a control
 * bar, and turns the bar's clicks and drags into session calls. Display getters compute their
 * answer anew on each call; what is stored is the bar's own flags, the slider position and the
 * last seen session values. Session signals run through sessionChanged(), which closes panels and
 * ends a drag that lost its ground before changed() tells the view to read again. The panel,
 * scrubbing and volume flags meet in updateInteracting(), which writes the host's binding. A drag
 * must be opened and closed through seekEditingChanged(), since only its end seeks.
 */
#include "app/player/PlaybackToolbarModel.h"

#include "app/player/PlayerModel.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlayerSession.h"
#include "playback/ReviewCoordinator.h"
#include "platform/Strings.h"

#include <QLocale>

#include <cmath>

namespace quorvel {

QString formatPlaybackTime(double seconds)
{
    // std::clamp passes not-a-number through, so it has to be replaced before the clamp.
    double x = std::isfinite(seconds) ? seconds : 0;
    // Keeps the cast below within the range of long long, where a larger double would be undefined
    // behaviour. The upper bound reads "100000:00:00".
    x = std::clamp(x, 0.0, 360000000.0);
    const long long s = static_cast<long long>(std::trunc(x));
    if (s < 3600) {
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    }
    // Minutes are taken modulo 60 here but not in the short form: 3725 gives 1, 62 % 60 = 2 and 5,
    // so "1:02:05", while 3599 still reads "59:59".
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QString formatPlaybackRate(double rate)
{
    const QLocale locale;
    QString text = locale.toString(rate, 'f', 2);
    const QString point = locale.decimalPoint();
    // Zeros may be stripped only behind a decimal point; without this test a whole number such as
    // 10 would lose its last digit.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        // 1.5 goes from "1.50" to "1.5", but 1 goes from "1.00" to "1." and needs the bare point
        // removed too. The point is the locale's own and may not be a full stop.
        if (text.endsWith(point)) {
            text.chop(point.size());
        }
    }
    return text + QChar(0x00D7);
}

QString formatVolumePercent(double volume)
{
    const QLocale locale;
    // std::llround has no defined result for infinities and not-a-number, so these count as 0. It
    // rounds halves away from zero: 42.5 becomes 43.
    const double v = std::isfinite(volume) ? volume : 0;
    return locale.toString(static_cast<qlonglong>(std::llround(v))) + locale.percent();
}

namespace {

// A printf-style text with one integer argument.
QString formatWithInteger(const QString& key, int value)
{
    // A plain replacement rather than a printf call, so other percent signs in a translation stay
    // as they are and a text without "%d" is returned unchanged.
    QString text = localized(key);
    text.replace(QStringLiteral("%d"), QString::number(value));
    return text;
}

} // namespace

PlaybackToolbarModel::PlaybackToolbarModel(PlayerModel& model, Binding showsSubtitles, Binding interacting,
                                           UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_showsSubtitles(std::move(showsSubtitles))
    , m_interacting(std::move(interacting))
    , m_defaults(defaults)
{
    PlayerSession& s = session();
    // Records the present session state as the baseline, so that the first sessionChanged() reacts
    // to real differences and not to the members' default values.
    m_seekPosition = s.snapshot().position;
    m_lastPosition = s.snapshot().position;
    m_lastCanChangeRate = s.canChangeRate();
    m_lastHasTimeline = s.hasTimeline();
    connect(&s, &PlayerSession::snapshotChanged, this, &PlaybackToolbarModel::sessionChanged);
    connect(&s, &PlayerSession::isTransitioningChanged, this, &PlaybackToolbarModel::sessionChanged);
    connect(&s, &PlayerSession::isNetworkChanged, this, &PlaybackToolbarModel::sessionChanged);
    connect(&s, &PlayerSession::fileNameChanged, this, &PlaybackToolbarModel::sessionChanged);
    // These change what is shown but none of the recorded session values, so they go straight to
    // notify() and skip the checks in sessionChanged().
    for (auto signal : {&PlayerModel::showsLibraryChanged, &PlayerModel::libraryChanged,
                        &PlayerModel::canStartPiPChanged, &PlayerModel::ownsPiPChanged}) {
        connect(&model, signal, this, &PlaybackToolbarModel::notify);
    }
    // The library is optional, and its queue is watched because the previous and next buttons
    // depend on the queue's length and the current item.
    if (ContinuousPlayback* library = model.library()) {
        connect(library, &ContinuousPlayback::queueChanged, this, &PlaybackToolbarModel::notify);
        connect(library, &ContinuousPlayback::currentIDChanged, this, &PlaybackToolbarModel::notify);
    }
}

PlaybackToolbarModel::~PlaybackToolbarModel() = default;

PlayerSession& PlaybackToolbarModel::session() const { return m_model.session(); }

void PlaybackToolbarModel::setCompact(bool compact)
{
    if (compact != m_compact) {
        m_compact = compact;
        notify();
    }
}

// Loaded from the defaults on each call rather than kept, so the symbol, the help text and the
// length of a jump all follow the stored setting.
SeekInterval PlaybackToolbarModel::seekInterval() const { return SeekInterval::load(m_defaults); }

bool PlaybackToolbarModel::showsSubtitles() const { return m_showsSubtitles.get && m_showsSubtitles.get(); }

// Runs for any session signal and works out by comparison what changed. The order matters: a
// vanished timeline ends the scrubbing before the position is looked at, so the slider can follow
// playback again in the same pass.
void PlaybackToolbarModel::sessionChanged()
{
    const PlayerSession& s = session();
    const bool canChangeRate = s.canChangeRate();
    if (canChangeRate != m_lastCanChangeRate) {
        m_lastCanChangeRate = canChangeRate;
        if (!canChangeRate) {
            setShowsSpeed(false);
        }
    }
    // Uses the same limit as audioShown(): once fewer than two tracks remain the button is hidden,
    // and an open panel would have lost its anchor.
    if (m_showsAudio && audioTrackCount() < 2) {
        setShowsAudio(false);
    }
    const bool hasTimeline = s.hasTimeline();
    if (hasTimeline != m_lastHasTimeline) {
        m_lastHasTimeline = hasTimeline;
        if (!hasTimeline) {
            // Ends the drag through the flag alone, not through seekEditingChanged(), so no seek
            // is sent. The release that follows finds m_scrubbing false and is ignored.
            setScrubbing(false);
        }
    }
    const double position = s.snapshot().position;
    if (!(position == m_lastPosition)) {
        // Recorded even during a drag, while the slider itself stays under the user's hand. After
        // a drag from 10 to 50 the slider rests at 50 until the session reports a position other
        // than the last one seen.
        m_lastPosition = position;
        if (!m_scrubbing && !(m_seekPosition == position)) {
            m_seekPosition = position;
            Q_EMIT seekPositionChanged();
        }
    }
    // Sent without a comparison, because volume, rate, tracks and buffering also come through here
    // and have no recorded value to compare with.
    notify();
}

void PlaybackToolbarModel::notify() { Q_EMIT changed(); }

void PlaybackToolbarModel::setScrubbing(bool scrubbing)
{
    if (scrubbing == m_scrubbing) {
        return;
    }
    m_scrubbing = scrubbing;
    updateInteracting();
    notify();
}

// Reduces five flags to one and writes the host's binding only when the result flips. Opening the
// speed panel while the volume panel is open writes nothing, and neither does closing just one of
// them.
void PlaybackToolbarModel::updateInteracting()
{
    const bool value = m_scrubbing || m_adjustingVolume || m_showsAudio || m_showsVolume || m_showsSpeed;
    if (value == m_lastInteracting) {
        return;
    }
    // Stored before the host is called, so a setter that leads back into this method finds the
    // value already current and stops.
    m_lastInteracting = value;
    if (m_interacting.set) {
        m_interacting.set(value);
    }
}

// Writes the binding directly instead of going through updateInteracting(), so the host receives
// false whatever the panel and drag flags say.
void PlaybackToolbarModel::disappeared()
{
    if (m_interacting.set) {
        m_interacting.set(false);
    }
}

// MARK: timeline

bool PlaybackToolbarModel::timelineShown() const { return session().hasTimeline(); }

QString PlaybackToolbarModel::elapsedText() const
{
    // During a drag the text shows the time the user would land on, not the time being played.
    return formatPlaybackTime(m_scrubbing ? m_seekPosition : session().snapshot().position);
}

QString PlaybackToolbarModel::durationText() const { return formatPlaybackTime(session().snapshot().duration); }

double PlaybackToolbarModel::sliderMaximum() const
{
    // An unknown duration (not-a-number, infinite, zero or negative) becomes 0, an empty range for
    // the slider.
    const double duration = session().snapshot().duration;
    return std::isfinite(duration) && duration > 0 ? duration : 0;
}

bool PlaybackToolbarModel::sliderEnabled() const { return session().canSeek(); }

void PlaybackToolbarModel::setSeekPosition(double seconds)
{
    // A value that is not finite must not be stored, as the end of the drag passes m_seekPosition
    // to the session. An equal value returns early and causes no signal.
    if (!std::isfinite(seconds) || seconds == m_seekPosition) {
        return;
    }
    m_seekPosition = seconds;
    Q_EMIT seekPositionChanged();
    // Outside a drag elapsedText() ignores m_seekPosition, so the rest of the bar needs no redraw.
    if (m_scrubbing) {
        notify();
    }
}

void PlaybackToolbarModel::seekEditingChanged(bool editing)
{
    // A drag that began while seeking was impossible, or that lost its timeline, sends nothing.
    if (editing && !sliderEnabled()) {
        return;
    }
    if (!editing && !m_scrubbing) {
        return;
    }
    // The flag changes before the seek is sent, so a position the session reports in response is
    // no longer held back by the scrubbing test in sessionChanged().
    setScrubbing(editing);
    // Called at both ends of a drag; at the end it comes before the seek.
    m_model.review().suspend();
    if (!editing) {
        session().seek(m_seekPosition);
    }
}

// MARK: controls row

QString PlaybackToolbarModel::volumeSymbol() const
{
    // Compares with exactly 0, not with the rounded text: a volume of 0.3 reads as zero percent
    // but still shows the sound waves.
    return session().snapshot().volume == 0 ? QStringLiteral("speaker.slash") : QStringLiteral("speaker.wave.2");
}

QString PlaybackToolbarModel::volumePercent() const { return formatVolumePercent(session().snapshot().volume); }

bool PlaybackToolbarModel::libraryButtonShown() const { return static_cast<bool>(m_model.showMediaLibrary); }

// The exact opposite of timelineShown(), so either the status or the timeline is on show.
bool PlaybackToolbarModel::statusShown() const { return !session().hasTimeline(); }

bool PlaybackToolbarModel::statusIsLive() const { return session().isLiveStream(); }

// The first match wins. Live outranks buffering, buffering is reported for local files too, and a
// local file never reads as connecting, even while it is loading.
QString PlaybackToolbarModel::statusKey() const
{
    const PlayerSession& s = session();
    if (s.isLiveStream()) {
        return QStringLiteral("live_stream");
    }
    if (s.snapshot().isBuffering) {
        return QStringLiteral("network_buffering");
    }
    if (!s.isNetwork()) {
        return QStringLiteral("unknown_duration");
    }
    if (s.isTransitioning() || s.snapshot().state == PlaybackState::loading) {
        return QStringLiteral("network_connecting");
    }
    return QStringLiteral("unknown_duration");
}

// Hidden only for a network source without a timeline; a local file of unknown duration keeps the
// button.
bool PlaybackToolbarModel::speedShown() const { return !(session().isNetwork() && !session().hasTimeline()); }

bool PlaybackToolbarModel::speedEnabled() const { return session().canChangeRate(); }

QString PlaybackToolbarModel::rateText() const { return formatPlaybackRate(session().snapshot().rate); }

bool PlaybackToolbarModel::queueEnabled() const { return m_model.library() != nullptr; }

bool PlaybackToolbarModel::queueActive() const { return m_model.showsLibrary(); }

int PlaybackToolbarModel::audioTrackCount() const
{
    int count = 0;
    for (const PlaybackTrack& track : session().snapshot().tracks) {
        if (track.kind == PlaybackTrack::Kind::audio) {
            ++count;
        }
    }
    return count;
}

bool PlaybackToolbarModel::audioShown() const { return audioTrackCount() >= 2; }

bool PlaybackToolbarModel::audioEnabled() const { return session().canEditTracks(); }

bool PlaybackToolbarModel::subtitlesEnabled() const { return session().canEditTracks(); }

bool PlaybackToolbarModel::pipShown() const
{
    // Owning picture in picture overrides the other conditions, so the way out stays visible even
    // if the timeline disappears meanwhile.
    return m_model.ownsPiP() || !(session().isNetwork() && !session().hasTimeline());
}

bool PlaybackToolbarModel::pipEnabled() const
{
    return (m_model.canStartPiP() || m_model.ownsPiP()) && !session().isTransitioning();
}

QString PlaybackToolbarModel::pipSymbol() const
{
    return m_model.ownsPiP() ? QStringLiteral("pip.exit") : QStringLiteral("pip.enter");
}

QString PlaybackToolbarModel::pipHelpKey() const
{
    return m_model.ownsPiP() ? QStringLiteral("exit_pip") : QStringLiteral("enter_pip");
}

// MARK: transport

bool PlaybackToolbarModel::skipShown() const { return !m_compact && session().hasTimeline(); }

bool PlaybackToolbarModel::skipEnabled() const { return session().canSeek(); }

QString PlaybackToolbarModel::skipBackwardSymbol() const
{
    return QStringLiteral("gobackward.") + QString::number(seekInterval().rawValue());
}

QString PlaybackToolbarModel::skipForwardSymbol() const
{
    return QStringLiteral("goforward.") + QString::number(seekInterval().rawValue());
}

QString PlaybackToolbarModel::skipBackwardHelp() const
{
    return formatWithInteger(QStringLiteral("seek_backward_seconds"), seekInterval().rawValue());
}

QString PlaybackToolbarModel::skipForwardHelp() const
{
    return formatWithInteger(QStringLiteral("seek_forward_seconds"), seekInterval().rawValue());
}

QString PlaybackToolbarModel::playSymbol() const
{
    return session().snapshot().state == PlaybackState::playing ? QStringLiteral("pause.fill")
                                                                : QStringLiteral("play.fill");
}

QString PlaybackToolbarModel::playHelpKey() const
{
    return session().snapshot().state == PlaybackState::playing ? QStringLiteral("pause") : QStringLiteral("play");
}

bool PlaybackToolbarModel::playEnabled() const
{
    const PlayerSession& s = session();
    if (!s.canEditTracks()) {
        return false;
    }
    // At the end of an item, play stays enabled only if the session can seek.
    return !(s.snapshot().state == PlaybackState::ended && !s.canSeek());
}

// Also stands for "there is a library": previousEnabled() and nextEnabled() test it first and rely
// on the short circuit before they use the pointer.
bool PlaybackToolbarModel::queueTransportShown() const
{
    const ContinuousPlayback* library = m_model.library();
    return !m_model.isPrivate() && !m_model.isDownloadPreview() && library && library->queue().size() >= 2;
}

bool PlaybackToolbarModel::previousEnabled() const
{
    return queueTransportShown() && m_model.library()->canPlayPrevious();
}

bool PlaybackToolbarModel::nextEnabled() const { return queueTransportShown() && m_model.library()->canPlayNext(); }

// MARK: actions

void PlaybackToolbarModel::setShowsAudio(bool shows)
{
    if (shows == m_showsAudio) {
        return;
    }
    m_showsAudio = shows;
    updateInteracting();
    notify();
}

void PlaybackToolbarModel::setShowsVolume(bool shows)
{
    if (shows == m_showsVolume) {
        return;
    }
    m_showsVolume = shows;
    updateInteracting();
    notify();
}

void PlaybackToolbarModel::setShowsSpeed(bool shows)
{
    if (shows == m_showsSpeed) {
        return;
    }
    m_showsSpeed = shows;
    updateInteracting();
    notify();
}

void PlaybackToolbarModel::toggleVolume() { setShowsVolume(!m_showsVolume); }

void PlaybackToolbarModel::setVolume(double percent) { session().setVolume(percent); }

// Feeds only the host's interaction flag, so unlike the panel setters it sends no changed().
void PlaybackToolbarModel::volumeEditingChanged(bool editing)
{
    if (editing == m_adjustingVolume) {
        return;
    }
    m_adjustingVolume = editing;
    updateInteracting();
}

void PlaybackToolbarModel::openMediaLibrary()
{
    if (m_model.showMediaLibrary) {
        m_model.showMediaLibrary();
    }
}

void PlaybackToolbarModel::toggleSpeed()
{
    // An open panel can be closed even after the control was disabled; only opening needs
    // speedEnabled(). toggleAudio() follows the same rule.
    if (speedShown() && (speedEnabled() || m_showsSpeed)) {
        setShowsSpeed(!m_showsSpeed);
    }
}

void PlaybackToolbarModel::toggleQueue()
{
    if (queueEnabled()) {
        m_model.setShowsLibrary(!m_model.showsLibrary());
    }
}

void PlaybackToolbarModel::toggleAudio()
{
    if (audioShown() && (audioEnabled() || m_showsAudio)) {
        setShowsAudio(!m_showsAudio);
    }
}

void PlaybackToolbarModel::toggleSubtitles()
{
    if (subtitlesEnabled() && m_showsSubtitles.set) {
        m_showsSubtitles.set(!showsSubtitles());
        // The flag lives with the host and the binding carries no change signal, so the bar has to
        // announce the change itself.
        notify();
    }
}

void PlaybackToolbarModel::togglePictureInPicture()
{
    if (pipShown() && pipEnabled()) {
        m_model.togglePictureInPicture();
    }
}

void PlaybackToolbarModel::skipBackward()
{
    if (skipShown() && skipEnabled()) {
        // Counts from the session's position, not from the slider's: at 120 with an interval of 10
        // it seeks to 110.
        session().seek(session().snapshot().position - seekInterval().rawValue());
    }
}

void PlaybackToolbarModel::skipForward()
{
    if (skipShown() && skipEnabled()) {
        session().seek(session().snapshot().position + seekInterval().rawValue());
    }
}

void PlaybackToolbarModel::togglePlayback()
{
    if (playEnabled()) {
        session().togglePlayback();
    }
}

void PlaybackToolbarModel::playPrevious()
{
    // A true result also guarantees that library() is not null, so the pointer needs no test of
    // its own.
    if (previousEnabled()) {
        m_model.library()->playPrevious();
    }
}

void PlaybackToolbarModel::playNext()
{
    if (nextEnabled()) {
        m_model.library()->playNext();
    }
}

} // namespace quorvel
