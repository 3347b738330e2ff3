/*
 * Forwards the shell's downloads requests to a download window controller that it owns. Quit,
 * shutdown and window calls pass straight through, while preview calls first check that a preview
 * exists. The private library gets closures instead of a reference, and these watch the controller
 * and choose their own answer once it is gone.
 */
#include "app/shell/DownloadsAdapter.h"

#include "app/downloads/DownloadPreviewController.h"
#include "app/downloads/DownloadWindowController.h"
#include "data/LibraryFailure.h"

#include <QPointer>

namespace quorvel {

DownloadsAdapter::DownloadsAdapter(PlayerModel& ordinary, LibraryWindowController& libraryWindow,
                                   DownloadWindowState& state)
    : m_controller(std::make_unique<DownloadWindowController>(&ordinary, libraryWindow, state))
{
}

// Defined here, where DownloadWindowController is a complete type, as the unique_ptr needs for
// deleting it.
DownloadsAdapter::~DownloadsAdapter() = default;

bool DownloadsAdapter::providesDownloader() const { return m_controller->manager() != nullptr; }

void DownloadsAdapter::showDownloader() { m_controller->showDownloader(); }

void DownloadsAdapter::showDownloader(const QString& address) { m_controller->showDownloader(address); }

bool DownloadsAdapter::confirmQuit() { return m_controller->confirmQuit(); }

QCoro::Task<void> DownloadsAdapter::shutdown() { return m_controller->shutdown(); }

void DownloadsAdapter::stopPreview()
{
    if (DownloadPreviewController* preview = m_controller->preview()) {
        preview->stop();
    }
}

PlayerModel* DownloadsAdapter::keyWindowPlayer() const
{
    DownloadPreviewController* preview = m_controller->preview();
    // Despite its name, isKeyWindow yields a player pointer, which is passed on as it is.
    return preview ? preview->isKeyWindow() : nullptr;
}

PrivateLibraryHooks DownloadsAdapter::privateLibraryHooks()
{
    // Each closure holds the downloads controller weakly.
    QPointer<DownloadWindowController> controller(m_controller.get());
    PrivateLibraryHooks hooks;
    // Without the controller the answer is false, so no move is permitted.
    hooks.canMove = [controller](const QSet<QUuid>& ids) { return controller && controller->canMoveToPrivate(ids); };
    hooks.removePublicItem = [controller](const MediaLibraryItem& item) {
        // Throwing keeps the caller from taking a skipped removal for a completed one; adoption
        // below does the same.
        if (!controller) {
            throw LibraryFailure(QStringLiteral("private_item_busy"));
        }
        controller->removeForPrivacy(item);
    };
    hooks.adoptPublicItem = [controller](const MediaLibraryItem& item) {
        if (!controller) {
            throw LibraryFailure(QStringLiteral("download_storage_error"));
        }
        controller->adoptRestoredPrivateItem(item);
    };
    hooks.willEnter = [controller] {
        if (controller) {
            controller->leaveDownloadsHook();
        }
    };
    return hooks;
}

} // namespace quorvel
