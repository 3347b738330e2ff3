// Files imported straight into the vault, and files that wait for the next unlock.

#include "app/private/MacPrivateSpace.h"

#include "platform/Bookmark.h"

namespace quorvel {

void MacPrivateSpace::importPendingFiles() {}

void MacPrivateSpace::releaseFileGrants()
{
    const QList<QUrl> grants = m_pendingFileGrants;
    m_pendingFileGrants.clear();
    m_pendingFileImports.clear();
    setWaitingForImport(false);
    stopAccessingGrants(grants);
}

void MacPrivateSpace::stopAccessingGrants(const QList<QUrl>& grants)
{
    for (const QUrl& url : grants) {
        SecurityScope::stopAccessing(url.toLocalFile());
    }
}

} // namespace quorvel
