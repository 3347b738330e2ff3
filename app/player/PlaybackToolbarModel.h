#pragma once

#include "core/SeekInterval.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

class PlayerModel;
class PlayerSession;
class UserDefaults;

// Seconds as the timeline shows them: "m:ss" below an hour, "h:mm:ss" from an hour on.
// Not-a-number and infinities read 0:00; the value is clamped to 0 ... 360 000 000 and truncated.
QString formatPlaybackTime(double seconds);
// A rate or speed as the user's locale writes it with up to two fraction digits, then "×".
QString formatPlaybackRate(double rate);
// The volume (0 ... 100) as a whole percentage in the user's locale.
QString formatVolumePercent(double volume);

// What the playback toolbar shows and does, without widgets: it reads the player model and its
// session, keeps the bar's own flags (the slider position, scrubbing, the open popovers) and
// writes the host's two bindings. Every action checks the condition that disables its control,
// so a disabled control cannot fire. `changed` follows every change of anything shown.
// GUI thread only.
class PlaybackToolbarModel final : public QObject {
    Q_OBJECT

public:
    // A two-way binding to a flag that the host owns.
    struct Binding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    PlaybackToolbarModel(PlayerModel& model, Binding showsSubtitles, Binding interacting, UserDefaults& defaults,
                         QObject* parent = nullptr);
    ~PlaybackToolbarModel() override;

    PlayerModel& model() const { return m_model; }
    PlayerSession& session() const;

    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    SeekInterval seekInterval() const;

    // Flags of the bar.
    double seekPosition() const { return m_seekPosition; }
    bool scrubbing() const { return m_scrubbing; }
    bool adjustingVolume() const { return m_adjustingVolume; }
    bool showsAudio() const { return m_showsAudio; }
    bool showsVolume() const { return m_showsVolume; }
    bool showsSpeed() const { return m_showsSpeed; }
    bool showsSubtitles() const;
    bool interacting() const { return m_lastInteracting; }

    // The timeline row.
    bool timelineShown() const;
    QString elapsedText() const;
    QString durationText() const;
    double sliderMaximum() const;
    bool sliderEnabled() const;
    // The slider's value while the user drags; nothing is sent to the session.
    void setSeekPosition(double seconds);
    // Start (true) and end (false) of a drag; the end sends the one seek.
    void seekEditingChanged(bool editing);

    // The controls row.
    QString volumeSymbol() const;
    QString volumePercent() const;
    bool libraryButtonShown() const;
    bool statusShown() const;
    bool statusIsLive() const;
    QString statusKey() const;
    bool speedShown() const;
    bool speedEnabled() const;
    QString rateText() const;
    bool queueEnabled() const;
    bool queueActive() const;
    int audioTrackCount() const;
    bool audioShown() const;
    bool audioEnabled() const;
    bool subtitlesEnabled() const;
    bool pipShown() const;
    bool pipEnabled() const;
    QString pipSymbol() const;
    QString pipHelpKey() const;

    // The transport group.
    bool skipShown() const;
    bool skipEnabled() const;
    QString skipBackwardSymbol() const;
    QString skipForwardSymbol() const;
    QString skipBackwardHelp() const;
    QString skipForwardHelp() const;
    QString playSymbol() const;
    QString playHelpKey() const;
    bool playEnabled() const;
    bool queueTransportShown() const;
    bool previousEnabled() const;
    bool nextEnabled() const;

    // Actions.
    void toggleVolume();
    void setVolume(double percent);
    void volumeEditingChanged(bool editing);
    void openMediaLibrary();
    void toggleSpeed();
    void toggleQueue();
    void toggleAudio();
    void toggleSubtitles();
    void togglePictureInPicture();
    void skipBackward();
    void skipForward();
    void togglePlayback();
    void playPrevious();
    void playNext();
    void setShowsAudio(bool shows);
    void setShowsVolume(bool shows);
    void setShowsSpeed(bool shows);
    // The bar leaves the window: the host's interaction flag is cleared.
    void disappeared();

Q_SIGNALS:
    void changed();
    // The slider's value changed (while dragging, or following playback).
    void seekPositionChanged();

private:
    void sessionChanged();
    void setScrubbing(bool scrubbing);
    void updateInteracting();
    void notify();

    PlayerModel& m_model;
    Binding m_showsSubtitles;
    Binding m_interacting;
    UserDefaults& m_defaults;
    bool m_compact = false;
    double m_seekPosition = 0;
    bool m_scrubbing = false;
    bool m_adjustingVolume = false;
    bool m_showsAudio = false;
    bool m_showsVolume = false;
    bool m_showsSpeed = false;
    bool m_lastInteracting = false;
    // What the last session change saw, to react to changes only.
    bool m_lastCanChangeRate = false;
    bool m_lastHasTimeline = false;
    double m_lastPosition = 0;
};

} // namespace quorvel
