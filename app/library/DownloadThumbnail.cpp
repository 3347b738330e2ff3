/*
 * Takes a request for a cover frame through the cache, the remembered failures and a wait for the
 * single generating slot, then looks both up again before making anything. The holder of the slot
 * runs the in-process decoder, and the fallback if that gives neither a frame nor word that the
 * video track is missing. The result ends up in `m_entries` or `m_failures`, whose ages both come
 * from the counter `m_clock`. `purge()` changes `m_generation`, and requests begun before that
 * store nothing.
 */
#include "app/library/DownloadThumbnail.h"

#include "app/library/LibraryThumbnailFallback.h"
#include "engine/AssetImageGenerator.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cmath>

namespace quorvel {

namespace {

// The in-process decoder, telling a file without a video track (an audio file) from one it
// could not read: only the latter is worth the ffmpeg grab.
QCoro::Task<DownloadThumbnail::Decoded> decodeFrame(QUrl url, double time, CancellationToken token)
{
    if (!url.isLocalFile() || token.isCancelled()) {
        co_return DownloadThumbnail::Decoded{};
    }
    AssetImageRequest request;
    request.path = url.toLocalFile();
    request.seconds = time;
    // Runs on a pool thread, so it works on its own copies and touches no member of the cache.
    // Errors become results here: `noVideo` raises the flag, while any other leaves an empty
    // result that sends `image()` on to the fallback.
    QFuture<DownloadThumbnail::Decoded> running = QtConcurrent::run([request, token] {
        DownloadThumbnail::Decoded decoded;
        try {
            decoded.image = AssetImageGenerator::generate(request, token);
        } catch (const AssetImageError& error) {
            decoded.noVideoTrack = error.code() == AssetImageError::Code::noVideo;
        } catch (...) {
        }
        return decoded;
    });
    DownloadThumbnail::Decoded decoded = co_await running;
    if (token.isCancelled()) {
        co_return DownloadThumbnail::Decoded{};
    }
    co_return decoded;
}

} // namespace

DownloadThumbnail& DownloadThumbnail::shared()
{
    static DownloadThumbnail instance;
    return instance;
}

DownloadThumbnail::DownloadThumbnail()
    : m_generator([](QUrl url, double time, CancellationToken token) {
          return decodeFrame(std::move(url), time, std::move(token));
      })
    , m_fallback([](QUrl url, double time, CancellationToken token) {
          return coverFrameImage(std::move(url), time, std::move(token));
      })
{
}

double DownloadThumbnail::frameTime(std::optional<double> duration)
{
    // A duration of 60 s gives 6 s, and 300 s gives 15 s instead of 30. A missing, zero, negative,
    // infinite or NaN duration gives 1 s.
    if (duration && std::isfinite(*duration) && *duration > 0) {
        return std::min(*duration * 0.1, 15.0);
    }
    return 1.0;
}

std::optional<QImage> DownloadThumbnail::cached(const QUrl& url)
{
    const auto found = m_entries.find(url.toString());
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    // Looking a frame up counts as using it, which protects it from being dropped next.
    found->used = ++m_clock;
    return found->image;
}

DownloadThumbnail::FileStamp DownloadThumbnail::stampOf(const QUrl& url)
{
    // A remote URL or a missing file keeps -1 for both values. Such a failure therefore goes on
    // matching until the file appears or the entry is dropped.
    FileStamp stamp;
    if (!url.isLocalFile()) {
        return stamp;
    }
    const QFileInfo info(url.toLocalFile());
    if (info.exists()) {
        stamp.size = info.size();
        stamp.modified = info.lastModified().toMSecsSinceEpoch();
    }
    return stamp;
}

bool DownloadThumbnail::knownToFail(const QUrl& url) const
{
    const auto found = m_failures.constFind(url.toString());
    return found != m_failures.constEnd() && found->sameFile(stampOf(url));
}

void DownloadThumbnail::rememberFailure(const QUrl& url, FileStamp stamp)
{
    stamp.order = ++m_clock;
    m_failures.insert(url.toString(), stamp);
    while (m_failures.size() > failureLimit) {
        auto oldest = m_failures.begin();
        for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
            if (it->order < oldest->order) {
                oldest = it;
            }
        }
        m_failures.erase(oldest);
    }
}

void DownloadThumbnail::store(const QUrl& url, const QImage& image)
{
    m_entries.insert(url.toString(), Entry{image, ++m_clock});
    // The cost limit is reached first: 18 frames count 16,588,800 bytes of the 16,777,216 allowed,
    // and a 19th pushes out the least recently used.
    while (m_entries.size() > countLimit || totalCost() > totalCostLimit) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->used < oldest->used) {
                oldest = it;
            }
        }
        m_entries.erase(oldest);
    }
}

QCoro::Task<std::optional<QImage>> DownloadThumbnail::image(QUrl url, std::optional<double> duration,
                                                           CancellationToken token)
{
    // Read before the first suspension, so that a purge during any later wait is noticed.
    const QUuid requestGeneration = m_generation;
    ++m_requests;
    // A destructor does the counting down, so every way out of the coroutine is covered,
    // exceptions included.
    struct Count {
        int& requests;
        ~Count() { --requests; }
    } count{m_requests};
    if (auto hit = cached(url)) {
        co_return hit;
    }
    if (knownToFail(url)) {
        co_return std::nullopt;
    }
    // Nothing suspends between the end of this loop and the setting of `m_generating`, so on the
    // one GUI thread two waiting requests cannot both take the slot.
    while (m_generating) {
        { auto pause = QCoro::sleepFor(waitStep); co_await std::move(pause); }
        if (token.isCancelled()) {
            co_return std::nullopt;
        }
    }
    if (token.isCancelled()) {
        co_return std::nullopt;
    }
    // The request that held the slot may have been for this same file.
    if (auto hit = cached(url)) {
        co_return hit;
    }
    // Another request for the file may have failed while this one waited.
    if (knownToFail(url)) {
        co_return std::nullopt;
    }
    m_generating = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{m_generating};

    // Taken before the file is read, so that a file changed meanwhile is tried again.
    const FileStamp stamp = stampOf(url);
    const double time = frameTime(duration);
    std::optional<QImage> frame;
    bool noVideoTrack = false;
    if (m_generator) {
        auto made = m_generator(url, time, token);
        Decoded decoded = co_await std::move(made);
        frame = std::move(decoded.image);
        noVideoTrack = decoded.noVideoTrack;
    }
    if (!frame && !noVideoTrack) {
        if (token.isCancelled()) {
            co_return std::nullopt;
        }
        try {
            auto grabbed = m_fallback(url, time, token);
            frame = co_await std::move(grabbed);
        } catch (...) {
            frame.reset();
        }
    }
    // Comes before the failure is remembered: a cancelled or purged request says nothing about the
    // file and must not block later tries.
    if (token.isCancelled() || m_generation != requestGeneration) {
        co_return std::nullopt;
    }
    if (!frame || frame->isNull()) {
        rememberFailure(url, stamp);
        co_return std::nullopt;
    }
    store(url, *frame);
    co_return frame;
}

QCoro::Task<void> DownloadThumbnail::purge()
{
    m_generation = QUuid::createUuid();
    m_entries.clear();
    m_failures.clear();
    while (m_generating) {
        { auto pause = QCoro::sleepFor(waitStep); co_await std::move(pause); }
    }
    // Requests begun after the new generation was set may have stored results during the wait, so
    // both tables are emptied again.
    m_entries.clear();
    m_failures.clear();
}

} // namespace quorvel
