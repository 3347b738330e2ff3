#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace quorvel {

class PlayerModel;
class UserDefaults;

// The playback keys of one player window: Space plays or pauses, Left and Right seek by the
// seek interval, Down and Up change the volume by 5, and M, A, B and C mute and work the A-B
// loop. It is an application event filter that acts only while its window is the active,
// unobstructed window with media open and no text field or control has the focus, and it
// swallows the keys it handles. It looks at a key where it reaches a widget, never where it
// reaches the window, so the window's activity reader still sees every key. GUI thread only.
class PlaybackKeyboardHandler final : public QObject {
    Q_OBJECT

public:
    // Installs itself at once; the model and the window are held weakly.
    PlaybackKeyboardHandler(PlayerModel& model, QWidget* window, UserDefaults& defaults, QObject* parent = nullptr);
    PlaybackKeyboardHandler(PlayerModel& model, QWidget* window, QObject* parent = nullptr);
    ~PlaybackKeyboardHandler() override;

    // The decision for one key press on its way to `target`; true when it was handled (and is
    // to be swallowed).
    bool handle(const QKeyEvent& event, QWidget* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool passesGuards(const QKeyEvent& event, QWidget* target) const;
    void toggleMute();

    QPointer<PlayerModel> m_model;
    QPointer<QWidget> m_window;
    UserDefaults& m_defaults;
};

} // namespace quorvel
