#include "app/library/DownloadThumbnail.h"

#include "app/library/LibraryThumbnailFallback.h"
#include "engine/AssetImageGenerator.h"

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace quorvel {

DownloadThumbnail& DownloadThumbnail::shared()
{
    static DownloadThumbnail instance;
    return instance;
}

DownloadThumbnail::DownloadThumbnail()
    : m_generator([](QUrl url, double time, CancellationToken token) {
          return AssetImageGenerator::image(std::move(url), time, std::move(token));
      })
    , m_fallback([](QUrl url, double time, CancellationToken token) {
          return coverFrameImage(std::move(url), time, std::move(token));
      })
{
}

double DownloadThumbnail::frameTime(std::optional<double> duration)
{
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
    found->used = ++m_clock;
    return found->image;
}

void DownloadThumbnail::store(const QUrl& url, const QImage& image)
{
    m_entries.insert(url.toString(), Entry{image, ++m_clock});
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
    const QUuid requestGeneration = m_generation;
    ++m_requests;
    struct Count {
        int& requests;
        ~Count() { --requests; }
    } count{m_requests};
    if (auto hit = cached(url)) {
        co_return hit;
    }
    while (m_generating) {
        { auto pause = QCoro::sleepFor(waitStep); co_await std::move(pause); }
        if (token.isCancelled()) {
            co_return std::nullopt;
        }
    }
    if (token.isCancelled()) {
        co_return std::nullopt;
    }
    if (auto hit = cached(url)) {
        co_return hit;
    }
    m_generating = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{m_generating};

    const double time = frameTime(duration);
    std::optional<QImage> frame;
    if (m_generator) {
        auto made = m_generator(url, time, token);
        frame = co_await std::move(made);
    }
    if (!frame) {
        if (token.isCancelled()) {
            co_return std::nullopt;
        }
        try {
            auto grabbed = m_fallback(url, time, token);
            frame = co_await std::move(grabbed);
        } catch (...) {
            co_return std::nullopt;
        }
    }
    if (token.isCancelled() || m_generation != requestGeneration) {
        co_return std::nullopt;
    }
    if (frame && !frame->isNull()) {
        store(url, *frame);
    }
    co_return frame;
}

QCoro::Task<void> DownloadThumbnail::purge()
{
    m_generation = QUuid::createUuid();
    m_entries.clear();
    while (m_generating) {
        { auto pause = QCoro::sleepFor(waitStep); co_await std::move(pause); }
    }
    m_entries.clear();
}

} // namespace quorvel
