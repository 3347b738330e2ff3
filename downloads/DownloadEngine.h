#pragma once
// The interface through which the download coordinator reaches the site script. Operations
// run on the main thread; cancellation is the token handed in and ends an operation with
// CancelledError (after its child program has been stopped).

#include "downloads/DownloadJob.h"
#include "downloads/DownloadVideo.h"
#include "platform/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace quorvel {

class DownloadEngine {
public:
    // Called on the main thread, synchronously, in the order of the script's events.
    using ProgressHandler = std::function<void(const DownloadProgress&)>;

    virtual ~DownloadEngine() = default;

    // `directory` is the work folder's path; the caller owns and removes it.
    virtual QCoro::Task<DownloadVideo> resolve(QString link, QString directory, CancellationToken token) = 0;
    // By default the video of resolve() without parts.
    virtual QCoro::Task<DownloadResolution> resolveSelection(QString link, QString directory, CancellationToken token);
    // Answers the path of the downloaded media file.
    virtual QCoro::Task<QString> download(DownloadVideo video, qint64 quality, QString directory,
                                          ProgressHandler progress, CancellationToken token) = 0;
};

} // namespace quorvel
