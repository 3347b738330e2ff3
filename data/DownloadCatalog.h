#pragma once
// The catalog through which the website downloads read and change library items.

#include "data/MediaLibraryItem.h"

#include <QFuture>
#include <QList>

#include <exception>

class QUuid;

namespace quorvel {

class DownloadCatalog {
public:
    virtual ~DownloadCatalog() = default;

    virtual QList<MediaLibraryItem> items() = 0;
    virtual void save(const MediaLibraryItem& item) = 0;
    // Several items at once; conformers that can store them in one write replace it.
    virtual void saveAll(const QList<MediaLibraryItem>& items)
    {
        for (const MediaLibraryItem& item : items) {
            save(item);
        }
    }
    // The same, shown at once and written without holding up the caller's thread where the
    // conformer has a writer of its own; the future finishes once the items are stored, or with
    // the failure. Conformers without one store them here.
    virtual QFuture<void> saveAllLater(const QList<MediaLibraryItem>& items)
    {
        try {
            saveAll(items);
            return QtFuture::makeReadyFuture();
        } catch (...) {
            return QtFuture::makeExceptionalFuture(std::current_exception());
        }
    }
    virtual void remove(const QUuid& id) = 0;
    // Removal that leaves no trace; conformers that keep tombstones replace it.
    virtual void removeForPrivacy(const QUuid& id) { remove(id); }
};

} // namespace quorvel
