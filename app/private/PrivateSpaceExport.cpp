// Deleting vault items for good, and exporting one as a plain file after a warning.

#include "app/private/PrivateSpace.h"

#include "app/kit/UnrecordedFileDialog.h"
#include "app/private/PrivateMoves.h"
#include "platform/Bookmark.h"
#include "platform/Strings.h"
#include "vault/VaultStore.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace quorvel {

namespace {

// Removes the items, then refreshes so that the published list matches the store again. A lock
// during the removal makes the check throw, which skips the refresh but does not bring the removed
// items back.
QCoro::Task<void> deleteWork(PrivateSpace& space, QSet<QUuid> ids, QUuid generation, VaultCancellation cancellation)
{
    // Taken before the first suspension: the space may be destroyed while the store works, and the
    // reference alone could not show that.
    QPointer<PrivateSpace> self(&space);
    auto removing = space.store().remove(ids);
    co_await removing;
    PrivateSpace::check(self, generation, cancellation);
    auto refreshing = space.refresh(generation, cancellation);
    co_await std::move(refreshing);
}

// Takes over the file access begun in exportPrivateItem and ends it on both the success and the
// failure path.
QCoro::Task<void> exportWork(PrivateSpace& space, bool accessStarted, QString destination, VaultItem item,
                             QUuid generation, VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(&space);
    try {
        auto exporting = PrivateMoves::exportVerifiedCopy(privateMoveContext(space, generation), item.id, destination,
                                                          cancellation);
        co_await std::move(exporting);
        // Must come before the notice, which touches the space and would otherwise appear after a
        // lock.
        PrivateSpace::check(self, generation, cancellation);
        space.setNotice(PrivateSpace::message(QStringLiteral("private_exported")));
    } catch (...) {
        if (accessStarted)
            SecurityScope::stopAccessing(destination);
        // Rethrown so that the runner still learns of the failure or cancellation.
        throw;
    }
    if (accessStarted)
        SecurityScope::stopAccessing(destination);
}

} // namespace

void PrivateSpace::deletePrivateItems(const QSet<QUuid>& ids)
{
    // An existing private player blocks the deletion of any item, not just the one it plays.
    if (!m_unlocked || m_busy || m_player) {
        setError(message(QStringLiteral("private_item_busy")));
        return;
    }
    // deleteWork takes the ids by value, so its coroutine keeps its own copy once this lambda has
    // returned.
    perform([ids](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return deleteWork(space, ids, generation, cancellation);
    });
}

void PrivateSpace::exportPrivateItem(const VaultItem& item)
{
    if (!m_unlocked || m_busy)
        return;
    // On the window that asked, so it stays above it; the window may close while it runs.
    // Where private videos go is kept from every later panel.
    QPointer<QFileDialog> panel = new UnrecordedFileDialog(QApplication::activeWindow());
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setWindowTitle(localized(QStringLiteral("download_export")));
    panel->selectFile(PrivateMoves::suggestedExportName(item));
    addMessage(*panel, localized(QStringLiteral("private_export_warning")));
    const std::optional<int> answer = runFilePanel(panel);
    // No answer means the panel is gone, so it must not be touched below.
    if (!answer)
        return;
    const QStringList chosen = panel->selectedFiles();
    delete panel;
    // Tested again because a lock can arrive while the panel is open.
    if (*answer != QDialog::Accepted || chosen.isEmpty() || !m_unlocked)
        return;
    const QString destination = chosen.first();
    // Remembered because only a start that succeeded is paired with a stop in exportWork.
    const bool accessStarted = SecurityScope::startAccessing(destination);
    const VaultItem exported = item;
    perform([accessStarted, destination, exported](PrivateSpace& space, QUuid generation,
                                                    VaultCancellation cancellation) {
        return exportWork(space, accessStarted, destination, exported, generation, cancellation);
    });
}

void PrivateSpace::removeTemporaryItem(const QString& path)
{
    PrivateMoves::removeTemporaryItem(path);
}

} // namespace quorvel
