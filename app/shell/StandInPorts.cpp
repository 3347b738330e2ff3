#include "app/shell/StandInPorts.h"

#include "app/player/PlayerModel.h"
#include "data/LibraryFailure.h"
#include "data/MediaLibraryService.h"
#include "platform/Strings.h"

#include <QAction>
#include <QMenu>

namespace quorvel {

StandInLibraryWindow::StandInLibraryWindow(PlayerModel& ordinary, std::unique_ptr<MediaLibraryService> service,
                                           std::function<void(const QUrl&, const MediaLibraryItem&)> play,
                                           std::function<void()> showPlayer)
    : m_ordinary(ordinary)
    , m_service(std::move(service))
    , m_play(std::move(play))
    , m_showPlayer(std::move(showPlayer))
{
    QPointer<MediaLibraryService> weak(m_service.get());
    m_ordinary.didCheckpoint = [weak](const MediaRecord& record) {
        if (!weak) {
            return;
        }
        try {
            weak->recordPlaybackProgress(record);
        } catch (...) {
            weak->setErrorCode(QStringLiteral("download_storage_error"));
        }
    };
}

StandInLibraryWindow::~StandInLibraryWindow()
{
    m_ordinary.didCheckpoint = nullptr;
}

void StandInLibraryWindow::showLibrary(bool)
{
    // No library window here: the player window is home.
    if (m_showPlayer) {
        m_showPlayer();
    }
}

std::optional<MediaLibraryItem> StandInLibraryWindow::itemForRecord(const MediaRecord& record) const
{
    if (!m_service || record.networkAddress) {
        return std::nullopt;
    }
    const QList<MediaLibraryItem>& items = m_service->entries();
    for (const MediaLibraryItem& item : items) {
        if (item.id.toString(QUuid::WithoutBraces).toUpper() == record.id) {
            return item;
        }
    }
    for (const MediaLibraryItem& item : items) {
        if (item.historyID && *item.historyID == record.id) {
            return item;
        }
    }
    if (QUrl(record.id).isLocalFile()) {
        for (const MediaLibraryItem& item : items) {
            try {
                if (MediaLibraryService::fileAddress(m_service->fileURL(item).toLocalFile()) == record.id) {
                    return item;
                }
            } catch (...) {
            }
        }
    }
    return std::nullopt;
}

void StandInLibraryWindow::playHistoryRecord(const MediaRecord& record)
{
    if (const auto item = itemForRecord(record)) {
        try {
            const QUrl file = m_service->fileURL(*item);
            if (m_play) {
                m_play(file, *item);
            }
            return;
        } catch (const LibraryFailure& failure) {
            m_ordinary.setErrorKey(failure.code());
            return;
        } catch (...) {
            m_ordinary.setErrorKey(QStringLiteral("download_file_missing"));
            return;
        }
    }
    if (m_showPlayer) {
        m_showPlayer();
    }
    if (ContinuousPlayback* library = m_ordinary.library()) {
        library->open({record}, false);
    }
}

void StandInLibraryWindow::enqueueHistoryRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement placement)
{
    ContinuousPlayback* library = m_ordinary.library();
    bool enqueued = false;
    if (library) {
        std::optional<MediaRecord> queued;
        if (const auto item = itemForRecord(record)) {
            try {
                queued = m_ordinary.makeManagedRecord(m_service->fileURL(*item), *item);
            } catch (...) {
                m_ordinary.setErrorKey(QStringLiteral("file_access_error"));
            }
        } else {
            queued = record;
        }
        enqueued = queued && library->enqueue({*queued}, placement);
    }
    if (enqueued) {
        m_ordinary.setShowingPlaybackHistory(false);
        m_ordinary.setShowsLibrary(true);
    }
    if (m_showPlayer) {
        m_showPlayer();
    }
}

void StandInLibraryWindow::prepareSubtitles(const MediaRecord& record)
{
    std::optional<MediaLibraryItem> item = itemForRecord(record);
    std::optional<QUrl> file;
    if (item) {
        try {
            file = m_service->fileURL(*item);
        } catch (...) {
        }
    }
    if (!file) {
        item.reset();
    }
    m_ordinary.setManagedSubtitles(item, file);
}

void StandInLibraryWindow::installLibraryMenuItems(QMenu* menu)
{
    menu->addSeparator();
    QAction* library = menu->addAction(localized(QStringLiteral("download_library")));
    library->setObjectName(QStringLiteral("showLibraryWindow"));
    library->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    QObject::connect(library, &QAction::triggered, menu, [this] { showLibrary(false); });
    QAction* import = menu->addAction(localized(QStringLiteral("library_import")));
    import->setObjectName(QStringLiteral("importVideos"));
    import->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    // Importing belongs to the library window; without it there is nothing to import into.
    import->setEnabled(false);
}

QCoro::Task<void> StandInLibraryWindow::cancelOperations()
{
    co_return;
}

StandInDownloads::StandInDownloads(MediaLibraryService* service)
{
    if (service && !service->isReady()) {
        try {
            service->withLegacyRecovery([] {});
        } catch (const LibraryFailure& failure) {
            service->setErrorCode(failure.code());
        } catch (...) {
            service->setErrorCode(QStringLiteral("download_storage_error"));
        }
    }
}

QCoro::Task<void> StandInDownloads::shutdown()
{
    co_return;
}

QCoro::Task<void> StandInPrivateSpace::awaitLocking()
{
    co_return;
}

} // namespace quorvel
