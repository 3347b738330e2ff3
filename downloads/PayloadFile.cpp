/*
 * Finds a file below a folder by walking the relative path one piece at a time and checking each
 * entry's own type, then compares the canonical paths of file and folder as a last test. A broken
 * rule ends in "invalid_media", while an entry whose attributes cannot be read ends in
 * std::system_error.
 */
#include "downloads/PayloadFile.h"

#include "data/LibraryFailure.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace quorvel {

namespace {

const QString invalidMedia = QStringLiteral("invalid_media");

struct stat attributes(const QString& path)
{
    struct stat st;
    // lstat describes a symbolic link itself; stat would follow it, and the S_ISLNK test in the
    // walk could never match.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), path.toStdString());
    }
    return st;
}

QString realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        throw LibraryFailure(invalidMedia);
    }
    return QFile::decodeName(resolved);
}

} // namespace

const QSet<QString>& videoExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("mp4"), QStringLiteral("mkv"),  QStringLiteral("mov"),  QStringLiteral("m4v"),
        QStringLiteral("avi"), QStringLiteral("webm"), QStringLiteral("ts"),   QStringLiteral("m2ts"),
        QStringLiteral("wmv"), QStringLiteral("flv"),  QStringLiteral("mpg"),  QStringLiteral("mpeg"),
        QStringLiteral("ogv"), QStringLiteral("mts"),  QStringLiteral("vob"),  QStringLiteral("3gp")};
    return extensions;
}

QString resolvePayloadFile(const QString& relativePath, const QString& directory, std::optional<qint64> expectedSize)
{
    const QStringList parts = relativePath.split(u'/');
    for (const QString& part : parts) {
        // split() keeps empty pieces, so this also rejects an empty path and a leading, trailing
        // or doubled slash: "/a.mp4" gives "" and "a.mp4".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(u'\\')) {
            throw LibraryFailure(invalidMedia);
        }
    }
    const struct stat folder = attributes(directory);
    if (!S_ISDIR(folder.st_mode)) {
        throw LibraryFailure(invalidMedia);
    }
    QString path = directory;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += u'/' + parts[i];
        const struct stat entry = attributes(path);
        const bool last = i + 1 == parts.size();
        // For "a/b.mp4", "a" must be a folder and "b.mp4" a regular file; the size counts for the
        // last piece only.
        if (S_ISLNK(entry.st_mode) || (!last && !S_ISDIR(entry.st_mode)) || (last && !S_ISREG(entry.st_mode))
            || (last && expectedSize && qint64(entry.st_size) != *expectedSize)) {
            throw LibraryFailure(invalidMedia);
        }
    }
    // The added slash keeps a sibling from matching: "/x/job2/a" starts with "/x/job" but not with
    // "/x/job/".
    if (!realPath(path).startsWith(realPath(directory) + u'/')) {
        throw LibraryFailure(invalidMedia);
    }
    return path;
}

} // namespace quorvel
