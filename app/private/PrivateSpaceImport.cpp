// Files imported straight into the vault, and files that wait for the next unlock.

#include "app/private/PrivateSpace.h"

#include "app/kit/UnrecordedFileDialog.h"
#include "app/private/PrivateMoves.h"
#include "platform/Bookmark.h"
#include "platform/Strings.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace quorvel {

namespace {

// Brings files into the vault by routes that meet in startImport. While the space is unlocked,
// files go there directly; otherwise they wait in m_pendingFileImports, with the access grants
// obtained for them, until importPendingFiles passes both on. Once started, importWork has charge
// of the grants and gives them back whether it succeeds or fails. This limit caps the waiting
// list.
constexpr qsizetype waitingLimit = 500;

QCoro::Task<void> importWork(PrivateSpace& space, QList<QUrl> urls, QList<QUrl> grants, std::optional<QUuid> group,
                             QUuid generation, VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(&space);
    QStringList files;
    for (const QUrl& url : urls)
        files << url.toLocalFile();
    try {
        auto importing = PrivateMoves::importIntoVault(privateMoveContext(space, generation), files, group, cancellation);
        co_await std::move(importing);
        // The space may have gone or been locked during the await, so this test comes before the
        // plain reference is used again.
        PrivateSpace::check(self, generation, cancellation);
        auto refreshing = space.refresh(generation, cancellation);
        co_await std::move(refreshing);
        PrivateSpace::check(self, generation, cancellation);
        space.setNotice(PrivateSpace::message(QStringLiteral("private_original_preserved")));
    } catch (...) {
        PrivateSpace::stopAccessingGrants(grants);
        throw;
    }
    PrivateSpace::stopAccessingGrants(grants);
}

} // namespace

bool PrivateSpace::acceptIncomingFiles(const QList<QUrl>& urls)
{
    if (m_busy || urls.isEmpty())
        return false;
    if (m_unlocked) {
        startImport(urls, {});
        return true;
    }
    // A new batch replaces the waiting one, whose grants must be given back before the lists are
    // overwritten.
    releaseFileGrants();
    // Of 620 files the first 500 wait and the rest are dropped; of 3 files all 3 are kept.
    m_pendingFileImports = urls.mid(0, std::min(urls.size(), waitingLimit));
    QList<QUrl> grants;
    for (const QUrl& url : m_pendingFileImports) {
        // Only a start that succeeded is recorded, so that a later stop matches a start. The file
        // stays in the waiting list either way.
        if (SecurityScope::startAccessing(url.toLocalFile()))
            grants << url;
    }
    m_pendingFileGrants = grants;
    setWaitingForImport(true);
    return true;
}

void PrivateSpace::presentImportPanel()
{
    if (!m_unlocked || m_busy)
        return;
    // On the window that asked, so it stays above it; the window may close while it runs.
    // Its folders are the user's private business: no panel of the library may open there.
    QPointer<QFileDialog> panel = new UnrecordedFileDialog(QApplication::activeWindow());
    panel->setWindowTitle(localized(QStringLiteral("private_import")));
    panel->setFileMode(QFileDialog::ExistingFiles);
    QStringList patterns;
    QStringList extensions = PrivateMoves::privateVideoExtensions().values();
    extensions.sort();
    // Both cases are listed, so mp4 gives one pattern for mp4 and one for MP4. The sort above
    // keeps the filter text in a stable order.
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    panel->setNameFilter(QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
    addMessage(*panel, localized(QStringLiteral("private_import_hint")));
    const std::optional<int> answer = runFilePanel(panel);
    if (!answer)
        return;
    const QList<QUrl> chosen = panel->selectedUrls();
    delete panel;
    // Tested again, because the space may have locked while the panel was open.
    if (*answer == QDialog::Accepted && m_unlocked)
        startImport(chosen, {});
}

void PrivateSpace::startImport(const QList<QUrl>& urls, const QList<QUrl>& grants)
{
    // The runner would ignore the request during the start-up check or a lock; the grants
    // must still be given back then.
    if (!m_unlocked || m_busy || m_operation || m_locking) {
        stopAccessingGrants(grants);
        return;
    }
    // Read now, so that a later change of selection does not send the files to another group.
    const std::optional<QUuid> group = m_selectedGroup;
    perform([urls, grants, group](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return importWork(space, urls, grants, group, generation, cancellation);
    });
}

void PrivateSpace::importPendingFiles()
{
    if (!m_unlocked || m_busy || m_pendingFileImports.isEmpty())
        return;
    const QList<QUrl> files = m_pendingFileImports;
    const QList<QUrl> grants = m_pendingFileGrants;
    // Cleared without stopping the grants: the copies above carry them into startImport, which
    // must now see to their release. Calling releaseFileGrants here would end the access before
    // the files are read.
    m_pendingFileImports.clear();
    m_pendingFileGrants.clear();
    setWaitingForImport(false);
    startImport(files, grants);
}

void PrivateSpace::releaseFileGrants()
{
    const QList<QUrl> grants = m_pendingFileGrants;
    m_pendingFileGrants.clear();
    m_pendingFileImports.clear();
    setWaitingForImport(false);
    stopAccessingGrants(grants);
}

void PrivateSpace::stopAccessingGrants(const QList<QUrl>& grants)
{
    for (const QUrl& url : grants) {
        SecurityScope::stopAccessing(url.toLocalFile());
    }
}

} // namespace quorvel
