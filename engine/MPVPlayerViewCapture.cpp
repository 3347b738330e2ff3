// Raw screenshots.
#include "engine/MPVPlayerView.h"

#include "engine/MPVRawFrame.h"
#include "engine/MPVValues.h"

#include <QBuffer>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <mpv/client.h>

namespace quorvel {

using mpvvalues::mapValue;
using mpvvalues::nodeText;

// Takes one screenshot at a time as a small asynchronous exchange with libmpv. The capture call
// sends two requests, for the raw frame and for its time, and their replies come back through
// handleEvent. The frame becomes a PNG on a pool thread, and whichever of PNG and time reply
// arrives last triggers delivery. Starting or cancelling a capture raises m_captureToken, so an
// encoding finished for an older one is dropped. Cancelling answers the waiting completion with
// nothing.
void MPVPlayerView::cancelCapture()
{
    ++m_captureToken;
    m_captureRequest = 0;
    m_captureTimeRequest = 0;
    m_capturedFrameTime.reset();
    m_capturedPNG.reset();
    // The member is emptied before the call, so a completion that calls back into the view finds
    // no capture waiting and cannot be called twice.
    CaptureCompletion completion = std::move(m_captureCompletion);
    m_captureCompletion = nullptr;
    if (completion) {
        completion(std::nullopt);
    }
}

void MPVPlayerView::captureFrame(CaptureCompletion completion)
{
    captureFrameIncludingSubtitles(true, std::move(completion));
}

void MPVPlayerView::captureFrameIncludingSubtitles(bool includeSubtitles, CaptureCompletion completion)
{
    // m_encodingCapture outlives a cancel, so a new capture is refused until the old encoding has
    // returned. A refusal is answered inside this call.
    if (m_privatePlayback || !m_loaded || m_fence.requested || m_captureCompletion || m_encodingCapture
        || m_videoWidth <= 0 || !m_handle) {
        if (completion) {
            completion(std::nullopt);
        }
        return;
    }
    m_captureCompletion = std::move(completion);
    const std::uint64_t id = ++m_serial;
    m_captureRequest = id;
    ++m_captureToken;
    // libmpv 0.35 takes only the flags and always answers "bgr0".
    const char* command[] = {"screenshot-raw", includeSubtitles ? "subtitles" : "video", nullptr};
    if (mpv_command_async(m_handle, id, command) < 0) {
        cancelCapture();
        return;
    }
    // The id stays here after a cancel, so the late reply is still recognised and a stop waits for
    // it.
    m_captureRequests.insert(id);
    // The frame's time. libmpv runs the two requests back to back on its core thread, and the
    // screenshot first waits until the last frame handed to the video output is drawn; so the
    // time read right after it is the time of that frame. The position last polled lags it.
    const std::uint64_t timeID = ++m_serial;
    // If this request is refused, m_captureTimeRequest stays 0 and the picture is delivered
    // without a time.
    if (mpv_get_property_async(m_handle, timeID, "time-pos", MPV_FORMAT_DOUBLE) >= 0) {
        m_captureTimeRequest = timeID;
    }
}

void MPVPlayerView::finishCaptureTime(const mpv_event& event)
{
    // Cleared even on an error, since the encoder's continuation holds the PNG back while this is
    // non-zero.
    m_captureTimeRequest = 0;
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    if (event.error >= 0 && property && property->format == MPV_FORMAT_DOUBLE && property->data) {
        m_capturedFrameTime = *static_cast<const double*>(property->data);
    }
    if (m_capturedPNG) {
        deliverCapture();
    }
}

void MPVPlayerView::deliverCapture()
{
    const std::optional<QByteArray> png = std::move(m_capturedPNG);
    m_capturedPNG.reset();
    CaptureCompletion completion = std::move(m_captureCompletion);
    m_captureCompletion = nullptr;
    if (completion) {
        completion(png && !png->isEmpty() ? png : std::nullopt);
    }
    // Reset only after the completion has run, because that is when it reads capturedFrameTime().
    m_capturedFrameTime.reset();
}

void MPVPlayerView::finishCapture(const mpv_event& event)
{
    m_captureRequest = 0;
    const auto* reply = static_cast<const mpv_event_command*>(event.data);
    if (event.error < 0 || !reply || reply->result.format != MPV_FORMAT_NODE_MAP) {
        cancelCapture();
        return;
    }
    const mpv_node& result = reply->result;
    const auto integer = [&result](const char* key) -> std::int64_t {
        const mpv_node* value = mapValue(result, key);
        return value && value->format == MPV_FORMAT_INT64 ? value->u.int64 : 0;
    };
    MPVRawFrame frame;
    frame.width = integer("w");
    frame.height = integer("h");
    frame.stride = integer("stride");
    if (const mpv_node* format = mapValue(result, "format")) {
        frame.format = nodeText(*format).value_or(QString());
    }
    if (const mpv_node* data = mapValue(result, "data");
        data && data->format == MPV_FORMAT_BYTE_ARRAY && data->u.ba) {
        // These bytes belong to the event, and libmpv keeps them only until the next
        // mpv_wait_event on this handle.
        frame.data = static_cast<const unsigned char*>(data->u.ba->data);
        frame.size = data->u.ba->size;
    }
    std::optional<QImage> image = frame.toImage();
    if (!image) {
        cancelCapture();
        return;
    }

    m_encodingCapture = true;
    const std::uint64_t token = m_captureToken;
    QPointer<MPVPlayerView> self(this);
    QtConcurrent::run([image = std::move(*image)]() {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            return QByteArray();
        }
        return png;
    }).then(this, [self, token](const QByteArray& png) {
        if (!self) {
            return;
        }
        self->m_encodingCapture = false;
        // A capture started at token 5 and then cancelled finds 6 here; its completion was already
        // answered by the cancel.
        if (self->m_captureToken != token) {
            return;
        }
        self->m_capturedPNG = png;
        if (!self->m_captureTimeRequest) {
            self->deliverCapture();
        }
    });
}

} // namespace quorvel
