#pragma once
// Managed copies of media files under a root folder: "Media/<UUID>/<name>", copied through the
// scratch folder ".QuorvelImport/<UUID>/partial" so that a half-written copy is never seen under
// its final name. Paths are resolved only in their exact managed form and never through a
// symbolic link. A plain value, usable on any thread.

#include "platform/Cancellation.h"

#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QUuid;

namespace quorvel {

class MediaFileStorage {
public:
    class FileError : public std::exception {
    public:
        enum class Kind { invalidPath, insufficientSpace, notAFile };
        explicit FileError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;

    private:
        Kind m_kind;
    };

    // Free bytes on the volume of a folder; nothing when the volume does not tell. May throw.
    using CapacityFunction = std::function<std::optional<qint64>(const QString& folder)>;
    // Progress in 0 ... 1 from the copying thread; may throw to stop the copy.
    using ProgressFunction = std::function<void(double)>;

    static inline const QString mediaFolderName = QStringLiteral("Media");
    static inline const QString scratchFolderName = QStringLiteral(".QuorvelImport");

    MediaFileStorage(const QString& documents, CapacityFunction availableCapacity);

    // The capacity both callers pass: statvfs of the folder's volume. Throws std::system_error.
    static std::optional<qint64> volumeAvailableCapacity(const QString& folder);

    QString documents() const { return m_documents; }

    // The file path of a managed relative path (the file need not exist). Throws FileError.
    QString url(const QString& relativePath) const;
    // Deletes the managed file if present, then its folder if left empty.
    void remove(const QString& relativePath) const;
    // Empties the scratch folder and deletes every UUID-named entry of "Media" that no kept
    // path refers to.
    void cleanTemporaryFiles(const QSet<QString>& keeping) const;
    // A new path for an export's work beside the managed files of `mediaFolder`:
    // ".export-<UUID>", a folder for an audio export (its "media.m4a" and ffprobe's
    // ".probe-<UUID>.json") or the copy of a video.
    static QString newExportWorkPath(const QString& mediaFolder);
    // Removes what exports cut short by a kill left in `mediaFolder`: exactly the names and
    // contents an export makes, with well-formed upper-case UUIDs; anything else stays, and
    // so does a work folder holding anything else. Call it before the run's first export.
    static void removeExportLeftovers(const QString& mediaFolder);
    // Copies `source` to "Media/<id>/<source name>" and returns that relative path. Blocks; run
    // it off the main thread. Throws FileError, std::system_error (EEXIST when the target
    // folder exists), CancelledError, or what `progress` throws.
    QString copy(const QString& source, const QUuid& id, const ProgressFunction& progress,
                 const CancellationToken& cancellation) const;

private:
    void copyContents(const QString& source, const QString& partial, const ProgressFunction& progress,
                      const CancellationToken& cancellation) const;

    QString m_documents;
    CapacityFunction m_availableCapacity;
};

} // namespace quorvel
