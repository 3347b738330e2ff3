#pragma once
// Our stand-in for the system's picture-in-picture player: a frameless, always-on-top window
// whose own libmpv instance plays the loopback playlist, with buttons to close it, to return to
// the player window and to pause. It reports to its delegate what the system player would.

#include "engine/pip/PiPSystemPlayer.h"

#include <QImage>

#include <atomic>
#include <memory>

struct mpv_handle;
struct mpv_render_context;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QWidget;

namespace quorvel {

class PiPWindow : public PiPSystemPlayer {
    Q_OBJECT
public:
    // Whether the window can run here: a display with OpenGL.
    static bool canRun();
    static PiPSystemPlayerFactory factory();

    PiPWindow();
    ~PiPWindow() override;

    void replaceItem(const QUrl& playlist) override;
    void removeItem() override;
    void setDefaultRate(double rate) override;
    void setVolume(double volume) override;
    void setMuted(bool muted) override;
    void play() override;
    void pause() override;
    void seekToZero() override;
    void cancelPendingSeeks() override;
    double currentTime() const override { return _time; }
    double rate() const override { return _paused ? 0.0 : _defaultRate; }
    bool timeControlPaused() const override { return _paused; }
    bool itemFailed() const override { return _failed; }
    bool readyForDisplay() const override { return _readyForDisplay; }

    bool pictureInPicturePossible() const override;
    bool pictureInPictureActive() const override { return _active; }
    void startPictureInPicture() override;
    void stopPictureInPicture() override;

    // The floating window (for screenshots and tests) and its three buttons' actions.
    QWidget* window() const;
    void userClose();
    void userReturn();
    void userTogglePause();
    // The last frame rendered.
    QImage frame() const { return _frame; }

private:
    class View;
    void drainEvents();
    void renderFrame();
    void closeSequence(bool returning);
    void setFlag(const char* name, bool value);

    mpv_handle* _mpv = nullptr;
    mpv_render_context* _render = nullptr;
    std::unique_ptr<QOpenGLContext> _gl;
    std::unique_ptr<QOffscreenSurface> _offscreen;
    std::unique_ptr<QOpenGLFramebufferObject> _fbo;
    std::unique_ptr<View> _view;
    std::shared_ptr<std::atomic<bool>> _eventsQueued = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> _renderQueued = std::make_shared<std::atomic<bool>>(false);
    QImage _frame;
    bool _glReady = false;
    bool _hasItem = false;
    bool _restarted = false;
    bool _pendingSeek = false;
    quint64 _seekRequest = 0;
    bool _failed = false;
    bool _readyForDisplay = false;
    // A frame of the current item was drawn.
    bool _renderedItemFrame = false;
    bool _paused = true;
    bool _active = false;
    bool _closing = false;
    double _defaultRate = 1.0;
    double _time = 0;
};

} // namespace quorvel
