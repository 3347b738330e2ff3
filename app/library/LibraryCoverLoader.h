#pragma once
// The covers and file sizes of the cards on screen. A card that comes on screen asks for its
// cover through the shared cover-frame cache; a card that leaves the screen has its request
// cancelled and its picture dropped, so memory stays bounded by the cache and the visible cards.
// Once the cards' thumbnail shape is known, each cover is also drawn for it (scaled, cropped and
// rounded) on the thread pool before its card shows it, so cards come on screen by copying; the
// last 48 such pictures are kept for cards that come back.

#include "app/library/DownloadVideoCard.h"
#include "platform/Cancellation.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class DownloadThumbnail;

class LibraryCoverLoader : public QObject {
    Q_OBJECT
public:
    explicit LibraryCoverLoader(DownloadThumbnail& cache, QObject* parent = nullptr);
    ~LibraryCoverLoader() override;

    // The card for `url` is on screen: answers its cover if one is known, asking for it otherwise.
    std::optional<QImage> cover(const QUrl& url, std::optional<double> duration);
    // The cover picture made for the current shape, once made.
    std::optional<DownloadVideoCard::CoverPicture> picture(const QUrl& url);
    // The thumbnail of a card at the origin, and the device's pixel ratio; pictures of another
    // shape are dropped.
    void setPictureShape(const QRectF& thumbnail, bool isList, qreal ratio);
    // One size read per file.
    std::optional<qint64> fileSize(const QUrl& url);

    // A full repaint names every card on screen: the others are cancelled and forgotten.
    void beginPass();
    void endPass();

    int pendingCount() const { return int(m_pending.size()); }
    int heldCount() const { return int(m_images.size()); }
    int pictureCount() const { return int(m_pictures.size()); }
    static constexpr int pictureLimit = 48;

signals:
    void coverReady(const QUrl& url);

private:
    struct Shape {
        QRectF thumbnail;
        bool isList = false;
        qreal ratio = 1;
        bool operator==(const Shape&) const = default;
    };
    struct HeldPicture {
        DownloadVideoCard::CoverPicture picture;
        quint64 used = 0;
    };
    void request(const QUrl& url, std::optional<double> duration);
    // Makes the picture of `cover` on the thread pool; a cover held back until then is shown after.
    void makePicture(const QString& key, const QUrl& url, const QImage& cover);
    void pictureMade(const QString& key, const QUrl& url, const QImage& cover, const Shape& shape,
                     DownloadVideoCard::CoverPicture picture);

    DownloadThumbnail& m_cache;
    QHash<QString, QImage> m_images;
    // Covers that arrived and wait for their picture before they are shown.
    QHash<QString, QImage> m_waiting;
    QSet<QString> m_making;
    QHash<QString, HeldPicture> m_pictures;
    std::optional<Shape> m_shape;
    quint64 m_clock = 0;
    QHash<QString, std::optional<qint64>> m_sizes;
    QHash<QString, CancellationToken> m_pending;
    QSet<QString> m_failed;
    QSet<QString> m_seen;
    bool m_inPass = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quorvel
