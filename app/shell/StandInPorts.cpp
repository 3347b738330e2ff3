#include "app/shell/StandInPorts.h"

#include "data/LibraryFailure.h"
#include "data/MediaLibraryService.h"

namespace quorvel {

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
