/*
 * Supplies covers, prepared pictures and file sizes to cards during painting, without waiting for
 * a decode or a drawing. A cover moves from the pending requests, through the waiting map while
 * its picture is drawn, to the held images that cover() returns; with no shape set it skips the
 * waiting step. Each finished request or drawing that reaches the loader ends in coverReady, the
 * cue to ask again. beginPass() and endPass() must bracket a full repaint, because endPass() drops
 * whatever cover() was not asked for in between.
 */
#include "app/library/LibraryCoverLoader.h"

#include "app/library/DownloadThumbnail.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace quorvel {

namespace {

QCoro::Task<void> load(DownloadThumbnail& cache, QUrl url, std::optional<double> duration, CancellationToken token,
                       std::shared_ptr<bool> alive, std::function<void(std::optional<QImage>)> done)
{
    auto task = cache.image(url, duration, token);
    std::optional<QImage> image = co_await std::move(task);
    // Both checks come after the wait: the loader may be gone, or the request cancelled. A
    // cancelled load stays silent, so it cannot remove the pending entry of a newer request for
    // the same key.
    if (*alive && !token.isCancelled()) {
        done(std::move(image));
    }
}

// A drawing cannot be cancelled, so it runs to its end and only the result is discarded if the
// loader has gone.
QCoro::Task<void> draw(QImage cover, QRectF thumbnail, bool isList, qreal ratio, std::shared_ptr<bool> alive,
                       std::function<void(DownloadVideoCard::CoverPicture)> done)
{
    // On a pool thread the raster engine does all of its work on that thread.
    QFuture<DownloadVideoCard::CoverPicture> drawing = QtConcurrent::run([cover, thumbnail, isList, ratio] {
        return DownloadVideoCard::coverPicture(cover, thumbnail, isList, ratio);
    });
    DownloadVideoCard::CoverPicture picture = co_await drawing;
    if (*alive) {
        done(std::move(picture));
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
    // Only this call marks a key as seen; picture() and fileSize() do not keep an entry alive
    // through endPass().
    if (m_inPass) {
        m_seen.insert(key);
    }
    const auto held = m_images.constFind(key);
    if (held != m_images.constEnd()) {
        return *held;
    }
    if (m_waiting.contains(key)) {
        return std::nullopt;
    }
    if (auto cached = m_cache.cached(url)) {
        // Shown at once, drawn the slow way until its picture is made.
        m_images.insert(key, *cached);
        const auto picture = m_pictures.constFind(key);
        // A picture counts only for the exact image it was drawn from, told by its cache key; a
        // card that returns with the same image starts no new drawing.
        if (picture == m_pictures.constEnd() || picture->picture.cover != cached->cacheKey()) {
            makePicture(key, url, *cached);
        }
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
    // A missing file is stored as an empty optional, so it too is looked up once until endPass()
    // drops the entry.
    const std::optional<qint64> size = info.exists() ? std::optional<qint64>(info.size()) : std::nullopt;
    m_sizes.insert(key, size);
    return size;
}

void LibraryCoverLoader::request(const QUrl& url, std::optional<double> duration)
{
    const QString key = url.toString();
    CancellationToken token;
    // Entered before the load starts, so that a load finishing at once still finds its entry to
    // remove.
    m_pending.insert(key, token);
    QPointer<LibraryCoverLoader> self(this);
    load(m_cache, url, duration, token, m_alive, [self, key, url](std::optional<QImage> image) {
        if (!self) {
            return;
        }
        self->m_pending.remove(key);
        if (image && self->m_shape) {
            self->m_waiting.insert(key, *image);
            self->makePicture(key, url, *image);
            return;
        }
        if (image) {
            self->m_images.insert(key, *image);
        } else {
            // Not retried while it stays on screen; a later pass asks again.
            self->m_failed.insert(key);
        }
        // Sent after a failure as well.
        emit self->coverReady(url);
    });
}

std::optional<DownloadVideoCard::CoverPicture> LibraryCoverLoader::picture(const QUrl& url)
{
    const auto found = m_pictures.find(url.toString());
    if (found == m_pictures.end()) {
        return std::nullopt;
    }
    // The clock rises with each use, so the smallest stamp marks the picture unused for longest.
    found->used = ++m_clock;
    return found->picture;
}

void LibraryCoverLoader::setPictureShape(const QRectF& thumbnail, bool isList, qreal ratio)
{
    const Shape shape{thumbnail, isList, ratio};
    // Repeating the same shape must keep the pictures; before the first call the shape is empty
    // and equals none.
    if (m_shape == shape) {
        return;
    }
    m_shape = shape;
    m_pictures.clear();
}

void LibraryCoverLoader::makePicture(const QString& key, const QUrl& url, const QImage& cover)
{
    if (!m_shape || m_making.contains(key)) {
        return;
    }
    m_making.insert(key);
    // A copy, since the shape may change during the drawing; pictureMade() compares the two.
    const Shape shape = *m_shape;
    QPointer<LibraryCoverLoader> self(this);
    draw(cover, shape.thumbnail, shape.isList, shape.ratio, m_alive,
         [self, key, url, cover, shape](DownloadVideoCard::CoverPicture picture) {
             if (self) {
                 self->pictureMade(key, url, cover, shape, std::move(picture));
             }
         });
}

void LibraryCoverLoader::pictureMade(const QString& key, const QUrl& url, const QImage& cover, const Shape& shape,
                                     DownloadVideoCard::CoverPicture picture)
{
    // Must come before the makePicture() call below, which returns at once for a key still being
    // made.
    m_making.remove(key);
    if (m_shape == shape) {
        m_pictures.insert(key, HeldPicture{std::move(picture), ++m_clock});
        // With 48 held, a new picture makes 49 and the one with the lowest stamp goes; the new one
        // has the highest stamp and stays.
        while (m_pictures.size() > pictureLimit) {
            auto oldest = m_pictures.begin();
            for (auto it = m_pictures.begin(); it != m_pictures.end(); ++it) {
                if (it->used < oldest->used) {
                    oldest = it;
                }
            }
            m_pictures.erase(oldest);
        }
    }
    // If endPass() dropped the waiting cover meanwhile, the image is not held again, but its
    // picture stays for the card's return.
    const auto waiting = m_waiting.constFind(key);
    if (waiting != m_waiting.constEnd()) {
        m_images.insert(key, *waiting);
        m_waiting.erase(waiting);
    }
    if (m_shape != shape && m_images.contains(key)) {
        // The shape changed meanwhile: the cover shows the slow way until this one is made.
        makePicture(key, url, cover);
    }
    emit coverReady(url);
}

void LibraryCoverLoader::beginPass()
{
    m_inPass = true;
    m_seen.clear();
}

void LibraryCoverLoader::endPass()
{
    m_inPass = false;
    // Pictures are left out of this clean-up; their own limit bounds them.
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
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        it = m_seen.contains(it.key()) ? std::next(it) : m_waiting.erase(it);
    }
    for (auto it = m_failed.begin(); it != m_failed.end();) {
        it = m_seen.contains(*it) ? std::next(it) : m_failed.erase(it);
    }
    for (auto it = m_sizes.begin(); it != m_sizes.end();) {
        it = m_seen.contains(it.key()) ? std::next(it) : m_sizes.erase(it);
    }
}

} // namespace quorvel
