/*
 * Checks and holds access to a file the user chose, and asks the desktop to reveal a saved one.
 * Both open security-scoped access before they look at the file. The lease keeps it for its holder
 * until release(), while revealInFinder() works through the folder's bookmark and ends access
 * before it returns.
 */
#include "app/player/SelectedFileLease.h"

#include "app/kit/DesktopServices.h"
#include "platform/Bookmark.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

const char* SelectedFileLease::Error::what() const noexcept
{
    return m_code == Code::fileReadUnsupportedScheme ? "fileReadUnsupportedScheme" : "fileReadNoPermission";
}

namespace {

bool isReadableRegularFile(const QString& path)
{
    // stat follows symbolic links, so a link to a regular file passes; folders and devices do not.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && ::access(native.constData(), R_OK) == 0;
}

} // namespace

SelectedFileLease::SelectedFileLease(const QUrl& url, const std::optional<QString>& displayName)
{
    if (!url.isLocalFile())
        throw Error(Error::Code::fileReadUnsupportedScheme);
    m_url = url;
    m_displayName = displayName.value_or(url.fileName());
    const QString path = url.toLocalFile();
    m_scoped = SecurityScope::startAccessing(path);
    if (!isReadableRegularFile(path)) {
        // A constructor that throws gets no destructor call and leaves no object to release(), so
        // access is ended here.
        if (m_scoped) {
            SecurityScope::stopAccessing(path);
            m_scoped = false;
        }
        throw Error(Error::Code::fileReadNoPermission);
    }
}

void SelectedFileLease::release()
{
    if (!m_scoped)
        return;
    SecurityScope::stopAccessing(m_url.toLocalFile());
    m_scoped = false;
}

bool revealInFinder(const QUrl& file, const std::optional<QByteArray>& bookmark)
{
    if (!bookmark)
        return false;
    const auto folder = Bookmark::resolve(*bookmark);
    if (!folder)
        return false;
    const bool scoped = SecurityScope::startAccessing(folder->path);
    const QString path = file.toLocalFile();
    // Tested while the folder's access is open, since the file may not be visible without it.
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    if (exists)
        DesktopServices::current().reveal({path});
    if (scoped)
        SecurityScope::stopAccessing(folder->path);
    return exists;
}

} // namespace quorvel
