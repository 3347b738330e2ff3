#pragma once
// The catalog through which the website downloads read and change library items.

#include <QList>

class QUuid;

namespace quorvel {

struct MediaLibraryItem;

class DownloadCatalog {
public:
    virtual ~DownloadCatalog() = default;

    virtual QList<MediaLibraryItem> items() = 0;
    virtual void save(const MediaLibraryItem& item) = 0;
    virtual void remove(const QUuid& id) = 0;
    // Removal that leaves no trace; conformers that keep tombstones replace it.
    virtual void removeForPrivacy(const QUuid& id) { remove(id); }
};

} // namespace quorvel
