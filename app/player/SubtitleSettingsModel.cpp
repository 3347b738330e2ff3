/*
 * Stands between the subtitle panel and the player session with a working copy of the current
 * slot's delay and position. Snapshot changes flow into the copy unless the user is editing that
 * value; edits flow out through sendDelay() and setSubtitlePosition(). A typed delay waits for
 * commitDelayEdit(), which runs when the field is left and before a slot switch, a step, a reset
 * or the close. The panel calls appeared() when shown, since construction does not load the copy.
 */
#include "app/player/SubtitleSettingsModel.h"

#include "app/player/PlayerModel.h"
#include "playback/PlayerSession.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace quorvel {

SubtitleSettingsModel::SubtitleSettingsModel(PlayerModel& model, PlayerSession& session, std::function<void()> close,
                                             QObject* parent)
    : QObject(parent), m_model(&model), m_session(session), m_close(std::move(close))
{
    connect(&session, &PlayerSession::snapshotChanged, this, &SubtitleSettingsModel::snapshotChanged);
    for (auto signal : {&PlayerSession::subtitleSelectionChanged, &PlayerSession::isTransitioningChanged,
                        &PlayerSession::fileNameChanged})
        connect(&session, signal, this, &SubtitleSettingsModel::changed);
    // Records what has been seen without touching m_delay and m_position, which keep 0 and 100
    // until appeared(), a slot switch, an edit or a change in the snapshot sets them.
    m_seenDelay = snapshotDelay(currentSlot());
    m_seenPosition = snapshotPosition(currentSlot());
}

bool SubtitleSettingsModel::canEdit() const { return m_session.canEditTracks(); }

QList<PlaybackTrack> SubtitleSettingsModel::subtitleTracks() const
{
    QList<PlaybackTrack> tracks;
    for (const PlaybackTrack& track : m_session.snapshot().tracks) {
        if (track.kind == PlaybackTrack::Kind::subtitle)
            tracks << track;
    }
    return tracks;
}

QString SubtitleSettingsModel::selectedTrack() const
{
    const SubtitleSelection& selection = m_session.subtitleSelection();
    return (m_secondary ? selection.secondary : selection.primary).value_or(QString());
}

bool SubtitleSettingsModel::slotHasTrack() const { return !selectedTrack().isEmpty(); }

bool SubtitleSettingsModel::timingAvailable(SubtitleSlot slot) const
{
    // The model is held by a QPointer; once it is gone, the secondary slot counts as unavailable.
    return slot == SubtitleSlot::primary || (m_model && m_model->engine().secondarySubtitleTiming());
}

QString SubtitleSettingsModel::positionText() const
{
    return QString::number(static_cast<long long>(std::trunc(m_position))) + QLatin1Char('%');
}

double SubtitleSettingsModel::snapshotDelay(SubtitleSlot slot) const
{
    const PlaybackSnapshot& snapshot = m_session.snapshot();
    return slot == SubtitleSlot::primary ? snapshot.primarySubtitleDelay : snapshot.secondarySubtitleDelay;
}

double SubtitleSettingsModel::snapshotPosition(SubtitleSlot slot) const
{
    const PlaybackSnapshot& snapshot = m_session.snapshot();
    return slot == SubtitleSlot::primary ? snapshot.primarySubtitlePosition : snapshot.secondarySubtitlePosition;
}

void SubtitleSettingsModel::reloadSlotValues()
{
    // Overwrites a value being typed, which is why setSecondary() commits before it gets here.
    m_delay = m_seenDelay = snapshotDelay(currentSlot());
    m_position = m_seenPosition = snapshotPosition(currentSlot());
    Q_EMIT changed();
}

void SubtitleSettingsModel::snapshotChanged()
{
    const double delay = snapshotDelay(currentSlot());
    const double position = snapshotPosition(currentSlot());
    // NaN never equals itself: such a value counts as unchanged.
    const auto differs = [](double a, double b) { return a != b && !(std::isnan(a) && std::isnan(b)); };
    // Compares with the last seen value, not with m_delay, so snapshots sent for other reasons
    // leave local values alone. If 0 was seen and the user is typing 2.5, a snapshot delay of 1
    // sets m_seenDelay to 1 and keeps 2.5 in the field.
    if (differs(delay, m_seenDelay)) {
        m_seenDelay = delay;
        if (!m_editingDelay)
            m_delay = delay;
    }
    if (differs(position, m_seenPosition)) {
        m_seenPosition = position;
        if (!m_movingPosition)
            m_position = position;
    }
    Q_EMIT changed();
}

void SubtitleSettingsModel::setSecondary(bool secondary)
{
    commitDelayEdit();
    m_secondary = secondary;
    reloadSlotValues();
}

void SubtitleSettingsModel::selectTrack(const QString& trackID)
{
    m_session.selectSubtitleTrack(trackID.isEmpty() ? std::nullopt : std::optional<QString>(trackID), currentSlot());
    Q_EMIT changed();
}

void SubtitleSettingsModel::importSubtitles()
{
    if (m_model)
        m_model->importSubtitles();
}

void SubtitleSettingsModel::setDelay(double seconds)
{
    m_delay = seconds;
}

void SubtitleSettingsModel::setEditingDelay(bool editing)
{
    if (editing == m_editingDelay)
        return;
    m_editingDelay = editing;
    if (editing)
        m_delayEditingSlot = currentSlot();
    else
        commitDelayEdit();
}

void SubtitleSettingsModel::sendDelay(SubtitleSlot slot)
{
    // 75 is sent as 60 and -75 as -60, whereas NaN or infinity brings back the slot's snapshot
    // delay and sends nothing.
    if (std::isfinite(m_delay) && timingAvailable(slot)) {
        m_delay = std::clamp(m_delay, -kDelayLimit, kDelayLimit);
        m_session.setSubtitleDelay(m_delay, slot);
    } else {
        m_delay = snapshotDelay(slot);
    }
}

void SubtitleSettingsModel::commitDelayEdit()
{
    if (!m_delayEditingSlot)
        return;
    const SubtitleSlot slot = *m_delayEditingSlot;
    // Cleared before sending, so a nested call finds nothing to commit and the delay goes out
    // once. m_editingDelay is false before delayFocusReleased, so a field that answers with
    // setEditingDelay(false) stops at that method's first test.
    m_delayEditingSlot.reset();
    sendDelay(slot);
    m_editingDelay = false;
    Q_EMIT delayFocusReleased();
    Q_EMIT changed();
}

void SubtitleSettingsModel::applyDelay()
{
    sendDelay(currentSlot());
    Q_EMIT changed();
}

void SubtitleSettingsModel::stepDelay(double step)
{
    // Commits first so that the step starts from the committed value: 59.8 typed plus a step of
    // 0.5 gives 60.3, sent as 60. A typed NaN has been replaced by the snapshot delay by then.
    commitDelayEdit();
    m_delay += step;
    applyDelay();
}

void SubtitleSettingsModel::resetDelay()
{
    commitDelayEdit();
    m_delay = 0;
    applyDelay();
}

void SubtitleSettingsModel::setPosition(double percent)
{
    m_position = percent;
    Q_EMIT changed();
}

void SubtitleSettingsModel::positionEditingChanged(bool editing)
{
    m_movingPosition = editing;
    // The end of a drag sends one rounded value, 57.5 as 58; during the drag setPosition() changes
    // the local copy alone. A slot without timing goes back to its snapshot position.
    if (!editing && !timingAvailable(currentSlot())) {
        m_position = snapshotPosition(currentSlot());
    } else if (!editing) {
        // Halves away from zero.
        m_position = std::round(m_position);
        m_session.setSubtitlePosition(m_position, currentSlot());
    }
    Q_EMIT changed();
}

void SubtitleSettingsModel::resetPosition()
{
    if (!timingAvailable(currentSlot()))
        return;
    m_position = m_secondary ? 0 : 100;
    m_session.setSubtitlePosition(m_position, currentSlot());
    Q_EMIT changed();
}

void SubtitleSettingsModel::appeared() { reloadSlotValues(); }

void SubtitleSettingsModel::disappeared() { commitDelayEdit(); }

void SubtitleSettingsModel::close()
{
    commitDelayEdit();
    // Calling an empty std::function throws, so the test lets a host pass none.
    if (m_close)
        m_close();
}

} // namespace quorvel
