/*
 * Wraps POSIX file calls so that callers get either a complete result or an exception. Reads and
 * writes loop over partial transfers, and failures are thrown through lastError, which captures
 * errno at once. Descriptors are held in Fd while a step can still throw, and its destructor
 * closes whatever was not handed on.
 */
#include "vault/FileIO.h"

#include "vault/VaultError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::vaultio {

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

std::system_error lastError(const char* what)
{
    return std::system_error(errno, std::generic_category(), what);
}

// A count below `length` means end of file, never just a short read.
size_t readFully(int fd, unsigned char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw lastError("read");
        }
        if (n == 0) {
            break;
        }
        done += size_t(n);
    }
    return done;
}

size_t preadFully(int fd, unsigned char* buffer, size_t length, quint64 offset)
{
    size_t done = 0;
    while (done < length) {
        // Moves the file position along with the buffer and leaves the descriptor's own offset
        // alone: with offset 100 and length 50, a first read of 30 is followed by one of 20 at
        // 130.
        const ssize_t n = ::pread(fd, buffer + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw lastError("pread");
        }
        if (n == 0) {
            break;
        }
        done += size_t(n);
    }
    return done;
}

void writeFully(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw lastError("write");
        }
        data += n;
        length -= size_t(n);
    }
}

void syncFolder(const QString& path)
{
    const int dir = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

int openRegularFile(const QString& path, bool followLinks)
{
    Fd file(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
    if (!file) {
        throw lastError("open");
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        throw lastError("fstat");
    }
    if (!S_ISREG(st.st_mode)) {
        throw VaultError(VaultError::invalidFormat);
    }
    // O_NONBLOCK was needed only for the open; it is cleared so that callers get an ordinary
    // blocking descriptor.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw lastError("fcntl");
    }
    // Ownership passes to the caller; without the -1 the destructor would close the descriptor
    // being returned.
    const int fd = file.fd;
    file.fd = -1;
    return fd;
}

void syncAndClose(Fd& file)
{
    if (::fsync(file.fd) != 0) {
        throw lastError("fsync");
    }
    // Given up before the close, so a failing close is not repeated by the destructor on a number
    // that may already be reused. If fsync throws, `file` still owns the descriptor.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        throw lastError("close");
    }
}

void Fd::close()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace quorvel::vaultio
