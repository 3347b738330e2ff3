/*
 * Wraps the system's file calls and turns their error codes into std::system_error, with the path
 * as its text. Nothing is kept between calls.
 */
#include "data/WholeFile.h"

#include "platform/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::WholeFile {

namespace {

[[noreturn]] void throwError(int error, const QString& path)
{
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

} // namespace

bool exists(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

QByteArray read(const QString& path)
{
    // A folder can be opened this way as well; it fails later, at read(), with EISDIR.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwError(errno, path);
    }
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A signal came before any byte did, so the call is repeated.
            if (errno == EINTR) {
                continue;
            }
            // Saved first, since close() may change errno.
            const int error = errno;
            ::close(fd);
            throwError(error, path);
        }
        // Zero marks the end: 20,000 bytes typically arrive as 16,384, then 3,616, then 0.
        if (count == 0) {
            break;
        }
        content.append(buffer, count);
    }
    ::close(fd);
    return content;
}

void createParentFolder(const QString& path)
{
    const std::filesystem::path folder = std::filesystem::path(QFile::encodeName(path).toStdString()).parent_path();
    // A bare name such as "state.json" has no parent to create.
    if (folder.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw std::system_error(error, path.toStdString());
    }
}

void replace(const QString& path, const QByteArray& bytes)
{
    if (const std::error_code error = atomicReplace(path, bytes)) {
        throw std::system_error(error, path.toStdString());
    }
}

} // namespace quorvel::WholeFile
