#pragma once
// What the picture-in-picture controller needs of the system's picture-in-picture player: a
// media player for the loopback playlist together with the floating window that shows it.
// The window stand-in (PiPWindow) implements it; tests script it.

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace quorvel {

class PiPSystemPlayer;

// Events of the system player, delivered on the main thread. Each names its sender so the
// controller can ignore a player that no longer belongs to the current entry.
class PiPSystemPlayerDelegate {
public:
    virtual ~PiPSystemPlayerDelegate() = default;
    virtual void pictureInPictureDidStart(PiPSystemPlayer* sender) = 0;
    virtual void pictureInPictureFailedToStart(PiPSystemPlayer* sender) = 0;
    virtual void pictureInPictureWillStop(PiPSystemPlayer* sender) = 0;
    virtual void pictureInPictureDidStop(PiPSystemPlayer* sender) = 0;
    // The user asked to go back to the application; answers whether the interface was restored.
    virtual bool restoreUserInterface(PiPSystemPlayer* sender) = 0;
    virtual void seekFinished(PiPSystemPlayer* sender, bool finished) = 0;
    virtual void itemPlayedToEnd(PiPSystemPlayer* sender) = 0;
};

class PiPSystemPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PiPSystemPlayer() override = default;

    void setDelegate(PiPSystemPlayerDelegate* delegate) { _delegate = delegate; }
    PiPSystemPlayerDelegate* delegate() const { return _delegate; }

    // The player.
    virtual void replaceItem(const QUrl& playlist) = 0;
    virtual void removeItem() = 0;
    virtual void setDefaultRate(double rate) = 0;
    virtual void setVolume(double volume) = 0; // 0...1
    virtual void setMuted(bool muted) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Completion through the delegate's seekFinished.
    virtual void seekToZero() = 0;
    virtual void cancelPendingSeeks() = 0;
    virtual double currentTime() const = 0;
    virtual double rate() const = 0;
    virtual bool timeControlPaused() const = 0;
    virtual bool itemFailed() const = 0;
    virtual bool readyForDisplay() const = 0;

    // The floating window.
    virtual bool pictureInPicturePossible() const = 0;
    virtual bool pictureInPictureActive() const = 0;
    virtual void startPictureInPicture() = 0;
    virtual void stopPictureInPicture() = 0;

private:
    PiPSystemPlayerDelegate* _delegate = nullptr;
};

// Where the controller gets its players from, and whether there can be any.
struct PiPSystemPlayerFactory {
    std::function<bool()> supported;
    std::function<PiPSystemPlayer*()> create;
};

} // namespace quorvel
