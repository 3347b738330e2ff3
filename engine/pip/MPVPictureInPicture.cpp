/*
 * Runs one picture-in-picture entry at a time as a state machine kept in flags and advanced by
 * tickWithDirectPlayerPaused(). startURL() only records the request; later ticks wait for the
 * direct player to pause, start an encoder source, attach its playlist to the floating player and
 * ask the window to open. A seek, a resume or a subtitle change stops the source and starts a new
 * one at the frozen position, keeping the same player. Calls and callbacks only begin a stop; a
 * tick finishes it once source and window are done, then hands position and pause state back.
 */
#include "engine/pip/MPVPictureInPicture.h"

#include "engine/pip/MPVPiPSurface.h"
#include "engine/pip/MPVProductPiPSource.h"
#include "engine/pip/PiPWindow.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"

#include <QApplication>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {
// Every step before the floating window plays, and every rebuild, must finish within this time.
double stepDeadline = 20.0;
}

void MPVPictureInPicture::setStepDeadlineForTesting(double seconds)
{
    stepDeadline = seconds;
}

MPVPictureInPicture::MPVPictureInPicture(QObject* parent)
    : MPVPictureInPicture(PiPWindow::factory(), SystemClock::shared(), parent)
{
}

// The clock is held by reference, so it must outlive this object.
MPVPictureInPicture::MPVPictureInPicture(PiPSystemPlayerFactory factory, const Clock& clock, QObject* parent)
    : QObject(parent)
    , _factory(std::move(factory))
    , _clock(clock)
    , _surface(new MPVPiPSurface)
{
}

MPVPictureInPicture::~MPVPictureInPicture()
{
    dropPlayer();
    dropSource();
    // The surface normally lives in the engine's container, which deletes it; a surface that was
    // never placed belongs to us.
    if (_surface && !_surface->parent()) {
        delete _surface.data();
    }
}

MPVPiPSurface* MPVPictureInPicture::surface() const
{
    return _surface.data();
}

bool MPVPictureInPicture::supported() const
{
    return _factory.supported && _factory.supported();
}

bool MPVPictureInPicture::active() const
{
    return _player && _player->pictureInPictureActive();
}

bool MPVPictureInPicture::preparing() const
{
    return _ownsPlayback && (!_seekReady || _rebuilding || _waitingForDirectPause || _stopping);
}

bool MPVPictureInPicture::entering() const
{
    return _ownsPlayback && !_everStarted && !_stopping;
}

double MPVPictureInPicture::now() const
{
    return _clock.uptime();
}

double MPVPictureInPicture::mediaTime() const
{
    if (!_player) {
        return 0;
    }
    const double time = _player->currentTime();
    return (std::isfinite(time) && time > 0) ? time : 0;
}

double MPVPictureInPicture::position() const
{
    if (!_ownsPlayback || preparing() || _paused || _ended) {
        return _frozenPosition;
    }
    // The stream starts at 0 wherever the source was cut in, so the offset is added back: started
    // at 120 s with the player at 7.5 s, this gives 127.5.
    const double value = mediaTime() + _offset;
    return std::isnan(_duration) ? value : std::min(value, _duration);
}

double MPVPictureInPicture::clampedStart(double position) const
{
    // A NaN duration makes the upper bound NaN, and max(NaN, 0) gives 0.
    const double upper = std::isnan(_duration) ? 0.0 : std::max(_duration - 0.1, 0.0);
    // For a duration of 60 a request for 75 becomes 59.9, which leaves a last tenth of a second to
    // play; a duration of 0.05 gives 0.
    return std::min(std::max(position, 0.0), upper);
}

QString MPVPictureInPicture::currentPlaylistURL() const
{
    return _source ? _source->playlistURL() : QString();
}

void MPVPictureInPicture::recordMilestone(const char* name)
{
    const QString key = QString::fromLatin1(name);
    if (_milestones.contains(key)) {
        return;
    }
    _milestones.insert(key);
    if (SystemLog::accepts(SystemLog::Level::Default)) {
        SystemLog::log("QuorvelPiP entry=%lu event=%{public}s elapsed=%.3f", static_cast<unsigned long>(_entrySerial),
                       name, now() - _entryStart);
    }
}

void MPVPictureInPicture::startURL(const QUrl& url, const QList<QUrl>& subtitles, const QMap<QString, QString>& options,
                                   double position, double duration, bool paused, double volume, bool muted)
{
    if (_ownsPlayback || !supported()) {
        return;
    }
    _entryStart = now();
    _entrySerial += 1;
    _milestones.clear();
    recordMilestone("requested");
    _url = url;
    _subtitles = subtitles;
    _options = options;
    _duration = duration;
    _volume = volume;
    _muted = muted;
    _frozenPosition = clampedStart(position);
    _paused = paused;
    _ended = false;
    // The first tick that sees the direct player paused calls beginSource(), so the floating
    // player cannot begin while the direct one is still running.
    _waitingForDirectPause = true;
    _ownsPlayback = true;
    _everStarted = false;
    _systemDismissal = false;
    _awaitingDidStop = false;
    _returnRequested = false;
    _windowShownForStop = false;
    _rebuilding = false;
    _stopping = false;
    _startRequested = false;
    _restore = true;
    _deadline = now() + stepDeadline;
}

void MPVPictureInPicture::beginSource()
{
    recordMilestone("native-paused");
    _offset = _frozenPosition;
    _seekReady = false;
    _rebuilding = false;
    _waitingForDirectPause = false;
    _attached = false;
    _deadline = now() + stepDeadline;
    _source = std::make_unique<MPVProductPiPSource>(_url, _offset, _subtitles, _options);
    if (_source->start()) {
        // Not paused even if the viewer is: a paused source drains nothing, so the playlist would
        // never become ready.
        _source->followPlaybackTime(0, false, _playbackRate);
    } else {
        fail();
    }
}

void MPVPictureInPicture::attachPlayer()
{
    recordMilestone("playlist-ready");
    // The player is made once per entry and kept across rebuilds; only its item is replaced, so
    // the floating window need not reopen.
    if (!_player) {
        _player = _factory.create();
        _player->setDelegate(this);
    }
    _player->replaceItem(QUrl(_source->playlistURL()));
    _player->setDefaultRate(_playbackRate);
    _player->setVolume(_volume / 100.0);
    _player->setMuted(_muted);
    if (_surface) {
        _surface->show();
        if (_surface->parentWidget()) {
            _surface->raise();
        }
    }
    _attached = true;
    // Ties the coming seek to this attachment. A rebuild or stop raises _generation again, so a
    // late answer no longer matches and seekFinished() ignores it. Set before the seek, in case
    // the answer comes before seekToZero() returns.
    _generation += 1;
    _seekGeneration = _generation;
    _player->seekToZero();
}

void MPVPictureInPicture::seekFinished(PiPSystemPlayer* sender, bool finished)
{
    if (sender != _player || !_ownsPlayback || _stopping || _generation != _seekGeneration) {
        return;
    }
    if (!finished) {
        fail();
        return;
    }
    _seekReady = true;
    recordMilestone("seek-ready");
    if (!_paused) {
        _player->play();
    }
}

void MPVPictureInPicture::dropSource()
{
    _source.reset();
}

void MPVPictureInPicture::dropPlayer()
{
    if (!_player) {
        return;
    }
    _player->setDelegate(nullptr);
    _player->removeItem();
    // Not deleted at once: this may run inside one of the player's own callbacks.
    _player->deleteLater();
    _player = nullptr;
}

void MPVPictureInPicture::tickWithDirectPlayerPaused(bool directPlayerPaused)
{
    if (!_ownsPlayback) {
        return;
    }
    if (_stopping) {
        // Waits for all three: the source's threads and server gone, the window no longer active,
        // and the did-stop notice that follows a will-stop.
        if ((_source && !_source->released()) || active() || _awaitingDidStop) {
            return;
        }
        dropSource();
        dropPlayer();
        if (_surface) {
            _surface->hide();
        }
        // Given up before the callbacks run, so they see ownsPlayback() false and may start a new
        // entry.
        _ownsPlayback = false;
        _seekReady = false;
        _waitingForDirectPause = false;
        _attached = false;
        _rebuilding = false;
        if (_restore) {
            if (_restorePlayback) {
                _restorePlayback(_paused, _frozenPosition);
            }
            // Reported only for a stop that began in the floating window and did not ask to
            // return.
            if (_restore && _systemDismissal && !_returnRequested && _didClose) {
                _didClose();
            }
        }
        return;
    }
    if (_rebuilding) {
        // The old source must be fully released before the next one starts, so a rebuild never has
        // two encoders running.
        if (_source && _source->released()) {
            dropSource();
            beginSource();
            return;
        }
    } else if (_waitingForDirectPause) {
        if (directPlayerPaused) {
            beginSource();
            return;
        }
    } else if (_source) {
        const QVariantMap metrics = _source->metrics();
        if (!metrics.value(QStringLiteral("failure")).toString().isEmpty() || (_player && _player->itemFailed())) {
            fail();
            return;
        }
        if (!_attached && metrics.value(QStringLiteral("playlistReady")).toInt() == 1) {
            attachPlayer();
        }
        if (_player && _player->readyForDisplay()) {
            recordMilestone("frame-ready");
        }
        if (_seekReady && _player) {
            if (!_startRequested && !_everStarted && _player->pictureInPicturePossible()) {
                recordMilestone("system-start-requested");
                _startRequested = true;
                _player->startPictureInPicture();
            }
            if (_everStarted) {
                // Picks up changes made in the player itself: running while _paused is set becomes
                // a resume, standing still while it is clear becomes a pause. The resume stops
                // this source, so the tick ends there.
                if (_paused && _player->rate() > 0) {
                    setPlaybackPaused(false);
                    return;
                }
                if (!_paused && !_ended && _player->timeControlPaused()) {
                    setPlaybackPaused(true);
                }
            }
        }
        if (_source) {
            // Each tick reports the player's time, which moves the encoder's limit forward;
            // without it encoding would halt 4.25 s into the stream.
            _source->followPlaybackTime(_attached ? mediaTime() : 0, _seekReady && _paused, _playbackRate);
        }
        // The deadline covers only getting ready and opening. Set at uptime 100, it fails the
        // entry on the first tick past 120; beginSource() and rebuildAt() move it on.
        if (_seekReady && _everStarted) {
            return;
        }
    }
    if (now() > _deadline) {
        fail();
    }
}

void MPVPictureInPicture::setPlaybackPaused(bool paused)
{
    if (!_ownsPlayback || _stopping || paused == _paused) {
        return;
    }
    if (paused) {
        // Taken before _paused is set, because position() then returns only the old frozen value.
        _frozenPosition = position();
        _paused = true;
        if (_player) {
            _player->pause();
        }
        if (_source) {
            _source->followPlaybackTime(mediaTime(), true, _playbackRate);
        }
    } else {
        _paused = false;
        _ended = false;
        // Resuming re-encodes from the frozen position rather than continuing the old stream.
        // After the end of a 60 s file that is 59.9.
        rebuildAt(_frozenPosition);
    }
}

void MPVPictureInPicture::rebuildAt(double position)
{
    if (!_ownsPlayback || _stopping) {
        return;
    }
    // Called again during a rebuild, this only replaces the target and extends the deadline, as
    // requestStop() acts once; the last seek wins.
    _frozenPosition = clampedStart(position);
    _ended = false;
    _generation += 1;
    if (_player) {
        _player->pause();
        _player->cancelPendingSeeks();
    }
    _seekReady = false;
    _rebuilding = true;
    _deadline = now() + stepDeadline;
    if (_source) {
        _source->requestStop();
    } else {
        // No source means the direct player has not been seen paused yet, so the entry goes back
        // to waiting for it.
        _rebuilding = false;
        _waitingForDirectPause = true;
    }
}

void MPVPictureInPicture::seekTo(double seconds)
{
    if (std::isfinite(seconds)) {
        rebuildAt(seconds);
    }
}

void MPVPictureInPicture::setPlaybackRate(double rate)
{
    if (!std::isfinite(rate)) {
        return;
    }
    _playbackRate = std::clamp(rate, 0.25, 2.0);
    if (_player) {
        _player->setDefaultRate(_playbackRate);
        if (_ownsPlayback && !_paused && !preparing() && !_ended) {
            _player->play();
        }
    }
}

void MPVPictureInPicture::setPlaybackVolume(double volume)
{
    _volume = volume;
    if (_player) {
        _player->setVolume(volume / 100.0);
    }
}

void MPVPictureInPicture::updateSubtitles(const QList<QUrl>& subtitles, const QMap<QString, QString>& options, bool muted)
{
    _muted = muted;
    if (_player) {
        _player->setMuted(muted);
    }
    if (options == _options && subtitles == _subtitles) {
        return;
    }
    _options = options;
    _subtitles = subtitles;
    // Subtitles and options are fixed when a source is built, so a change needs a rebuild; while
    // still waiting for the direct pause, beginSource() will pick up the new ones.
    if (_ownsPlayback && !_stopping && !_waitingForDirectPause) {
        rebuildAt(position());
    }
}

void MPVPictureInPicture::itemPlayedToEnd(PiPSystemPlayer* sender)
{
    if (sender != _player || !_ownsPlayback || !_attached || !_seekReady || _rebuilding || _stopping) {
        return;
    }
    const double end = mediaTime() + _offset;
    _frozenPosition = std::isnan(_duration) ? end : std::min(end, _duration);
    _paused = true;
    _ended = true;
    _player->pause();
    if (_source) {
        _source->followPlaybackTime(mediaTime(), true, _playbackRate);
    }
}

void MPVPictureInPicture::stopRestoringPlayback(bool restore)
{
    if (!_ownsPlayback) {
        return;
    }
    if (_stopping) {
        // A stop already under way can lose its restore but not regain it.
        if (!restore) {
            _restore = false;
        }
        return;
    }
    // Read before _stopping is set, which would hold position() at its older frozen value.
    _frozenPosition = position();
    _restore = restore;
    _stopping = true;
    _generation += 1;
    if (_player) {
        _player->pause();
        _player->cancelPendingSeeks();
        _player->stopPictureInPicture();
        _player->removeItem();
    }
    if (_source) {
        _source->requestStop();
    }
}

void MPVPictureInPicture::returnToWindow()
{
    if (!_ownsPlayback || _stopping) {
        return;
    }
    // Tells pictureInPictureDidStop() and the final tick that this is a return: playback is not
    // forced to pause and _didClose is not called.
    _returnRequested = true;
    revealWindowForReturn();
    stopRestoringPlayback(true);
}

void MPVPictureInPicture::fail()
{
    if (_stopping) {
        return;
    }
    recordMilestone("failed");
    // Changes once per failed entry, since later failures find _stopping set; callers can compare
    // it to notice a failure.
    _failureID += 1;
    _returnRequested = true;
    revealWindowForReturn();
    stopRestoringPlayback(true);
}

void MPVPictureInPicture::revealWindowForReturn()
{
    if (_windowShownForStop) {
        return;
    }
    _windowShownForStop = true;
    if (_showWindow) {
        _showWindow();
        return;
    }
    if (_surface && _surface->window()) {
        QWidget* window = _surface->window();
        if (window->isMinimized()) {
            window->showNormal();
        }
        window->raise();
        window->activateWindow();
    }
}

void MPVPictureInPicture::pictureInPictureDidStart(PiPSystemPlayer* sender)
{
    if (sender != _player) {
        return;
    }
    if (_stopping) {
        _player->stopPictureInPicture();
        return;
    }
    if (!_everStarted) {
        recordMilestone("system-started");
        _everStarted = true;
        if (_didStart) {
            _didStart();
        }
    }
}

void MPVPictureInPicture::pictureInPictureFailedToStart(PiPSystemPlayer* sender)
{
    if (sender == _player) {
        fail();
    }
}

void MPVPictureInPicture::pictureInPictureWillStop(PiPSystemPlayer* sender)
{
    if (sender != _player) {
        return;
    }
    // Holds the final tick back until pictureInPictureDidStop(), so the player is not dropped
    // while it is closing.
    _awaitingDidStop = true;
    if (!_stopping) {
        _systemDismissal = true;
        stopRestoringPlayback(true);
    }
}

void MPVPictureInPicture::pictureInPictureDidStop(PiPSystemPlayer* sender)
{
    if (sender != _player) {
        return;
    }
    if (!_stopping) {
        _systemDismissal = true;
        stopRestoringPlayback(true);
    }
    if (_returnRequested) {
        recordMilestone("returned");
    } else {
        recordMilestone("closed");
        // Closing the floating window means the direct player comes back paused, unless a return
        // was asked for.
        if (_systemDismissal) {
            _paused = true;
        }
    }
    _awaitingDidStop = false;
}

bool MPVPictureInPicture::restoreUserInterface(PiPSystemPlayer* sender)
{
    if (sender != _player || !_ownsPlayback || (_stopping && !_restore)) {
        return false;
    }
    _returnRequested = true;
    revealWindowForReturn();
    // Without a callback, true only if the surface sits inside another widget's window; an
    // unplaced surface is its own window.
    return _showWindow ? true : (_surface && _surface->window() != _surface.data());
}

} // namespace quorvel
