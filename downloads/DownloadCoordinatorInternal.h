/*
 * Path helpers and error codes behind the coordinator's file work. Paths arrive as QString and are
 * encoded with QFile::encodeName for the system calls. A missing entry is an ordinary answer here,
 * while other failures of lstat or unlink are thrown as std::system_error carrying the path. The
 * codes travel inside LibraryFailure, and a failed run copies its code into the job.
 */
#pragma once
// What the website download coordinator's files share: error codes and file steps.

#include "downloads/DownloadCoordinator.h"

#include "data/DownloadCatalog.h"
#include "data/LibraryFailure.h"
#include "data/MediaFileStorage.h"
#include "data/MediaLibraryService.h"
#include "data/MediaRecord.h"
#include "downloads/Pause.h"
#include "downloads/PayloadFile.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace quorvel::downloadcoordinator {

using State = DownloadJob::State;
using Platform = DownloadVideo::Platform;
using namespace std::chrono_literals;

inline const QString storageError = QStringLiteral("download_storage_error");
inline const QString qualityUnavailable = QStringLiteral("quality_unavailable");
inline const QString unavailablePart = QStringLiteral("unavailable_part");
inline const QString invalidMedia = QStringLiteral("invalid_media");
inline const QString fileMissing = QStringLiteral("download_file_missing");
inline const QString itemBusy = QStringLiteral("private_item_busy");
inline const QString nameInvalid = QStringLiteral("library_video_name_invalid");

inline QString uuidText(const QUuid& id) { return PersistedJson::uuidString(id); }

[[noreturn]] inline void throwErrno(int error, const QString& path)
{
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

// lstat; nothing when there is nothing at the path, the error for anything else.
inline std::optional<struct stat> entryAt(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        return st;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    throwErrno(errno, path);
}

// A symbolic link counts as existing even when its target is gone, because entryAt() looks at the
// link itself.
inline bool existsAt(const QString& path) { return entryAt(path).has_value(); }

// Gives nothing on any failure, a missing path included, so callers must refuse an empty result
// before they compare. With links resolved, two spellings of one folder become the same string.
inline std::optional<QString> realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        return std::nullopt;
    }
    return QFile::decodeName(resolved);
}

// An entry already gone counts as removed, so a removal can be repeated. For a link, unlink takes
// away the link and leaves its target.
inline void removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throwErrno(errno, path);
    }
}

inline void createFolder(const QString& path)
{
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

// Only the last component is searched, so a dot in a folder name does not count: "a.b/clip" gives
// an empty string and "a.b/clip.MKV" gives "MKV", case kept.
inline QString extensionOf(const QString& name)
{
    const QString last = name.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot < 0 ? QString() : last.mid(dot + 1);
}

// Takes the place of a missing play date, so that a position without a date loses to one that has
// a real date.
inline QDateTime distantPast() { return QDateTime::fromMSecsSinceEpoch(-62135596800000LL, Qt::UTC); }

inline QDateTime playedAt(const std::optional<PortableResumeState>& resume)
{
    return resume && resume->lastPlayed ? *resume->lastPlayed : distantPast();
}

} // namespace quorvel::downloadcoordinator
