#include "app/downloads/TorrentDownloadState.h"

#include "downloads/TorrentCoordinator.h"

namespace quorvel {

TorrentDownloadState::TorrentDownloadState(TorrentCoordinator* coordinator, QObject* parent)
    : QObject(parent), m_coordinator(coordinator)
{
    if (!coordinator) {
        return;
    }
    // Direct connections: the views hear of the change in the same turn as the coordinator's.
    for (auto signal : {&TorrentCoordinator::jobsChanged, &TorrentCoordinator::progressChanged,
                        &TorrentCoordinator::previewsChanged, &TorrentCoordinator::errorCodeChanged}) {
        connect(coordinator, signal, this, &TorrentDownloadState::changed, Qt::DirectConnection);
    }
}

} // namespace quorvel
