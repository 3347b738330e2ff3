// Screenshots: the frame from the engine, the writer's file, the clipboard and the preview card.
#include "app/kit/DesktopServices.h"
#include "app/player/PlayerModel.h"
#include "app/player/ScreenshotSettings.h"
#include "core/ScreenshotWriter.h"
#include "playback/PlayerSession.h"

#include <QImage>
#include <QPointer>

#include <cmath>

#include <qcoro/qcorofuture.h>

namespace quorvel {

// First half of a capture. Everything the save will need is fixed in a Capture by value, the
// engine answers later through the callback, and finishCapture and runSave carry it on. The
// capturing flag set here stays up until one of those two clears it.
void PlayerModel::captureFrame()
{
    if (!canCaptureFrame())
        return;
    setCapturingFrame(true);
    setCopiedFrame(false);
    Capture capture;
    // transitionChanged raises the counter, so a capture asked for at 4 that returns at 5 belongs
    // to media that is being left.
    capture.generation = m_screenshotGeneration;
    capture.options = m_screenshotSettings->options().normalized();
    capture.title = m_session->fileName().value_or(QStringLiteral("Quorvel"));
    capture.position = m_session->snapshot().position;
    QPointer<PlayerModel> weak(this);
    m_engine->captureFrame(capture.options.includesSubtitles,
                           [weak, capture](std::optional<PlayerEngine::CapturedFrame> frame) mutable {
                               if (!weak)
                                   return;
                               // Named after the frame taken: the polled position lags a playing picture.
                               if (frame && frame->position && std::isfinite(*frame->position))
                                   capture.position = *frame->position;
                               weak->finishCapture(frame ? std::optional<QByteArray>(std::move(frame->png))
                                                         : std::nullopt,
                                                   capture);
                           });
}

void PlayerModel::finishCapture(std::optional<QByteArray> png, const Capture& capture)
{
    // The generation catches a change of media since the request, and isTransitioning one that is
    // under way right now. Either way the capture ends without an error.
    if (capture.generation != m_screenshotGeneration || m_session->isTransitioning()) {
        setCapturingFrame(false);
        return;
    }
    if (!png) {
        setCapturingFrame(false);
        setErrorKey(QStringLiteral("screenshot_capture_error"));
        return;
    }
    CancellationToken token;
    // Kept so that transitionChanged can cancel the save while runSave is suspended.
    m_screenshotTask = token;
    runSave(QPointer<PlayerModel>(this), m_screenshotWriter, *png, capture, token);
}

// Second half, a coroutine. The arguments are taken by value because they must outlive each
// suspension: the shared writer stays alive even if the model goes, while the model is only
// watched through the weak pointer and has to be tested again after each co_await.
QCoro::Task<void> PlayerModel::runSave(QPointer<PlayerModel> self, std::shared_ptr<ScreenshotWriter> writer,
                                       QByteArray png, Capture capture, CancellationToken token)
{
    if (!self)
        co_return;
    std::optional<ScreenshotWriter::Result> result;
    bool failed = false;
    bool cancelled = false;
    try {
        // Named futures: g++ 12 mishandles temporaries inside a co_await expression.
        QFuture<ScreenshotWriter::Result> saving =
            writer->save(png, capture.options, capture.title, capture.position, token);
        co_await saving;
        result = saving.result();
    } catch (const CancelledError&) {
        cancelled = true;
    } catch (const std::exception&) {
        failed = true;
    }
    // A save can finish just before the cancel reaches it, so a result in hand is still checked
    // here.
    if (result && (token.isCancelled() || !self || capture.generation != self->m_screenshotGeneration)) {
        // The media changed (or the player went away) while saving: nothing of it may stay.
        if (result->file) {
            QFuture<void> discarding = writer->discard(*result->file, capture.options.directoryBookmark);
            co_await discarding;
        }
        result.reset();
    }
    // Tested again because the discard above may have suspended.
    if (!self)
        co_return;
    if (failed)
        self->setErrorKey(QStringLiteral("screenshot_capture_error"));
    if (result) {
        if (result->renewedBookmark)
            self->m_screenshotSettings->renewDirectoryBookmark(capture.options.directoryBookmark,
                                                               *result->renewedBookmark);
        const QImage image = QImage::fromData(png, "PNG");
        // m_copiedFrame was reset in captureFrame, so it is true below only if this picture
        // decoded and the clipboard took it.
        if (capture.options.copyToClipboard)
            self->setCopiedFrame(!image.isNull() && DesktopServices::current().copyImage(image));
        self->setErrorKey(result->errorKey(capture.options.copyToClipboard, self->m_copiedFrame));
        // The card needs something to show for the capture, a copy or a file, and a picture that
        // decoded.
        if (capture.options.showsPreview && (self->m_copiedFrame || result->file) && !image.isNull()) {
            std::optional<QByteArray> bookmark = result->renewedBookmark ? result->renewedBookmark
                                                                         : capture.options.directoryBookmark;
            self->setScreenshotPreview(ScreenshotPreview{QUuid::createUuid(), image, result->file, bookmark});
        }
    }
    (void)cancelled; // a cancelled save shows nothing and says nothing
    self->setCapturingFrame(false);
    self->m_screenshotTask.reset();
}

// Acts once, on the step from false to true; a repeated value and the end of a transition do
// nothing more.
void PlayerModel::transitionChanged(bool transitioning)
{
    if (transitioning == m_lastTransitioning)
        return;
    m_lastTransitioning = transitioning;
    if (!transitioning)
        return;
    ++m_screenshotGeneration;
    if (m_screenshotTask)
        m_screenshotTask->cancel();
    // The card shows a frame of the media that is being left.
    setScreenshotPreview(std::nullopt);
}

} // namespace quorvel
