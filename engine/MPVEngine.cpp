/*
 * Drives one media player view and can hand playback over to a picture-in-picture controller and
 * back. Pause and seek go to whichever of the two owns playback, rate and volume go to both, and
 * track or subtitle choices are made on the view and copied to the controller as an option map.
 * snapshot() is more than a read: it ticks both players, forgets subtitle addresses that failed
 * and completes a stop, so the caller has to keep calling it. The view, the controller and the
 * surface are held by QPointer, because a window that owns the surface may destroy it before the
 * engine goes.
 */
#include "engine/MPVEngine.h"

#include "engine/MPVPlayerView.h"
#include "engine/MPVStreamProvider.h"
#include "platform/ThreadCheck.h"
#include "engine/pip/MPVPiPSurface.h"
#include "engine/pip/MPVPictureInPicture.h"
#include "platform/BundleInfo.h"

#include <QLocale>
#include <QResizeEvent>
#include <QThread>
#include <QWidget>

#include <cmath>

namespace quorvel {

namespace {

// Keeps every child (the player view and the picture-in-picture surface above it) at its full size.
class EngineSurface final : public QWidget {
public:
    // Gives the surface a real size before any window lays it out; the constructor copies this
    // rectangle to both children.
    EngineSurface() { resize(960, 540); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (QObject* child : children()) {
            // children() also holds objects that are not widgets, such as a layout; the cast
            // passes over them.
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                widget->setGeometry(rect());
            }
        }
    }
};

// Answers only for a value stored as a QString: a number 3 gives nothing rather than "3". An empty
// text is still an answer, distinct from a missing key.
std::optional<QString> textValue(const QVariantMap& map, const QString& key)
{
    const auto found = map.constFind(key);
    if (found == map.constEnd() || found->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return found->toString();
}

} // namespace

MPVEngine::MPVEngine(bool privatePlayback, bool downloadPreview, std::shared_ptr<MPVStreamProvider> streamProvider,
                     QObject* parent)
    : QObject(parent)
    , m_mediaIdentity(QUuid::createUuid())
    , m_downloadPreview(downloadPreview)
{
    m_pip = new MPVPictureInPicture(this);
    m_surface = new EngineSurface;
    m_view = new MPVPlayerView(privatePlayback, std::move(streamProvider), m_surface);
    m_view->setGeometry(m_surface->rect());
    // The controller's surface lies above the player view.
    m_pip->surface()->setParent(m_surface);
    m_pip->surface()->setGeometry(m_surface->rect());
    // The controller keeps this callback, so it captures a guarded pointer: a call after the
    // engine or the view has gone does nothing.
    QPointer<MPVEngine> self(this);
    m_pip->setRestorePlayback([self](bool paused, double position) {
        if (self && self->m_view) {
            // The seek is sent before the pause state, so playback does not resume at the view's
            // old position first.
            self->m_view->seekTo(position);
            self->m_view->setPaused(paused);
        }
    });
}

MPVEngine::~MPVEngine()
{
    // The surface is parentless until a window embeds it; then the window owns it.
    if (m_surface && !m_surface->parent()) {
        // The player view is a child of the surface and goes with it. The controller is a child of
        // the engine and goes later, in the QObject destructor.
        delete m_surface.data();
    }
}

void MPVEngine::open(const QUrl& url)
{
    requireObjectThread(this, "MPVEngine");
    // Every open gets a new identity, even for the same address, so two plays of one file can be
    // told apart.
    m_mediaIdentity = QUuid::createUuid();
    m_currentURL = url;
    m_subtitleURLs.clear();
    // Withdraws a stop still under way; left set, the flag would make snapshot() clear the new
    // address once the view reported state 0.
    m_stopping = false;
    if (m_view) {
        m_view->openURL(url, m_downloadPreview ? 60 : 10);
    }
}

void MPVEngine::stop()
{
    // Only begins the stop. snapshot() reports loading until the controller has let go of playback
    // and the view's state is 0, and only then clears the address and reports idle.
    m_stopping = true;
    pipStopRestoringPlayback(false);
    if (m_view) {
        m_view->stop();
    }
}

void MPVEngine::setPaused(bool paused)
{
    // While the controller owns playback the view stays paused behind it, so a resume sent to the
    // view would start the same file twice.
    if (pipOwnsPlayback()) {
        pipSetPlaybackPaused(paused);
    } else if (m_view) {
        m_view->setPaused(paused);
    }
}

void MPVEngine::seek(double seconds)
{
    if (pipOwnsPlayback()) {
        pipSeekTo(seconds);
    } else if (m_view) {
        m_view->seekTo(seconds);
    }
}

void MPVEngine::setRate(double rate)
{
    if (m_view) {
        m_view->setPlaybackRate(rate);
    }
    pipSetPlaybackRate(rate);
}

void MPVEngine::setVolume(double percent)
{
    if (m_view) {
        m_view->setPlaybackVolume(percent);
    }
    pipSetPlaybackVolume(percent);
}

void MPVEngine::addSubtitle(const QUrl& url)
{
    // Remembered as well as sent to the view, because the controller gets the whole list at its
    // start and at each subtitle update. snapshot() takes out the ones that fail.
    m_subtitleURLs.append(url);
    if (m_view) {
        m_view->addSubtitleURL(url);
    }
}

void MPVEngine::selectAudioTrack(const std::optional<QString>& trackID)
{
    if (m_view) {
        m_view->selectAudioTrack(trackID);
    }
}

void MPVEngine::selectSubtitles(const std::optional<QString>& primary, const std::optional<QString>& secondary)
{
    if (m_view) {
        m_view->selectPrimarySubtitle(primary, secondary);
    }
}

void MPVEngine::setSubtitleDelay(double seconds, SubtitleSlot slot)
{
    if (m_view) {
        m_view->setSubtitleDelay(seconds, slot == SubtitleSlot::secondary);
    }
}

void MPVEngine::setSubtitlePosition(double percent, SubtitleSlot slot)
{
    if (m_view) {
        m_view->setSubtitlePosition(percent, slot == SubtitleSlot::secondary);
    }
}

PlaybackSnapshot MPVEngine::snapshot()
{
    requireObjectThread(this, "MPVEngine");
    if (!m_view) {
        // With the view gone, a stop that was asked for counts as complete; otherwise the loss is
        // a failure.
        return PlaybackSnapshot(m_stopping ? PlaybackState::idle : PlaybackState::failed);
    }
    MPVPlayerView& view = *m_view;
    view.tick();

    const qint64 rawState = view.playbackState();
    // Clamped while still 64 bits wide. A raw 4294967299 would narrow to 3 and pass for a real
    // state; clamped first, it becomes 6.
    PlaybackSnapshot snapshot(playbackStateFromRaw(static_cast<int>(std::clamp<qint64>(rawState, -1, 6))));
    snapshot.position = view.position();
    snapshot.duration = view.duration();
    snapshot.volume = view.volume();
    snapshot.rate = pipOwnsPlayback() ? pipPlaybackRate() : view.playbackRate();
    // Uses the view's own state, before the controller's replaces it further down. A duration of 0
    // rules seeking out even when the view says it is seekable.
    snapshot.canSeek = view.seekable() && view.duration() > 0
        && (snapshot.state == PlaybackState::playing || snapshot.state == PlaybackState::paused
            || snapshot.state == PlaybackState::ended);
    snapshot.isBuffering = view.buffering() && !m_stopping && !pipOwnsPlayback();

    for (const QVariantMap& entry : view.tracks()) {
        const auto id = textValue(entry, QStringLiteral("id"));
        const auto type = textValue(entry, QStringLiteral("type"));
        // A track without a text id could not be selected later, so the entry is dropped.
        if (!id || !type) {
            continue;
        }
        PlaybackTrack track;
        track.id = *id;
        track.kind = *type == QLatin1String("audio") ? PlaybackTrack::Kind::audio : PlaybackTrack::Kind::subtitle;
        track.title = textValue(entry, QStringLiteral("title")).value_or(QString());
        track.language = textValue(entry, QStringLiteral("lang")).value_or(QString());
        track.codec = textValue(entry, QStringLiteral("codec")).value_or(QString());
        const QVariant external = entry.value(QStringLiteral("external"));
        // Only a 64-bit integer counts: 1 gives true, while a missing entry or one of another type
        // gives false.
        track.isExternal = external.typeId() == QMetaType::LongLong && external.toLongLong() != 0;
        snapshot.tracks.append(track);
    }
    snapshot.audioTrackID = view.audioTrackID();
    snapshot.subtitles.selectPrimary(view.primarySubtitleID());
    snapshot.subtitles.selectSecondary(view.secondarySubtitleID());
    snapshot.isUpdatingTracks = view.updatingTracks();
    snapshot.controlFailureID = view.controlFailureID();
    snapshot.failedSubtitleImports = view.takeFailedSubtitleURLs();
    // Failed addresses leave the list before the controller's update below, so they are not passed
    // on to it. removeAll also drops an address that was added twice.
    for (const QUrl& failed : std::as_const(snapshot.failedSubtitleImports)) {
        m_subtitleURLs.removeAll(failed);
    }
    snapshot.primarySubtitleDelay = view.primarySubtitleDelay();
    snapshot.secondarySubtitleDelay = view.secondarySubtitleDelay();
    snapshot.primarySubtitlePosition = view.primarySubtitlePosition();
    snapshot.secondarySubtitlePosition = view.secondarySubtitlePosition();

    // Waits while the view is still changing tracks, since the option map is built from its
    // current track ids.
    if (pipOwnsPlayback() && !m_stopping && !view.updatingTracks()) {
        pipUpdateSubtitles();
    }
    pipTick(rawState == 3 || rawState == 4);
    // Ownership is asked again rather than kept from above, because the tick just before may have
    // changed it.
    if (pipOwnsPlayback()) {
        snapshot.position = pipPosition();
        // The order decides when several hold: preparing wins over ended, and ended over paused.
        snapshot.state = pipPreparing() ? PlaybackState::loading
            : pipEnded()                ? PlaybackState::ended
            : pipPaused()               ? PlaybackState::paused
                                        : PlaybackState::playing;
    }
    // Comes last so that a stop overrides the state of either player.
    if (m_stopping) {
        if (pipOwnsPlayback() || view.playbackState() != 0) {
            snapshot.state = PlaybackState::loading;
        } else {
            m_currentURL.reset();
            m_subtitleURLs.clear();
            snapshot.state = PlaybackState::idle;
        }
    }
    return snapshot;
}

QString MPVEngine::shortestDecimal(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 'g' formatting writes 100 as "100", which becomes "100.0"; 2.5 has its point already, and
    // 1e+20 keeps its exponent form. Infinity and NaN are left as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// With primary subtitle "2", no secondary and no audio choice this gives sid "2", secondary-sid
// "no" and aid "auto": a missing subtitle is switched off, while a missing audio track is left to
// mpv. Without a view the map is empty.
QMap<QString, QString> MPVEngine::pictureInPictureOptions() const
{
    QMap<QString, QString> options;
    if (!m_view) {
        return options;
    }
    options.insert(QStringLiteral("sid"), m_view->primarySubtitleID().value_or(QStringLiteral("no")));
    options.insert(QStringLiteral("secondary-sid"), m_view->secondarySubtitleID().value_or(QStringLiteral("no")));
    options.insert(QStringLiteral("aid"), m_view->audioTrackID().value_or(QStringLiteral("auto")));
    options.insert(QStringLiteral("sub-delay"), shortestDecimal(m_view->primarySubtitleDelay()));
    options.insert(QStringLiteral("secondary-sub-delay"), shortestDecimal(m_view->secondarySubtitleDelay()));
    options.insert(QStringLiteral("sub-pos"), shortestDecimal(m_view->primarySubtitlePosition()));
    options.insert(QStringLiteral("secondary-sub-pos"), shortestDecimal(m_view->secondarySubtitlePosition()));
    return options;
}

bool MPVEngine::canStartPictureInPicture() const
{
    if (!m_view || m_downloadPreview || m_view->privatePlayback()) {
        return false;
    }
    const QVariant enabled = BundleInfo::value(QStringLiteral("QuorvelPiPTransportEnabled"));
    // The entry has to be a real boolean; a text "true" does not enable the feature.
    if (enabled.typeId() != QMetaType::Bool || !enabled.toBool()) {
        return false;
    }
    if (m_stopping || pipOwnsPlayback()) {
        return false;
    }
    // A local file may start even if the view does not call it seekable; any other address must be
    // seekable.
    if (!m_currentURL || (!m_currentURL->isLocalFile() && !m_view->seekable())) {
        return false;
    }
    const qint64 state = m_view->playbackState();
    // Asked last: its first answer makes a GL context, which a start with no video never needs.
    return m_view->videoWidth() >= 1 && m_view->duration() > 0 && !m_view->updatingTracks() && state >= 2
        && state <= 4 && pipSupported();
}

void MPVEngine::togglePictureInPicture()
{
    if (pipOwnsPlayback()) {
        pipReturnToWindow();
        return;
    }
    // Also guards the uses of m_view below, as canStartPictureInPicture() is false without a view.
    if (!canStartPictureInPicture() || !m_currentURL) {
        return;
    }
    pipSetPlaybackRate(m_view->playbackRate());
    pipStart();
    // Paused only after pipStart() has read the view's state; the other way round, the pause could
    // end up in the state handed to the controller.
    m_view->setPaused(true);
}

// Picture-in-picture: every call into the controller goes through these members.

MPVPictureInPicture* MPVEngine::pip() const { return m_pip.data(); }

// Without a controller these answer as if picture-in-picture were off (false, position 0, rate 1),
// so the callers fall back to the view.
bool MPVEngine::pipSupported() const { return m_pip && m_pip->supported(); }
bool MPVEngine::pipOwnsPlayback() const { return m_pip && m_pip->ownsPlayback(); }
bool MPVEngine::pipPreparing() const { return m_pip && m_pip->preparing(); }
bool MPVEngine::pipEnded() const { return m_pip && m_pip->ended(); }
bool MPVEngine::pipPaused() const { return m_pip && m_pip->paused(); }
double MPVEngine::pipPosition() const { return m_pip ? m_pip->position() : 0; }
double MPVEngine::pipPlaybackRate() const { return m_pip ? m_pip->playbackRate() : 1; }

void MPVEngine::pipStart()
{
    if (!m_pip || !m_view || !m_currentURL) {
        return;
    }
    // The last argument is true when no audio track is chosen, the same case in which the options
    // carry aid "auto".
    m_pip->startURL(*m_currentURL, m_subtitleURLs, pictureInPictureOptions(), m_view->position(), m_view->duration(),
                    m_view->playbackState() != 2, m_view->volume(), !m_view->audioTrackID().has_value());
}

void MPVEngine::pipReturnToWindow()
{
    if (m_pip) {
        m_pip->returnToWindow();
    }
}

void MPVEngine::pipSetPlaybackPaused(bool paused)
{
    if (m_pip) {
        m_pip->setPlaybackPaused(paused);
    }
}

void MPVEngine::pipSeekTo(double seconds)
{
    if (m_pip) {
        m_pip->seekTo(seconds);
    }
}

void MPVEngine::pipSetPlaybackRate(double rate)
{
    if (m_pip) {
        m_pip->setPlaybackRate(rate);
    }
}

void MPVEngine::pipSetPlaybackVolume(double percent)
{
    if (m_pip) {
        m_pip->setPlaybackVolume(percent);
    }
}

// Runs on snapshots while the controller owns playback, which is how a track, delay or position
// changed on the view reaches it.
void MPVEngine::pipUpdateSubtitles()
{
    if (m_pip && m_view) {
        m_pip->updateSubtitles(m_subtitleURLs, pictureInPictureOptions(), !m_view->audioTrackID().has_value());
    }
}

void MPVEngine::pipStopRestoringPlayback(bool restore)
{
    if (m_pip) {
        m_pip->stopRestoringPlayback(restore);
    }
}

// Called on every snapshot that has a view, whether or not the controller owns playback.
void MPVEngine::pipTick(bool directPlayerPaused)
{
    if (m_pip) {
        m_pip->tickWithDirectPlayerPaused(directPlayerPaused);
    }
}

} // namespace quorvel
