#pragma once

#include "playback/PlaybackTrack.h"
#include "playback/SubtitleSlot.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

class PlayerModel;
class PlayerSession;

// The subtitle panel's state and rules, without widgets: the slot being edited, the delay being
// typed and the position being dragged. It changes nothing by itself: choices go to the session,
// and what it shows is read back from the session's selection and snapshot, except while the
// user types a delay or drags the position. A typed delay is committed to the slot in which the
// typing began. GUI thread only.
class SubtitleSettingsModel final : public QObject {
    Q_OBJECT

public:
    // `close` hides the panel; it is supplied by the host.
    SubtitleSettingsModel(PlayerModel& model, PlayerSession& session, std::function<void()> close,
                          QObject* parent = nullptr);

    static constexpr double kDelayLimit = 60;

    // What the panel shows.
    bool secondary() const { return m_secondary; }
    SubtitleSlot currentSlot() const { return m_secondary ? SubtitleSlot::secondary : SubtitleSlot::primary; }
    double delay() const { return m_delay; }
    double position() const { return m_position; }
    bool movingPosition() const { return m_movingPosition; }
    bool editingDelay() const { return m_editingDelay; }
    std::optional<SubtitleSlot> delayEditingSlot() const { return m_delayEditingSlot; }
    // Everything below the header works only while the session can edit tracks.
    bool canEdit() const;
    // The snapshot's subtitle tracks, in its order.
    QList<PlaybackTrack> subtitleTracks() const;
    // The current slot's track, or the empty text for none.
    QString selectedTrack() const;
    // Delay and position work only on a slot that shows a track.
    bool slotHasTrack() const;
    // Whether the engine can set the delay and position of `slot` (libmpv 0.35 has none of its
    // own for the secondary slot); edits of a slot that cannot are refused.
    bool timingAvailable(SubtitleSlot slot) const;
    bool timingEditable() const { return slotHasTrack() && timingAvailable(currentSlot()); }
    // "57%" for 57.8: the whole part, cut toward zero.
    QString positionText() const;

    // The segmented control: commits a pending delay, switches, reloads the slot's values.
    void setSecondary(bool secondary);
    // The track picker: the empty text turns the slot off.
    void selectTrack(const QString& trackID);
    void importSubtitles();

    // The delay field: its value as typed (NaN when it is no number), its focus, Return.
    void setDelay(double seconds);
    void setEditingDelay(bool editing);
    void applyDelay();
    void commitDelayEdit();
    void stepDelay(double step);
    void resetDelay();

    // The position slider: its value while dragged, and the start and end of a drag.
    void setPosition(double percent);
    void positionEditingChanged(bool editing);
    void resetPosition();

    // The panel came on screen, or left it.
    void appeared();
    void disappeared();
    // The close button.
    void close();

Q_SIGNALS:
    // Anything shown changed.
    void changed();
    // The delay field is to give up its focus.
    void delayFocusReleased();

private:
    double snapshotDelay(SubtitleSlot slot) const;
    double snapshotPosition(SubtitleSlot slot) const;
    void reloadSlotValues();
    void snapshotChanged();
    // Clamps a finite delay and sends it to `slot`; restores the slot's delay otherwise.
    void sendDelay(SubtitleSlot slot);

    QPointer<PlayerModel> m_model;
    PlayerSession& m_session;
    std::function<void()> m_close;
    bool m_secondary = false;
    double m_delay = 0;
    double m_position = 100;
    bool m_movingPosition = false;
    std::optional<SubtitleSlot> m_delayEditingSlot;
    bool m_editingDelay = false;
    // The current slot's snapshot values last seen, so only their changes are followed.
    double m_seenDelay = 0;
    double m_seenPosition = 100;
};

} // namespace quorvel
