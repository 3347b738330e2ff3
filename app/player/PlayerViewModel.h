#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace quorvel {

class PlayerModel;
class PlayerSession;

// The player window view's own state and decisions, without widgets: when the toolbar and title
// bar show, which overlay, error card and side panel are up, what a drop opens, the window title,
// and the messages for the session's failure counters. The widgets feed it the pointer, key,
// activation and menu events and draw what it says. GUI thread only.
class PlayerViewModel final : public QObject {
    Q_OBJECT

public:
    enum class Overlay { none, enteringPiP, activePiP, loading };
    enum class SidePanel { none, library, subtitles };

    explicit PlayerViewModel(PlayerModel& model, QObject* parent = nullptr);
    ~PlayerViewModel() override;

    PlayerModel& model() const { return m_model; }
    PlayerSession& session() const;

    // Environment: no animation; a screen reader is running (the controls never hide then).
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    bool voiceOver() const { return m_voiceOver; }
    void setVoiceOver(bool running);
    // How long the controls stay after the last activity; 1.5 s unless a test changes it.
    int hideDelayMs() const { return m_hideDelayMs; }
    void setHideDelayMs(int ms) { m_hideDelayMs = ms; }

    // View state.
    bool isDropTarget() const { return m_isDropTarget; }
    void setDropTarget(bool target);
    bool showsSubtitles() const { return m_showsSubtitles; }
    void setShowsSubtitles(bool shows);
    bool controlsVisible() const { return m_controlsVisible; }
    bool interacting() const { return m_interacting; }
    void setInteracting(bool interacting);
    bool hoveringControls() const { return m_hoveringControls; }
    std::int64_t activity() const { return m_activity; }
    bool pointerInsideVideo() const { return m_pointerInsideVideo; }
    bool windowActive() const { return m_windowActive; }
    bool autoHidePending() const { return m_hideTimer.isActive(); }

    // Derived.
    bool isAudioOnly() const;
    QString windowTitle() const;
    // Toolbar and title bar shown.
    bool controlsShown() const { return m_controlsVisible || isAudioOnly(); }
    bool welcomeShown() const;
    bool toolbarPresent() const { return !welcomeShown(); }
    Overlay overlay() const;
    // The loading overlay's text key and cancel button, only for network media and previews.
    std::optional<QString> loadingTextKey() const;
    bool errorCardShown() const;
    QString errorCardTextKey() const;
    bool errorCardShowsButtons() const;
    SidePanel sidePanel() const;

    // Events.
    void pointerMovedInVideo();
    // `pointerStillOverVideo`: the window is active and the pointer is still inside the video
    // column (it only moved onto something above the video).
    void pointerLeftVideo(bool pointerStillOverVideo);
    void toolbarHoverChanged(bool hovering);
    void keyActivity();
    void activationChanged(bool active);
    void menuTrackingChanged(bool tracking) { setInteracting(tracking); }
    // A single click on the video.
    void singleClick();

    // Drops: the file addresses that would be opened (empty: the drop is refused).
    QList<QUrl> acceptedDrop(const QList<QUrl>& urls) const;
    bool drop(const QList<QUrl>& urls);

    // The error card's and overlays' buttons.
    void retryPlayback();
    void openNetworkAddress();
    void cancelConnecting();
    void togglePictureInPicture();

    // The alert for an error key: its message and buttons (keys, in order).
    static QString alertMessage(const std::optional<QString>& key);
    static QStringList alertButtons(const std::optional<QString>& key);
    // The error the alert shows now: the oldest one the user has not dismissed. Errors set
    // while it is up wait their turn, so each reaches the user once; the model's key is
    // cleared when the last one is dismissed.
    std::optional<QString> alertKey() const;
    // A button of the alert for `alertKey()` was pressed.
    void alertAnswered(int button);

    // The view goes away.
    void disappeared();

Q_SIGNALS:
    // Anything drawn may have changed.
    void changed();
    // The toolbar and title bar show or hide; `animated`: fade in.
    void controlsVisibilityChanged(bool visible, bool animated);
    // `alertKey()` changed.
    void alertKeyChanged();

private:
    void setControlsVisible(bool visible);
    void revealControls();
    void concealControls();
    void bumpActivity();
    void restartAutoHide();
    void autoHide();
    bool autoHideMayRun() const;
    void fileNameChanged();
    void refreshDerived();
    void errorKeySet();

    PlayerModel& m_model;
    bool m_reduceMotion = false;
    bool m_voiceOver = false;
    bool m_isDropTarget = false;
    bool m_showsSubtitles = false;
    bool m_controlsVisible = true;
    bool m_interacting = false;
    bool m_hoveringControls = false;
    std::int64_t m_activity = 0;
    bool m_pointerInsideVideo = false;
    bool m_windowActive = true;
    int m_hideDelayMs = 1500;
    QTimer m_hideTimer;
    bool m_lastAudioOnly = false;
    std::uint64_t m_lastControlFailure = 0;
    QStringList m_errors;
};

} // namespace quorvel
