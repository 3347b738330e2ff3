#pragma once
// The catalog through which the website downloads read and change library items.

#include "data/MediaLibraryItem.h"

#include <QList>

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
    virtual void remove(const QUuid& id) = 0;
    // Removal that leaves no trace; conformers that keep tombstones replace it.
    virtual void removeForPrivacy(const QUuid& id) { remove(id); }
};

} // namespace quorvel
