#pragma once
// The process-wide cache of cover frames of ordinary video files, keyed by file URL, in memory
// only: at most 48 frames and 16 MiB, each counted at 640 x 360 x 4 bytes, least recently used
// dropped first. Frames are made one at a time for the whole application; `purge()` empties
// the cache and makes frames still being made worthless. A file without a video track is never
// handed to the ffmpeg grab, and a file that gave no frame is not tried again in this run while
// its size and modification time stay the same (a download still growing is tried again once
// it has changed). GUI thread only.

#include "platform/Cancellation.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class DownloadThumbnail {
public:
    static constexpr int countLimit = 48;
    static constexpr qint64 totalCostLimit = 16 * 1024 * 1024;
    static constexpr qint64 frameCost = 640 * 360 * 4;
    static constexpr std::chrono::milliseconds waitStep{60};

    // A frame maker: the URL and the time in seconds; nothing when it cannot.
    using Maker = std::function<QCoro::Task<std::optional<QImage>>(QUrl url, double time, CancellationToken token)>;
    // What the in-process decoder made: a frame, or none and whether the file has no video
    // track at all (then no other program can make one either).
    struct Decoded {
        std::optional<QImage> image;
        bool noVideoTrack = false;
    };
    using Generator = std::function<QCoro::Task<Decoded>(QUrl url, double time, CancellationToken token)>;
    // Files remembered as giving no frame; past this the oldest remembered is forgotten.
    static constexpr int failureLimit = 4096;

    static DownloadThumbnail& shared();
    DownloadThumbnail();

    // The frame time: a tenth of a usable duration, at most 15 s; else 1 s.
    static double frameTime(std::optional<double> duration);

    // The cached frame, or a new one; nothing when none can be made or the call was cancelled.
    QCoro::Task<std::optional<QImage>> image(QUrl url, std::optional<double> duration, CancellationToken token = {});
    // Answers only once no frame is being made; the cache is then empty.
    QCoro::Task<void> purge();

    // Without waiting or making anything.
    std::optional<QImage> cached(const QUrl& url);
    int count() const { return int(m_entries.size()); }
    qint64 totalCost() const { return qint64(m_entries.size()) * frameCost; }
    bool isGenerating() const { return m_generating; }
    // Calls of `image` that have not answered yet (those waiting for their turn included).
    int requestsInFlight() const { return m_requests; }

    // Files remembered as giving no frame.
    int failureCount() const { return int(m_failures.size()); }

    // The in-process frame maker tried first (libav) and the fallback (the ffmpeg grab).
    void setGeneratorForTesting(Generator generator) { m_generator = std::move(generator); }
    void setFallbackForTesting(Maker fallback) { m_fallback = std::move(fallback); }

private:
    struct Entry {
        QImage image;
        quint64 used = 0;
    };
    // The size and modification time that a remembered failure holds for.
    struct FileStamp {
        qint64 size = -1;
        qint64 modified = -1;
        quint64 order = 0;
        bool sameFile(const FileStamp& other) const { return size == other.size && modified == other.modified; }
    };
    static FileStamp stampOf(const QUrl& url);
    void store(const QUrl& url, const QImage& image);
    bool knownToFail(const QUrl& url) const;
    void rememberFailure(const QUrl& url, FileStamp stamp);

    QHash<QString, Entry> m_entries;
    QHash<QString, FileStamp> m_failures;
    quint64 m_clock = 0;
    bool m_generating = false;
    int m_requests = 0;
    QUuid m_generation = QUuid::createUuid();
    Generator m_generator;
    Maker m_fallback;
};

} // namespace quorvel
