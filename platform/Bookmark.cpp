/*
 * Turns a path into a compact JSON blob and back, and counts open accesses per path in one table
 * for the whole process. Both bookmark directions go through statPath(), so they compare the same
 * device and inode numbers. Errors travel through setError(), which accepts a null pointer, and
 * success clears the caller's error.
 */
#include "platform/Bookmark.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <cerrno>
#include <sys/stat.h>

namespace quorvel {

namespace {

constexpr auto kind = "quorvel-bookmark";

void setError(std::error_code* error, std::error_code value)
{
    if (error) {
        *error = value;
    }
}

// stat() follows symbolic links, so the numbers belong to the link's target; pointing a link
// elsewhere makes its bookmark stale.
bool statPath(const QString& path, struct stat& st, std::error_code* error)
{
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        setError(error, {errno, std::generic_category()});
        return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> Bookmark::create(const QString& path, std::error_code* error)
{
    if (path.isEmpty()) {
        setError(error, std::make_error_code(std::errc::no_such_file_or_directory));
        return std::nullopt;
    }
    // Stored as absolute, so that resolving does not depend on the working directory at that time.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    struct stat st {};
    if (!statPath(absolute, st, error)) {
        return std::nullopt;
    }
    // Numbers as text: device and inode numbers are unsigned 64-bit.
    const QJsonObject blob{
        {"kind", kind},
        {"version", 1},
        {"path", absolute},
        {"device", QString::number(quint64(st.st_dev))},
        {"inode", QString::number(quint64(st.st_ino))},
    };
    setError(error, {});
    return QJsonDocument(blob).toJson(QJsonDocument::Compact);
}

std::optional<Bookmark::Resolved> Bookmark::resolve(const QByteArray& bookmark, std::error_code* error)
{
    // Bytes that are not JSON give an empty object, whose missing fields then fail the check
    // below; no separate parse check is needed.
    const QJsonObject blob = QJsonDocument::fromJson(bookmark).object();
    const QString path = blob.value("path").toString();
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = blob.value("device").toString().toULongLong(&deviceOk);
    const quint64 inode = blob.value("inode").toString().toULongLong(&inodeOk);
    if (blob.value("kind").toString() != QLatin1String(kind) || blob.value("version").toInt() != 1
        || !QDir::isAbsolutePath(path) || !deviceOk || !inodeOk) {
        setError(error, std::make_error_code(std::errc::invalid_argument));
        return std::nullopt;
    }
    struct stat st {};
    if (!statPath(path, st, error)) {
        return std::nullopt;
    }
    setError(error, {});
    // A stale bookmark still resolves. A file replaced by a rename keeps its path but gets another
    // inode, for example, and the caller decides what to do.
    return Resolved{QDir::cleanPath(path), quint64(st.st_dev) != device || quint64(st.st_ino) != inode};
}

namespace {

QMutex& scopeLock()
{
    static QMutex mutex;
    return mutex;
}

// Hold scopeLock() for every use, since QHash does no locking of its own.
QHash<QString, int>& scopeCounts()
{
    static QHash<QString, int> counts;
    return counts;
}

} // namespace

bool SecurityScope::startAccessing(const QString& path)
{
    QMutexLocker locker(&scopeLock());
    ++scopeCounts()[QDir::cleanPath(path)];
    return true;
}

void SecurityScope::stopAccessing(const QString& path)
{
    QMutexLocker locker(&scopeLock());
    const QString key = QDir::cleanPath(path);
    auto it = scopeCounts().find(key);
    // Dropping the entry at zero keeps only active paths in the table. A stop without a start
    // finds no entry, so a count cannot go negative.
    if (it != scopeCounts().end() && --it.value() <= 0) {
        scopeCounts().erase(it);
    }
}

int SecurityScope::activeCount(const QString& path)
{
    QMutexLocker locker(&scopeLock());
    return scopeCounts().value(QDir::cleanPath(path), 0);
}

} // namespace quorvel
