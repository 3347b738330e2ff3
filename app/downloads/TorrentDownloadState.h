#pragma once
// What views observe instead of the torrent coordinator, which is missing when its store could
// not be opened: every change the coordinator announces is passed on at once as `changed()`.
// GUI thread only.

#include "downloads/TorrentCoordinator.h"

#include <QObject>
#include <QPointer>

namespace quorvel {

class TorrentDownloadState : public QObject {
    Q_OBJECT

public:
    explicit TorrentDownloadState(TorrentCoordinator* coordinator = nullptr, QObject* parent = nullptr);

    // Null when the torrent side is unavailable.
    TorrentCoordinator* coordinator() const { return m_coordinator; }

signals:
    void changed();

private:
    QPointer<TorrentCoordinator> m_coordinator;
};

} // namespace quorvel
