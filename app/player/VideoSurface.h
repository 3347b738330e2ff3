#pragma once

#include "app/player/AudioPlaybackView.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvel {

class PlayerEngine;

// Brings the engine's surface into the player window and gives it its gestures: a single click
// (confirmed once a double click can no longer come) runs `onSingleClick`, a double click
// whose two clicks were both on the surface toggles full screen, pressing and moving drags the window (never in full screen); other
// buttons do nothing. For audio-only media it lays the audio presentation over the video inside
// the surface. An engine without a surface (tests) gets a plain black one.
class VideoSurface final : public QObject {
    Q_OBJECT

public:
    VideoSurface(PlayerEngine& engine, QWidget* parent);
    ~VideoSurface() override;

    // The widget the view places: the engine's surface, or the stand-in.
    QWidget* widget() const { return m_widget; }
    std::function<void()> onSingleClick;

    // Shows the audio presentation for the current media (rebuilt for new media), or the video.
    // `metadataURL` is where the presentation reads title and artwork, if anywhere.
    void updatePresentation(bool presentsAudio, const std::optional<QUrl>& metadataURL, const QString& title);
    AudioPlaybackView* audioView() const { return m_audioView; }
    // Window drags begun so far (tests read it; some window systems cannot move windows).
    int windowDrags() const { return m_windowDrags; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pressed(const QPoint& global);
    void moved(const QPoint& global);
    void released();
    void doubleClicked();
    void confirmSingleClick();

    PlayerEngine& m_engine;
    QPointer<QWidget> m_widget;
    QPointer<AudioPlaybackView> m_audioView;
    std::optional<std::pair<std::optional<QUrl>, QString>> m_audioIdentity;
    std::optional<QPoint> m_mouseDown;
    bool m_pressed = false;
    bool m_didDrag = false;
    bool m_doubleClick = false;
    QTimer m_singleClick;
    int m_windowDrags = 0;
};

} // namespace quorvel
