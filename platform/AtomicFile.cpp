#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// The temporary file beside `name` is "." + name + temporaryMark + the six characters below.
constexpr char temporaryMark[] = ".tmp-";
constexpr char mkstempPattern[] = "XXXXXX";

bool isMkstempSuffix(const char* suffix)
{
    for (std::size_t i = 0; i < sizeof(mkstempPattern) - 1; ++i) {
        const char c = suffix[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return suffix[sizeof(mkstempPattern) - 1] == '\0';
}

} // namespace

std::error_code writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        data += written;
        size -= std::size_t(written);
    }
    return {};
}

std::error_code atomicReplace(const QString& path, const QByteArray& bytes, unsigned permissions)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray temp = folder + "/." + QFile::encodeName(info.fileName()) + temporaryMark + mkstempPattern;

    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return lastError();
    }
    std::error_code error;
    if (::fchmod(fd, mode_t(permissions)) != 0) {
        error = lastError();
    } else if (const std::error_code written = writeAll(fd, bytes.constData(), std::size_t(bytes.size()))) {
        error = written;
    } else if (::fsync(fd) != 0) {
        error = lastError();
    }
    if (::close(fd) != 0 && !error) {
        error = lastError();
    }
    if (!error && ::rename(temp.constData(), target.constData()) != 0) {
        error = lastError();
    }
    if (error) {
        ::unlink(temp.constData());
        return error;
    }
    // The new content is in place: a failed folder sync only weakens durability after a
    // power loss, so it is not reported as a failed write.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

void removeReplaceLeftovers(const QString& path)
{
    const QFileInfo info(path);
    const QByteArray prefix = "." + QFile::encodeName(info.fileName()) + temporaryMark;
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return; // no folder yet: nothing was ever written there
    }
    DIR* stream = ::fdopendir(dir);
    if (!stream) {
        ::close(dir);
        return;
    }
    bool removed = false;
    while (const dirent* entry = ::readdir(stream)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.constData(), std::size_t(prefix.size())) != 0
            || !isMkstempSuffix(name + prefix.size())) {
            continue;
        }
        // mkstemp makes a regular file; a link or a folder of that name is someone else's.
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && ::unlinkat(dir, name, 0) == 0) {
            removed = true;
        }
    }
    if (removed) {
        ::fsync(dir);
    }
    ::closedir(stream);
}

std::error_code moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return lastError();
    }
    // A file system without RENAME_NOREPLACE: link() refuses an existing target just as
    // atomically, for files (folders are refused with the original error).
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0) {
        return lastError();
    }
    if (S_ISDIR(st.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (::link(source.constData(), target.constData()) != 0) {
        return lastError();
    }
    if (::unlink(source.constData()) != 0) {
        const std::error_code error = lastError();
        ::unlink(target.constData());
        return error;
    }
    return {};
}

} // namespace quorvel
