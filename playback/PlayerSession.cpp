/*
 * Work advances in update(), which polls the engine, publishes the snapshot and then acts on it:
 * the media swap or the load report, then the resume seek and the loop. open() and close() only
 * set or drop the pending lease and stop the engine; finishTransition() swaps once a poll reports
 * idle. canEditTracks() judges by the last published snapshot, so the controls depend on regular
 * ticks. Resume and loop seeks are confirmed by later polls and bounded by uptime deadlines.
 */
#include "playback/PlayerSession.h"
#include "platform/ThreadCheck.h"

#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlaybackFileLease.h"
#include "playback/PlaybackSleepPrevention.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Main thread only, like the windows that drive it.
void assertMainThread()
{
    requireMainThread("PlayerSession");
}

// Times are in seconds. The two resume limits run in turn: if the first check is at uptime 100,
// seeking must be possible by 110; a seek sent at 103 must land by 108.
constexpr double resumeReadyTimeout = 10;
constexpr double resumeSeekTimeout = 5;
constexpr double resumeTolerance = 1;
constexpr double loopSeekTimeout = 25;
constexpr double loopTolerance = 0.5;
constexpr double loopMinimumLength = 0.5;

bool isLoadedState(PlaybackState state)
{
    return state == PlaybackState::playing || state == PlaybackState::paused || state == PlaybackState::ended;
}

// The form in which a subtitle file is remembered, so that "a/./b.srt" and "a/b.srt" are one file.
QUrl standardised(const QUrl& url)
{
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
}

} // namespace

PlayerSession::PlayerSession(PlaybackEngine& engine, QObject* parent)
    : PlayerSession(engine, SystemClock::shared(), std::make_unique<IdleSleepInhibitor>(), parent)
{
}

PlayerSession::PlayerSession(PlaybackEngine& engine, const Clock& clock,
                             std::unique_ptr<IdleSleepInhibitor> inhibitor, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_clock(clock)
    , m_sleepPrevention(std::make_unique<PlaybackSleepPrevention>(std::move(inhibitor)))
{
}

PlayerSession::~PlayerSession() = default;

// MARK: derived state

bool PlayerSession::canEditTracks() const
{
    return !m_isTransitioning && m_current && isLoadedState(m_snapshot.state);
}

bool PlayerSession::hasTimeline() const
{
    const double duration = m_snapshot.duration;
    if (!std::isfinite(duration) || duration <= 0) {
        return false;
    }
    // A network stream with a duration still counts as having no timeline until it can seek; a
    // local file needs only the duration.
    return !m_isNetwork || m_snapshot.canSeek;
}

bool PlayerSession::isLiveStream() const
{
    // The buffering test keeps a stalled stream without a timeline from being taken for live,
    // which would make update() reset its rate and drop its resume target.
    return m_isNetwork && m_reportedLoad && canEditTracks() && !hasTimeline() && !m_snapshot.isBuffering;
}

bool PlayerSession::canChangeRate() const { return canEditTracks() && (!m_isNetwork || hasTimeline()); }

bool PlayerSession::canSeek() const { return canEditTracks() && hasTimeline() && m_snapshot.canSeek; }

bool PlayerSession::isIdle() const { return !m_current && !m_pending && !m_isTransitioning; }

// MARK: published setters

void PlayerSession::setSnapshot(PlaybackSnapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    Q_EMIT snapshotChanged();
}

void PlayerSession::setPublishedState(PlaybackState state)
{
    // Overrides only the local copy; the next poll replaces it, so a caller that wants the state
    // kept must set it again on each tick.
    m_snapshot.state = state;
    Q_EMIT snapshotChanged();
}

void PlayerSession::setFileName(std::optional<QString> name)
{
    m_fileName = std::move(name);
    Q_EMIT fileNameChanged();
}

void PlayerSession::setTransitioning(bool transitioning)
{
    m_isTransitioning = transitioning;
    Q_EMIT isTransitioningChanged();
}

void PlayerSession::setNetwork(bool network)
{
    m_isNetwork = network;
    Q_EMIT isNetworkChanged();
}

void PlayerSession::setLoop(std::optional<double> start, std::optional<double> end)
{
    m_loopStart = start;
    m_loopEnd = end;
    Q_EMIT loopChanged();
}

void PlayerSession::setSubtitleSelection(SubtitleSelection selection)
{
    m_subtitleSelection = std::move(selection);
    Q_EMIT subtitleSelectionChanged();
}

void PlayerSession::bumpResumeFailure()
{
    ++m_resumeFailureID;
    Q_EMIT resumeFailureIDChanged();
}

void PlayerSession::resetLoop()
{
    m_loopSeekDeadline.reset();
    setLoop(std::nullopt, std::nullopt);
}

void PlayerSession::resetResume()
{
    m_resumeTarget.reset();
    m_resumeDeadline.reset();
    m_resumeReadyDeadline.reset();
}

void PlayerSession::releaseSleepRequest() { m_sleepPrevention->update(false); }

// MARK: opening and closing

void PlayerSession::open(std::shared_ptr<PlaybackFileLease> lease, double resumePosition)
{
    assertMainThread();
    releaseSleepRequest();
    resetLoop();
    // NaN, infinite or negative positions become 0, which finishTransition() treats as no resume.
    m_pendingResume = std::isfinite(resumePosition) && resumePosition >= 0 ? resumePosition : 0;
    if (m_pending) {
        // A lease still waiting was never given to the engine: opening A and then B before the
        // engine is idle releases A unopened. The current lease stays held until idle, as the
        // engine may still be reading it.
        m_pending->release();
    }
    m_pending = std::move(lease);
    if (m_isTransitioning) {
        return; // the engine is already stopping; the newest pending lease wins
    }
    setTransitioning(true);
    m_engine.stop();
}

void PlayerSession::close()
{
    assertMainThread();
    releaseSleepRequest();
    resetLoop();
    if (m_pending) {
        m_pending->release();
        m_pending.reset();
    }
    // Needed here because finishTransition() returns before it reaches the resume fields when
    // nothing is pending.
    resetResume();
    setTransitioning(true);
    m_engine.stop();
}

// MARK: the tick

void PlayerSession::update()
{
    assertMainThread();
    PlaybackSnapshot polled = m_engine.snapshot();
    setSnapshot(polled);

    for (const QUrl& failed : polled.failedSubtitleImports) {
        // Forgetting the failed file lets addSubtitle() accept it again; its earlier lease stays
        // held until the next swap.
        m_importedSubtitleURLs.remove(standardised(failed));
    }

    if (!m_isTransitioning && !polled.isUpdatingTracks) {
        // While the engine is updating tracks its reported selection is not taken over, so a
        // choice published by selectSubtitleTrack() stays.
        setSubtitleSelection(polled.subtitles);
    }

    if (m_isTransitioning) {
        if (polled.state != PlaybackState::idle) {
            updateSleepPrevention();
            return;
        }
        finishTransition(polled);
    } else if (!m_reportedLoad && isLoadedState(polled.state) && m_current) {
        // Set before the callback, so a nested update() from the handler cannot report the same
        // load twice.
        m_reportedLoad = true;
        if (didLoad) {
            const QUrl url = m_current->url();
            didLoad(url);
        }
    }

    if (isLiveStream() && m_snapshot.rate != 1) {
        setRate(1);
    }
    if (isLiveStream()) {
        resetResume();
    }
    const double now = m_clock.uptime();
    restorePosition(now);
    enforceLoop(now);
    updateSleepPrevention();
}

void PlayerSession::finishTransition(const PlaybackSnapshot& polled)
{
    if (m_current) {
        m_current->release();
        m_current.reset();
    }
    setFileName(std::nullopt);
    setNetwork(false);
    const auto subtitles = std::exchange(m_subtitleLeases, {});
    for (const auto& lease : subtitles) {
        lease->release();
    }
    m_importedSubtitleURLs.clear();
    setSubtitleSelection(SubtitleSelection{});
    setTransitioning(false);

    if (!m_pending) {
        return; // closed: nothing to open
    }
    m_current = std::exchange(m_pending, nullptr);
    const QUrl url = m_current->url();
    setFileName(m_current->displayName());
    setNetwork(!url.isLocalFile());
    m_reportedLoad = false;
    m_resumeTarget = m_pendingResume > 0 ? std::optional<double>(m_pendingResume) : std::nullopt;
    m_resumeDeadline.reset();
    m_resumeReadyDeadline.reset();
    m_engine.open(url);
    PlaybackSnapshot loading(PlaybackState::loading);
    // The counter is carried over because a fresh snapshot starts at 0, which an observer
    // comparing values could take for a change.
    loading.controlFailureID = polled.controlFailureID;
    setSnapshot(std::move(loading));
}

void PlayerSession::restorePosition(double now)
{
    if (m_isTransitioning || !m_reportedLoad || !m_resumeTarget) {
        return;
    }
    // The readiness limit starts at the first tick after the load report, not at open(), so slow
    // loading does not use it up.
    if (!m_resumeReadyDeadline) {
        m_resumeReadyDeadline = now + resumeReadyTimeout;
    }
    if (!m_resumeDeadline) {
        if (m_snapshot.canSeek && m_snapshot.duration > 0) {
            // A target past the end is cut to the duration: 90 in a 60-second file seeks to 60.
            // The shortened value is stored because the landing check compares against it.
            const double target = std::min(*m_resumeTarget, m_snapshot.duration);
            m_resumeTarget = target;
            m_engine.seek(target);
            m_resumeDeadline = now + resumeSeekTimeout;
        } else if (now >= *m_resumeReadyDeadline) {
            bumpResumeFailure();
            m_resumeTarget.reset();
        }
        return;
    }
    // Checked from the tick after the seek, when a new position has been polled. For a target of
    // 60, 59.2 has landed and 58.9 has not; a NaN position never lands and runs into the deadline.
    const bool landed = std::abs(m_snapshot.position - *m_resumeTarget) < resumeTolerance;
    if (landed || now >= *m_resumeDeadline) {
        if (!landed) {
            bumpResumeFailure();
        }
        resetResume();
    }
}

void PlayerSession::enforceLoop(double now)
{
    if (!hasTimeline()) {
        // The test avoids a loopChanged signal on every tick for media without a timeline.
        if (m_loopStart || m_loopEnd || m_loopSeekDeadline) {
            resetLoop();
        }
        return;
    }
    if (m_isTransitioning || m_resumeTarget || !m_loopStart || !m_loopEnd) {
        return;
    }
    const double start = *m_loopStart;
    const double end = *m_loopEnd;
    const PlaybackState state = m_snapshot.state;
    if (!m_loopSeekDeadline) {
        // With a loop from 10 to 20, a poll at 20.1 seeks back to 10. The ended state counts too,
        // since the medium can finish before a poll catches the end mark.
        if ((state == PlaybackState::playing || state == PlaybackState::ended) && m_snapshot.position >= end) {
            m_loopSeekDeadline = now + loopSeekTimeout;
            m_engine.seek(start);
            if (state == PlaybackState::ended) {
                m_engine.setPaused(false);
            }
            setPublishedState(PlaybackState::loading);
        }
        return;
    }
    // A seek to 10 has landed when the polled position lies between 9.5 and 10.5, both excluded;
    // paused counts as well as playing.
    if ((state == PlaybackState::playing || state == PlaybackState::paused)
        && std::abs(m_snapshot.position - start) < loopTolerance) {
        m_loopSeekDeadline.reset();
    } else if (state == PlaybackState::failed || now >= *m_loopSeekDeadline) {
        resetLoop();
        ++m_toolFailureID;
        Q_EMIT toolFailureIDChanged();
        m_engine.setPaused(true);
        if (m_snapshot.state == PlaybackState::ended) {
            setPublishedState(PlaybackState::paused);
        }
    } else {
        // The poll brought back the engine's own state, so loading is published again while the
        // seek is pending.
        setPublishedState(PlaybackState::loading);
    }
}

void PlayerSession::updateSleepPrevention()
{
    m_sleepPrevention->update(!m_isTransitioning && m_snapshot.state == PlaybackState::playing);
}

// MARK: transport

void PlayerSession::togglePlayback()
{
    if (m_isTransitioning) {
        return;
    }
    switch (m_snapshot.state) {
    case PlaybackState::ended:
        if (canEditTracks() && hasTimeline() && m_snapshot.canSeek) {
            m_engine.seek(0);
            m_engine.setPaused(false);
        }
        break;
    case PlaybackState::paused:
        m_engine.setPaused(false);
        break;
    case PlaybackState::playing:
        m_engine.setPaused(true);
        break;
    default:
        break;
    }
}

void PlayerSession::seek(double seconds)
{
    if (!canEditTracks() || !hasTimeline() || !std::isfinite(seconds) || !m_snapshot.canSeek) {
        return;
    }
    // An explicit seek outranks a pending resume, which would otherwise move the position again or
    // count a failure.
    resetResume();
    // The bounds are inclusive and tested before clamping: with a loop from 10 to 20, seeking to
    // 20 keeps it and 25 drops it.
    if (m_loopStart && m_loopEnd && (seconds < *m_loopStart || seconds > *m_loopEnd)) {
        resetLoop();
    }
    m_engine.seek(std::min(std::max(seconds, 0.0), std::max(m_snapshot.duration, 0.0)));
}

void PlayerSession::setRate(double rate)
{
    if (!canEditTracks() || !std::isfinite(rate)) {
        return;
    }
    if (m_isNetwork && !hasTimeline() && rate != 1) {
        return;
    }
    const double clamped = std::clamp(rate, 0.25, 2.0);
    m_engine.setRate(clamped);
    // Written to the snapshot at once, so readers see the limited rate before the next poll.
    m_snapshot.rate = clamped;
    Q_EMIT snapshotChanged();
}

void PlayerSession::setVolume(double percent)
{
    if (!std::isfinite(percent)) {
        return;
    }
    m_engine.setVolume(std::clamp(percent, 0.0, 100.0));
}

// MARK: the A-B loop

void PlayerSession::markLoopStart()
{
    if (!canEditTracks() || !hasTimeline() || !m_snapshot.canSeek || !std::isfinite(m_snapshot.position)) {
        return;
    }
    m_loopSeekDeadline.reset();
    // A new start discards the old end, so looping stays off until markLoopEnd() succeeds.
    setLoop(m_snapshot.position, std::nullopt);
}

void PlayerSession::markLoopEnd()
{
    // With a start of 10, an end below 10.5 is ignored. An accepted landing lies less than 0.5
    // after the start, so it falls before the end.
    if (!canEditTracks() || !hasTimeline() || !m_snapshot.canSeek || !m_loopStart
        || !std::isfinite(m_snapshot.position) || m_snapshot.position < *m_loopStart + loopMinimumLength) {
        return;
    }
    m_loopSeekDeadline.reset();
    setLoop(m_loopStart, m_snapshot.position);
}

void PlayerSession::clearLoop() { resetLoop(); }

// MARK: tracks and subtitles

void PlayerSession::addSubtitle(std::shared_ptr<PlaybackFileLease> lease)
{
    if (!lease) {
        return;
    }
    const QUrl url = lease->url();
    // The normalised form serves only for comparison; the engine receives the lease's own URL.
    const QUrl key = standardised(url);
    if (!canEditTracks() || m_importedSubtitleURLs.contains(key)) {
        lease->release();
        return;
    }
    m_subtitleLeases.append(std::move(lease));
    m_importedSubtitleURLs.insert(key);
    m_engine.addSubtitle(url);
}

void PlayerSession::selectAudioTrack(const std::optional<QString>& trackID)
{
    if (!canEditTracks()) {
        return;
    }
    if (trackID) {
        // Kind is tested with the id because an audio and a subtitle track may share one; nullopt
        // skips the lookup and switches audio off.
        const bool known = std::any_of(m_snapshot.tracks.cbegin(), m_snapshot.tracks.cend(), [&](const auto& track) {
            return track.kind == PlaybackTrack::Kind::audio && track.id == *trackID;
        });
        if (!known) {
            return;
        }
    }
    m_engine.selectAudioTrack(trackID);
}

void PlayerSession::selectSubtitleTrack(const std::optional<QString>& trackID, SubtitleSlot slot)
{
    if (!canEditTracks()) {
        return;
    }
    if (trackID) {
        const bool known = std::any_of(m_snapshot.tracks.cbegin(), m_snapshot.tracks.cend(), [&](const auto& track) {
            return track.kind == PlaybackTrack::Kind::subtitle && track.id == *trackID;
        });
        if (!known) {
            return;
        }
    }
    SubtitleSelection selection = m_subtitleSelection;
    if (slot == SubtitleSlot::primary) {
        selection.selectPrimary(trackID);
    } else {
        selection.selectSecondary(trackID);
    }
    // Published at once and then sent as a pair, since the engine call sets both slots; later
    // polls replace it with the engine's selection.
    setSubtitleSelection(selection);
    m_engine.selectSubtitles(selection.primary, selection.secondary);
}

void PlayerSession::setSubtitleDelay(double seconds, SubtitleSlot slot)
{
    if (!canEditTracks() || !std::isfinite(seconds)) {
        return;
    }
    // Out-of-range values are limited, not refused: 75 seconds becomes 60.
    m_engine.setSubtitleDelay(std::clamp(seconds, -60.0, 60.0), slot);
}

void PlayerSession::setSubtitlePosition(double percent, SubtitleSlot slot)
{
    if (!canEditTracks() || !std::isfinite(percent)) {
        return;
    }
    m_engine.setSubtitlePosition(std::clamp(percent, 0.0, 100.0), slot);
}

} // namespace quorvel
