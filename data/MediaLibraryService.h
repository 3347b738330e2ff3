#pragma once
// The one object through which the application reads and changes the ordinary media library:
// items and their managed files ("Media/<UUID>.<ext>" in the documents folder), renaming,
// playback progress, journalled import and deletion with crash recovery, and the hand-overs
// with the private space. Main thread only. Refuses changes until a recovery has completed.

#include "data/DownloadCatalog.h"
#include "data/LibraryOperationJournal.h"
#include "data/MediaLibraryItem.h"
#include "platform/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>

namespace quorvel {

class LibraryGroupStore;
class MediaLibraryStore;
struct MediaRecord;

class MediaLibraryService final : public QObject, public DownloadCatalog {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    // Gets the staged copy's URL; answers the media duration in seconds, or nothing. May throw
    // to abort the import.
    using Validation = std::function<QCoro::Task<std::optional<double>>(const QUrl& stagedCopy)>;

    // Points of an import that tests can observe (and where a test process may be killed).
    enum class ImportStep { beforeCopy, duringCopy, beforeJournal, beforeMove, beforeSave, beforeJournalClear };

    // Creates the support folder and documents/"Media", opens the item database, the group
    // store and the journal, and loads the items. Without deferred recovery it recovers at
    // once. Throws the file system's, the store's and the journal's errors, and
    // LibraryFailure "download_storage_error" for a journal of another version.
    MediaLibraryService(const QString& directory, const QString& documents, bool deferredRecovery,
                        QObject* parent = nullptr);
    ~MediaLibraryService() override;

    static const QStringList& mediaExtensions();
    static bool isMediaExtension(const QString& extension);
    // "Media/<UUID>.<lower-case extension>"; throws "library_import_invalid" for other extensions.
    static QString relativeFilePath(const QUuid& id, const QString& fileExtension);
    // The address under which the player names a local file: the standardised file URL text.
    static QString fileAddress(const QString& path);

    const QList<MediaLibraryItem>& entries() const { return m_entries; }
    // Where the last `entriesChanged` replaced one entry, which kept its place, when that is all
    // it changed (a playback checkpoint's progress); nothing when the change may be any. Lets the
    // views take that entry instead of comparing every one.
    std::optional<qsizetype> replacedEntry() const { return m_replacedEntry; }
    std::optional<QString> errorCode() const { return m_errorCode; }
    void setErrorCode(const std::optional<QString>& code);
    bool isReady() const { return m_isReady; }
    LibraryGroupStore& groups() const { return *m_groups; }
    QString documents() const { return m_documents; }

    // DownloadCatalog. items() reads the store directly; the changes need a ready or
    // recovering service and republish `entries`.
    QList<MediaLibraryItem> items() override;
    void save(const MediaLibraryItem& item) override;
    // One store transaction and one publication of `entries` for all of them.
    void saveAll(const QList<MediaLibraryItem>& items) override;
    // The same with `entries` showing them at once and the transaction on the store's writer
    // (the torrent hand-over); the write's error comes out of the future, once `entries` shows
    // the file again.
    QFuture<void> saveAllLater(const QList<MediaLibraryItem>& items) override;
    void remove(const QUuid& id) override;
    void removeForPrivacy(const QUuid& id) override;

    // The managed file of the item: a regular file reached without symbolic links. Throws
    // "download_file_missing", or the file system's error when it cannot be examined.
    QUrl fileURL(const MediaLibraryItem& item) const;
    // Trimmed, 1 to 200 user-perceived characters; "library_video_name_invalid" otherwise.
    void rename(const QUuid& id, const QString& name);
    // Copies a history record's progress into the item it stands for (by id, history id or
    // file address); nothing when no item matches or the record has no usable position.
    // `entries` shows it at once; the database is written on the store's writer (a playback
    // checkpoint must not wait for a commit), and that write's error comes out of the future.
    QFuture<void> recordPlaybackProgress(const MediaRecord& record);
    // Finishes once every write queued so far has reached the database (the quit awaits it).
    QFuture<void> written();
    // Items with a resume state worth offering, most recently played first.
    QList<MediaLibraryItem> continuing() const;
    void removeManagedFileForPrivacy(const MediaLibraryItem& item);
    void adoptRestoredPrivateItem(const MediaLibraryItem& item);
    // Whether the item was removed (a deletion, which leaves a tombstone) since it was last
    // stored; a removal for privacy leaves no trace and answers false.
    bool wasRemoved(const QUuid& id) const;

    // Copies the file into the library and returns the new item's id.
    QCoro::Task<QUuid> importFile(QUrl source, Validation validate, CancellationToken cancellation = {});
    // Deletes the item's managed file and row, through the journal.
    void deleteItem(const QUuid& id);
    // Settles the journal, empties the staging folder, reloads `entries` and becomes ready.
    void recover();

    // Runs `body` as part of the deferred start-up recovery, then recovers. Only while neither
    // ready nor recovering ("download_storage_error" otherwise). A throwing body leaves the
    // service not ready and runs no recovery.
    template <typename Body>
    std::invoke_result_t<Body> withLegacyRecovery(Body&& body)
    {
        beginLegacyRecovery();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
                body();
                finishLegacyRecovery(true);
            } else {
                auto result = body();
                finishLegacyRecovery(true);
                return result;
            }
        } catch (...) {
            finishLegacyRecovery(false);
            throw;
        }
    }

    // Test seams: an observer of the import's steps, and the journal's writer.
    void setImportObserverForTesting(std::function<void(ImportStep)> observer) { m_importObserver = std::move(observer); }
    using JournalWriter = std::function<std::error_code(const QString& path, const QByteArray& bytes)>;
    void setJournalWriterForTesting(JournalWriter writer) { m_journalWriter = std::move(writer); }
    const LibraryOperationJournal& journalForTesting() const { return m_journal; }

signals:
    void entriesChanged();
    void errorCodeChanged();
    void isReadyChanged(bool isReady);

private:
    void assertMainThread() const;
    // A change needs a ready or recovering service; a failed recovery is retried first.
    void requireWritable();
    void retryFailedRecovery();
    void setReady(bool ready);
    void reloadEntries();
    // entriesChanged() for entries that may have changed in any way.
    void publishUnknownEntries();
    // Runs `change` of the store with `entries` let go of (sharing the store's list, it would make
    // the store copy it), then shows the store's rows; a failed change shows them as before it.
    void changeReleasingEntries(const std::function<void()>& change);
    // save() with the database written on the store's writer.
    QFuture<void> saveLater(const MediaLibraryItem& item);
    // Publishes the rows that `write` (a store's later save) shows at once, and shows the file
    // again when its write fails.
    QFuture<void> showWrittenLater(const std::function<QFuture<void>()>& write);
    void removeSharing(const QUuid& id, bool leaveTombstone);
    // The managed file path by the service's rules; the file need not exist.
    QString managedFilePath(const MediaLibraryItem& item) const;
    void writeJournal(const LibraryOperationJournal& next);
    void finishDeleting(const MediaLibraryItem& item);
    // Deletes the item's managed file when something is there; only a regular file is deleted.
    void removeManagedFile(const MediaLibraryItem& item);
    void beginLegacyRecovery();
    void finishLegacyRecovery(bool runRecovery);
    void observe(ImportStep step) const;
    const MediaLibraryItem* entry(const QUuid& id) const;

    QList<MediaLibraryItem> m_entries;
    // The store's rows revision that the listeners last saw (nothing: unknown).
    std::optional<quint64> m_publishedRows;
    std::optional<qsizetype> m_replacedEntry;
    std::optional<QString> m_errorCode;
    LibraryGroupStore* m_groups = nullptr;
    QString m_documents;
    QString m_resolvedDocuments;
    std::unique_ptr<MediaLibraryStore> m_store;
    QString m_journalURL;
    QString m_staging;
    LibraryOperationJournal m_journal;
    bool m_importing = false;
    bool m_isReady = false;
    bool m_recovering = false;
    bool m_recoveryFailed = false;
    std::function<void(ImportStep)> m_importObserver;
    JournalWriter m_journalWriter;
};

} // namespace quorvel
