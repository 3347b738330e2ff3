/*
 * Runs the library service's recovery at construction, keeping a thrown failure as the service's
 * error code, and hands out hooks that act directly on that service for as long as it exists.
 */
#include "app/shell/StandInPorts.h"

#include "data/LibraryFailure.h"
#include "data/MediaLibraryService.h"

namespace quorvel {

StandInDownloads::StandInDownloads(MediaLibraryService* service)
    : m_service(service)
{
    // Failures end here: a LibraryFailure keeps its own code, and anything else becomes
    // download_storage_error.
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

PrivateLibraryHooks StandInDownloads::privateLibraryHooks()
{
    PrivateLibraryHooks hooks;
    QPointer<MediaLibraryService> service = m_service;
    // The closures copy the QPointer and not `this`, so they may outlive this object and still
    // notice that the service is gone.
    hooks.canMove = [service](const QSet<QUuid>&) { return !service.isNull(); };
    hooks.removePublicItem = [service](const MediaLibraryItem& item) {
        if (!service) {
            throw LibraryFailure(QStringLiteral("private_item_busy"));
        }
        service->removeManagedFileForPrivacy(item);
    };
    hooks.adoptPublicItem = [service](const MediaLibraryItem& item) {
        if (!service) {
            throw LibraryFailure(QStringLiteral("download_storage_error"));
        }
        service->adoptRestoredPrivateItem(item);
    };
    return hooks;
}

QCoro::Task<void> StandInPrivateSpace::awaitLocking()
{
    co_return;
}

} // namespace quorvel
