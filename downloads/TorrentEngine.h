#pragma once
// The one way the torrent coordinator reaches the torrent worker and the check of finished
// files. Operations run on the main thread; a cancelled token ends one with CancelledError
// after its child program has been stopped; every other failure is a LibraryFailure.

#include "downloads/TorrentModel.h"
#include "platform/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvel {

class TorrentEngine {
public:
    // Called on the main thread, synchronously, in the order of the worker's lines: progress
    // reports (no preview) and preview announcements (preview present, counts 0).
    using ProgressHandler = std::function<void(const TorrentProgress&)>;

    virtual ~TorrentEngine() = default;

    // `source`: a magnet link or the absolute path of a torrent file; `directory`: the folder
    // the worker runs in, which receives "metadata.torrent".
    virtual QCoro::Task<TorrentMetadata> inspect(QString source, QString directory, CancellationToken token) = 0;
    virtual QCoro::Task<void> download(TorrentMetadata metadata, QList<qint64> selected, qint64 uploadLimit,
                                       QString directory, ProgressHandler progress, CancellationToken token) = 0;
    // The duration in seconds, or none when the container states none.
    virtual QCoro::Task<std::optional<double>> validate(QString file, QString directory, CancellationToken token) = 0;
};

} // namespace quorvel
