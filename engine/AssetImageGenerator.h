#pragma once
// One still frame of a local video, decoded in-process with libavformat / libavcodec: the frame
// shown at a given time, with the video track's rotation applied, scaled down (never up) to fit
// a maximum size with its display aspect ratio kept. Bounded by a deadline and cancellable; the
// blocking call runs on any thread, the coroutine runs it on the global thread pool.

#include "platform/Cancellation.h"

#include <memory>

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace quorvel {

class AssetImageError : public std::runtime_error {
public:
    enum class Code {
        unreadable,  // not a local file, or no container could be read from it
        noVideo,     // no decodable video track
        undecodable, // the track gave no frame
        timedOut,    // the deadline passed first
    };
    AssetImageError(Code code, const char* what) : std::runtime_error(what), m_code(code) {}
    Code code() const { return m_code; }

private:
    Code m_code;
};

class AssetResourceLoaderDelegate;

struct AssetImageRequest {
    QString path;
    double seconds = 0;
    QSize maximumSize{640, 360};
    std::chrono::milliseconds deadline{8000};
    // With a loader, the bytes come from it instead of `path`; the address only names the
    // resource (its extension helps recognise the container) and is never opened.
    std::shared_ptr<AssetResourceLoaderDelegate> resourceLoader{};
    QString resourceAddress{};
};

class AssetImageGenerator {
public:
    // Throws AssetImageError, or CancelledError when `token` fires first.
    static QImage generate(const AssetImageRequest& request, const CancellationToken& token = {});

    // Off the GUI thread; nothing when no frame could be made or the token fired. Only local
    // files are read.
    static QCoro::Task<std::optional<QImage>> image(QUrl url, double seconds, CancellationToken token = {});
};

} // namespace quorvel
