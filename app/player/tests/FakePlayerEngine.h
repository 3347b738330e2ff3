/*
 * Lets a test play the engine's part towards the player model without any real playback. Playback
 * goes to the wrapped fake, the view's facts are read from public fields the test sets, and calls
 * such as shutdown are only counted. Frame requests and picture-in-picture callbacks are the two
 * places where the test can decide when an answer arrives.
 */
#pragma once
// A scripted player engine for model tests: a FakePlaybackEngine with the view's facts, raw
// frames and picture-in-picture state that the test sets.

#include "app/player/PlayerEngine.h"
#include "playback/tests/FakePlaybackEngine.h"

#include <QBuffer>
#include <QImage>

#include <deque>

namespace quorvel::test {

class FakePlayerEngine final : public PlayerEngine {
public:
    FakePlaybackEngine fake;
    qint64 width = 320;
    bool audio = false;
    bool secondaryTiming = true;
    bool pipSupported = false;
    PictureInPicture pip;
    int shutdowns = 0;
    int pipToggles = 0;
    // Frames answered at once unless `holdFrames`; then kept in `pendingFrames`.
    bool holdFrames = false;
    // Set this to nullopt to have a capture answer without a frame.
    std::optional<CapturedFrame> frame = CapturedFrame{pngOf(QColor(200, 40, 40)), std::nullopt};
    // Held completions stay here until the test takes them out and calls them, in whatever order
    // it wants to try.
    std::deque<CaptureCompletion> pendingFrames;
    int captures = 0;

    static QByteArray pngOf(const QColor& colour, QSize size = {64, 36})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    PlaybackEngine& playback() override { return fake; }
    // There is no video widget, so code under test has to cope with a null surface.
    QWidget* surface() const override { return nullptr; }
    qint64 videoWidth() const override { return width; }
    bool audioOnly() const override { return audio; }
    bool secondarySubtitleTiming() const override { return secondaryTiming; }
    std::optional<QUrl> currentURL() const override
    {
        // The latest open recorded by the fake, or nothing while that list is empty.
        return fake.opened.isEmpty() ? std::nullopt : std::optional<QUrl>(fake.opened.last());
    }
    void captureFrame(bool, CaptureCompletion completion) override
    {
        // Counted before the answer, because without holdFrames the completion runs inside this
        // call and may already look at the count.
        ++captures;
        if (holdFrames)
            pendingFrames.push_back(std::move(completion));
        else
            completion(frame);
    }
    void shutdown() override { ++shutdowns; }
    bool canStartPictureInPicture() const override { return pipSupported; }
    void togglePictureInPicture() override { ++pipToggles; }
    PictureInPicture pictureInPicture() const override { return pip; }
    void setPictureInPictureCallbacks(std::function<void()> started, std::function<void()> closed,
                                      std::function<void()> show) override
    {
        // Kept for the test to call as if the engine had reported the event. They are empty until
        // this setter has run, and calling an empty std::function throws.
        didStart = std::move(started);
        didClose = std::move(closed);
        showWindow = std::move(show);
    }
    std::function<void()> didStart, didClose, showWindow;
};

} // namespace quorvel::test
