/*
 * Gives the coordinator's sources one way to report trouble: a broken rule is thrown as
 * LibraryFailure with one of the code strings, a failed system call as std::system_error carrying
 * its errno and path. The path helpers convert between QString and the file system's own encoding,
 * and they keep no state.
 */
#pragma once
// What the torrent coordinator's files share: error codes and file steps.

#include "downloads/TorrentCoordinator.h"

#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/Pause.h"
#include "downloads/PayloadFile.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::torrentcoordinator {

using State = TorrentJob::State;
using namespace std::chrono_literals;

inline const QString storageError = QStringLiteral("torrent_storage_error");
inline const QString invalidSource = QStringLiteral("torrent_invalid_source");
inline const QString invalidSelection = QStringLiteral("torrent_invalid_selection");
inline const QString invalidMetadata = QStringLiteral("torrent_invalid_metadata");
inline const QString invalidMedia = QStringLiteral("invalid_media");
inline const QString importPending = QStringLiteral("download_import_pending");

inline QString uuidText(const QUuid& id) { return PersistedJson::uuidString(id); }

inline std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

// The error comes in as an argument, so the caller reads errno at the failing call, before the
// conversion of the path can overwrite it.
[[noreturn]] inline void throwErrno(int error, const QString& path)
{
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

// Uses lstat, so a dangling link counts as present, while any failure of the call, denied access
// included, reads as absent.
inline bool existsAt(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

inline QString realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        throwErrno(errno, path);
    }
    return QFile::decodeName(resolved);
}

// The payload of a selected file is in order when it is where the worker puts it, a regular
// file of exactly its size reached without links.
inline bool acceptablePayload(const TorrentFile& file, qint64 size, const QString& folder)
{
    // Every failure, from a missing file to a wrong size, becomes false, so the check before a
    // download can fetch the file again instead of ending the run.
    try {
        resolvePayloadFile(file.payloadPath(), folder, size);
        return true;
    } catch (...) {
        return false;
    }
}

// The result is tied to the job's metadata, so a caller that awaits should copy it first, as
// validateFiles does.
inline const TorrentFile& torrentFileOf(const TorrentJob& job, qint64 index)
{
    const TorrentFile* file = job.metadata.file(index);
    if (!file) {
        throw LibraryFailure(invalidMetadata);
    }
    return *file;
}

inline bool sameFiles(const TorrentMetadata& a, const TorrentMetadata& b) { return a == b; }

} // namespace quorvel::torrentcoordinator
