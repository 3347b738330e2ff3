/*
 * Takes an exclusive flock on a file in the folder and keeps the descriptor open for as long as
 * the lock is wanted; closing it in the destructor gives the lock up.
 */
#include "platform/DataFolderLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvel {

DataFolderLock::DataFolderLock(QString folder) : m_folder(std::move(folder)) {}

DataFolderLock::~DataFolderLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

DataFolderLock::State DataFolderLock::tryAcquire()
{
    if (m_fd >= 0) {
        return State::held;
    }
    m_error.clear();
    if (!QDir().mkpath(m_folder)) {
        m_error = std::make_error_code(std::errc::io_error);
        return State::unavailable;
    }
    const QByteArray path = QFile::encodeName(m_folder) + '/' + fileName;
    // O_NOFOLLOW makes the open fail when the lock file itself is a symbolic link.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = {errno, std::generic_category()};
        return State::unavailable;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            // An ordinary answer, so the error stays clear.
            return State::heldElsewhere;
        }
        m_error = {error, std::generic_category()};
        return State::unavailable;
    }
    // Stored only after flock succeeded, so a descriptor here means the lock is held.
    m_fd = fd;
    return State::held;
}

} // namespace quorvel
