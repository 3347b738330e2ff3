// Opening a file or address, and the stop that waits for libmpv to let go of the last one.
#include "engine/MPVPlayerView.h"

#include "engine/MPVStreamCallbacks.h"
#include "platform/ThreadCheck.h"

#include <QFile>

#include <mpv/client.h>

namespace quorvel {

// Opens an address in libmpv and stops it again, with m_fence recording how far each has come. An
// open resets the view's state, queues the default controls and then sends loadfile; opening stays
// set until the file starts or the load fails. A stop only records the wish, and advanceStop,
// called again after events, sends the command and later completes it. The view returns to idle
// only when libmpv has answered everything outstanding.
QByteArray MPVPlayerView::networkTimeoutOption(qint64 networkTimeout)
{
    // The result stays between 10 and 60 seconds: 5 gives 10, 11 stays 11 and 90 gives 60.
    qint64 seconds = networkTimeout < 11 ? 10 : networkTimeout;
    seconds = std::min<qint64>(seconds, 60);
    return QByteArray("network-timeout=") + QByteArray::number(seconds);
}

void MPVPlayerView::openURL(const QUrl& url, qint64 networkTimeout)
{
    requireObjectThread(this, "MPVPlayerView");
    ensureHandle();
    if (m_privacyObscured || !ensureRenderContext()) {
        m_playbackState = 5;
        return;
    }
    // A private view takes only addresses of its stream provider's scheme; anything else fails
    // before reaching libmpv.
    if (m_privatePlayback && url.scheme() != QLatin1String(MPVStreamCallbacks::scheme)) {
        fail(QStringLiteral("private_input_policy"));
        return;
    }
    startOpen(url, networkTimeout);
}

void MPVPlayerView::startOpen(const QUrl& url, qint64 networkTimeout)
{
    cancelCapture();
    // A local file opened with a time-out above 10 also counts as network input, so the early-end
    // check in tick() applies to it.
    m_networkInput = !m_privatePlayback && (networkTimeout > 10 || !url.isLocalFile());

    m_buffering = false;
    m_failure.reset();
    m_loaded = false;
    m_ended = false;
    m_paused = false;
    m_position = 0;
    m_duration = 0;
    m_seekable = false;
    m_videoWidth = 0;
    m_videoHeight = 0;
    m_playbackState = 1;
    clearTracks();
    // A fresh fence also drops a stop still waiting for the previous file.
    m_fence = StopFence{};
    m_fence.opening = true;

    // These settings belong to the libmpv handle and outlast a file, so they are put back before
    // loadfile is queued.
    setControlProperty("speed", "1");
    setControlProperty("aid", "auto");
    setControlProperty("sid", "auto");
    setControlProperty("secondary-sid", "no");
    setControlProperty("sub-delay", "0");
    if (m_secondarySubtitleTiming) {
        setControlProperty("secondary-sub-delay", "0");
    }
    setControlProperty("sub-pos", "100");
    if (m_secondarySubtitleTiming) {
        setControlProperty("secondary-sub-pos", "0");
    }

    QByteArray target;
    const QString scheme = url.scheme().toLower();
    if (m_privatePlayback) {
        target = url.toString(QUrl::FullyEncoded).toUtf8();
    } else if (url.isLocalFile()) {
        // Local paths go in the file system's own encoding, not as a percent-encoded address.
        target = QFile::encodeName(url.toLocalFile());
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        target = url.toString(QUrl::FullyEncoded).toUtf8();
    } else {
        m_fence.opening = false;
        fail(QStringLiteral("unsupported_address"));
        return;
    }

    const QByteArray timeoutOption = networkTimeoutOption(networkTimeout);
    const std::uint64_t id = ++m_serial;
    m_loadRequest = id;
    // libmpv 0.35: loadfile <url> <flags> <options>, without the later index argument.
    const char* command[] = {"loadfile", target.constData(), "replace", timeoutOption.constData(), nullptr};
    const int result = mpv_command_async(m_handle, id, command);
    if (result < 0) {
        m_fence.opening = false;
        failWithError(result);
    }
    setPaused(false);
}

void MPVPlayerView::stop()
{
    requireObjectThread(this, "MPVPlayerView");
    cancelCapture();
    // Without a render context libmpv may still have a file: the stop goes to libmpv whenever a
    // handle exists.
    if (m_handle) {
        m_fence.requested = true;
        m_playbackState = 1;
        advanceStop();
    } else {
        m_playbackState = 0;
    }
}

void MPVPlayerView::advanceStop()
{
    if (!m_handle) {
        return;
    }
    // A stop asked for while loadfile is still under way waits for START_FILE. commandSent keeps
    // later calls from sending a second one.
    if (m_fence.requested && !m_fence.opening && m_fence.active && !m_fence.commandSent) {
        const std::uint64_t id = ++m_serial;
        m_stopRequest = id;
        const char* command[] = {"stop", nullptr};
        const int result = mpv_command_async(m_handle, id, command);
        if (result < 0) {
            failWithError(result);
            return;
        }
        m_fence.commandSent = true;
    }
    // The file's end and the stop's reply can come in either order, so both are awaited. Waiting
    // for control and capture replies too keeps them from arriving in the middle of the next file.
    const bool complete = m_fence.requested && !m_fence.opening && !m_fence.active
        && !(m_fence.commandSent && !m_fence.acknowledged) && m_controlRequests.isEmpty()
        && m_captureRequests.isEmpty();
    if (!complete) {
        return;
    }
    m_loaded = false;
    m_ended = false;
    m_buffering = false;
    m_playbackState = 0;
    m_position = 0;
    m_duration = 0;
    m_seekable = false;
    // With requested cleared, further calls do nothing until the next stop().
    m_fence = StopFence{};
    m_stopRequest = 0;
    clearTracks();
    updateVideo();
}

} // namespace quorvel
