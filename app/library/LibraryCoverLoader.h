#pragma once
// The covers and file sizes of the cards on screen. A card that comes on screen asks for its
// cover through the shared cover-frame cache; a card that leaves the screen has its request
// cancelled and its picture dropped, so memory stays bounded by the cache and the visible cards.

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
    // One size read per file.
    std::optional<qint64> fileSize(const QUrl& url);

    // A full repaint names every card on screen: the others are cancelled and forgotten.
    void beginPass();
    void endPass();

    int pendingCount() const { return int(m_pending.size()); }
    int heldCount() const { return int(m_images.size()); }

signals:
    void coverReady(const QUrl& url);

private:
    void request(const QUrl& url, std::optional<double> duration);

    DownloadThumbnail& m_cache;
    QHash<QString, QImage> m_images;
    QHash<QString, std::optional<qint64>> m_sizes;
    QHash<QString, CancellationToken> m_pending;
    QSet<QString> m_failed;
    QSet<QString> m_seen;
    bool m_inPass = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quorvel
