#include "app/library/LibraryCoverLoader.h"

#include "app/library/DownloadThumbnail.h"

#include <QFileInfo>

#include <qcoro/qcorotask.h>

namespace quorvel {

namespace {

QCoro::Task<void> load(DownloadThumbnail& cache, QUrl url, std::optional<double> duration, CancellationToken token,
                       std::shared_ptr<bool> alive, std::function<void(std::optional<QImage>)> done)
{
    auto task = cache.image(url, duration, token);
    std::optional<QImage> image = co_await std::move(task);
    if (*alive && !token.isCancelled()) {
        done(std::move(image));
    }
}

} // namespace

LibraryCoverLoader::LibraryCoverLoader(DownloadThumbnail& cache, QObject* parent) : QObject(parent), m_cache(cache) {}

LibraryCoverLoader::~LibraryCoverLoader()
{
    *m_alive = false;
    for (const CancellationToken& token : std::as_const(m_pending)) {
        token.cancel();
    }
}

std::optional<QImage> LibraryCoverLoader::cover(const QUrl& url, std::optional<double> duration)
{
    const QString key = url.toString();
    if (m_inPass) {
        m_seen.insert(key);
    }
    const auto held = m_images.constFind(key);
    if (held != m_images.constEnd()) {
        return *held;
    }
    if (auto cached = m_cache.cached(url)) {
        m_images.insert(key, *cached);
        return cached;
    }
    if (!m_pending.contains(key) && !m_failed.contains(key)) {
        request(url, duration);
    }
    return std::nullopt;
}

std::optional<qint64> LibraryCoverLoader::fileSize(const QUrl& url)
{
    const QString key = url.toString();
    const auto found = m_sizes.constFind(key);
    if (found != m_sizes.constEnd()) {
        return *found;
    }
    const QFileInfo info(url.toLocalFile());
    const std::optional<qint64> size = info.exists() ? std::optional<qint64>(info.size()) : std::nullopt;
    m_sizes.insert(key, size);
    return size;
}

void LibraryCoverLoader::request(const QUrl& url, std::optional<double> duration)
{
    const QString key = url.toString();
    CancellationToken token;
    m_pending.insert(key, token);
    QPointer<LibraryCoverLoader> self(this);
    load(m_cache, url, duration, token, m_alive, [self, key, url](std::optional<QImage> image) {
        if (!self) {
            return;
        }
        self->m_pending.remove(key);
        if (image) {
            self->m_images.insert(key, *image);
        } else {
            // Not retried while it stays on screen; a later pass asks again.
            self->m_failed.insert(key);
        }
        emit self->coverReady(url);
    });
}

void LibraryCoverLoader::beginPass()
{
    m_inPass = true;
    m_seen.clear();
}

void LibraryCoverLoader::endPass()
{
    m_inPass = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!m_seen.contains(it.key())) {
            it.value().cancel();
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_images.begin(); it != m_images.end();) {
        it = m_seen.contains(it.key()) ? std::next(it) : m_images.erase(it);
    }
    for (auto it = m_failed.begin(); it != m_failed.end();) {
        it = m_seen.contains(*it) ? std::next(it) : m_failed.erase(it);
    }
    for (auto it = m_sizes.begin(); it != m_sizes.end();) {
        it = m_seen.contains(it.key()) ? std::next(it) : m_sizes.erase(it);
    }
}

} // namespace quorvel
