#pragma once

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quorvel {

class MPVStreamProvider;
class PlaybackEngine;

// What the player model needs of its engine beyond PlaybackEngine: the view's facts, raw frames,
// shutdown and picture-in-picture. The real one wraps MPVEngine; tests script their own.
class PlayerEngine {
public:
    struct PictureInPicture {
        bool entering = false;
        bool active = false;
        bool ownsPlayback = false;
        std::uint64_t failureID = 0;
    };
    // A raw frame: its PNG and the media time of the frame it shows, when the engine knows it.
    struct CapturedFrame {
        QByteArray png;
        std::optional<double> position;
    };
    using CaptureCompletion = std::function<void(std::optional<CapturedFrame> frame)>;

    virtual ~PlayerEngine() = default;

    virtual PlaybackEngine& playback() = 0;
    // The widget a window embeds (the video with the picture-in-picture surface above it);
    // null for engines without a picture.
    virtual QWidget* surface() const = 0;
    virtual qint64 videoWidth() const = 0;
    virtual bool audioOnly() const = 0;
    virtual std::optional<QUrl> currentURL() const = 0;
    // Whether the secondary subtitle slot has a delay and position of its own.
    virtual bool secondarySubtitleTiming() const = 0;
    // Calls `completion` once on the GUI thread with the frame, or nothing when none was taken.
    virtual void captureFrame(bool includingSubtitles, CaptureCompletion completion) = 0;
    // The engine plays nothing afterwards.
    virtual void shutdown() = 0;
    // Private playback only: hides the picture, silences and stops at once (the space locks).
    virtual void obscurePrivatePlayback() {}
    virtual bool canStartPictureInPicture() const = 0;
    virtual void togglePictureInPicture() = 0;
    virtual PictureInPicture pictureInPicture() const = 0;
    // The shell's picture-in-picture callbacks: playback moved into the floating window, the
    // floating window went away, the user asked to return to the player window.
    virtual void setPictureInPictureCallbacks(std::function<void()> didStart, std::function<void()> didClose,
                                              std::function<void()> showWindow) = 0;
};

struct PlayerEngineOptions {
    bool privatePlayback = false;
    bool downloadPreview = false;
    std::shared_ptr<MPVStreamProvider> streamProvider;
};

using PlayerEngineFactory = std::function<std::unique_ptr<PlayerEngine>(const PlayerEngineOptions&)>;

} // namespace quorvel
