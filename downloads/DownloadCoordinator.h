#pragma once
// The one owner of website downloads and the only door through which downloads (website and
// torrent) and local imports reach the media library: the jobs and their journal
// "downloads.json" with the origin of every item it added, the scheduler of at most three job
// workers, the job controls, and the library façade (path rules, deletion, renaming, progress,
// the private-space hand-overs, torrent adoption, local import). Main thread only.

#include "data/MediaLibraryItem.h"
#include "downloads/DownloadEngine.h"
#include "downloads/DownloadJob.h"
#include "downloads/DownloadVideo.h"
#include "platform/Cancellation.h"
#include "platform/SerialFileWriter.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

namespace quorvel {

class DownloadCatalog;
class MediaLibraryService;
struct MediaRecord;

class DownloadCoordinator final : public QObject {
    Q_OBJECT

public:
    // Where a library item that the downloads added came from.
    struct Origin {
        QUuid id;
        QString videoID;
        qint64 quality = 0;
        std::optional<DownloadVideo::Platform> platform;
        std::optional<QString> sourceID;

        friend bool operator==(const Origin&, const Origin&) = default;
        QJsonObject toJson() const;
        static Origin fromJson(const QJsonValue& value); // throws JsonDecodingError
    };

    struct Journal {
        qint64 version = 1;
        QList<DownloadJob> jobs;
        QList<Origin> origins;
        std::optional<MediaLibraryItem> deleting;
        std::optional<MediaLibraryItem> localImport;

        QJsonObject toJson() const;
        static Journal fromJson(const QJsonValue& value); // throws JsonDecodingError, LibraryFailure
        // The file's bytes, compact.
        QByteArray encode() const;
        // A journal as read at start-up: the decoder's errors, and LibraryFailure
        // "download_storage_error" for another version or an invalid preview position.
        static Journal decode(const QByteArray& bytes);
        // Jobs that were at work when the program stopped come back interrupted.
        void interruptActiveJobs();
    };

    struct PreviewSource {
        QString directory;
        DownloadPreview preview;
    };

    // Gets the staged copy and the "LocalImports" folder; answers the duration, or throws.
    using LocalValidation = std::function<QCoro::Task<std::optional<double>>(QString stagedCopy, QString folder)>;
    using JournalWriter = std::function<std::error_code(const QString& path, const QByteArray& bytes)>;

    static constexpr int maximumConcurrentDownloads = 3;

    // Creates the folders, loads (or starts) the journal and runs the start-up recovery.
    // Throws the file system's, the decoder's, the catalog's errors and LibraryFailure
    // "download_storage_error"; nothing is written before the journal has been read whole.
    DownloadCoordinator(const QString& directory, const QString& documents, DownloadCatalog& catalog,
                        DownloadEngine& engine, QObject* parent = nullptr);
    ~DownloadCoordinator() override;

    // Builds the coordinator inside the library's deferred recovery. A coordinator that
    // cannot start leaves the library ready and usable: the service's errorCode becomes
    // "download_storage_error", nothing is offered (nullptr), and "downloads.json" stays as it was.
    static std::unique_ptr<DownloadCoordinator> startInsideLibraryRecovery(MediaLibraryService& library,
                                                                           const QString& directory,
                                                                           DownloadEngine& engine);

    // Published state.
    const QList<DownloadJob>& jobs() const { return m_jobs; }
    // Over the library service, its own entries (a copy kept here would make the library copy
    // its whole list at every change, a playback checkpoint's progress too).
    const QList<MediaLibraryItem>& items() const;
    const QHash<QUuid, double>& fractions() const { return m_fractions; }
    const QHash<QUuid, DownloadPreview>& previews() const { return m_previews; }
    QSet<QUuid> playingPreviews() const { return m_playingPreviews; }
    void setPlayingPreviews(const QSet<QUuid>& ids) { m_playingPreviews = ids; }
    std::optional<QString> errorCode() const { return m_errorCode; }
    void setErrorCode(const std::optional<QString>& code);
    QString directory() const { return m_directory; }
    QString documents() const { return m_documents; }
    const Journal& journal() const { return m_journal; }

    bool hasActiveDownloads() const;
    std::optional<PreviewSource> previewSource(const QUuid& id) const;
    // "downloads.json" is written on a writer of its own, one rewrite at a time in the order they
    // were asked for; `jobs` shows what the file holds. saveJournal() waits there for the file to
    // hold the journal as it is now (for callers that answer at once, and for steps a crash must
    // find recorded); writeJournal() lets the thread go on meanwhile. Both throw the write's
    // failure and then leave `jobs` as it was.
    void saveJournal();
    QCoro::Task<void> writeJournal();
    // Finishes once every rewrite asked for so far has run.
    QFuture<void> journalWritten() { return m_writer->written(); }
    void finishDeleting(const MediaLibraryItem& item);
    void finishLocalImport();

    // Resolution and enqueue.
    QCoro::Task<DownloadResolution> resolveSelection(QString link, CancellationToken token = {});
    QCoro::Task<DownloadVideo> resolve(QString link, CancellationToken token = {});
    QUuid enqueue(const DownloadVideo& video, qint64 quality, const std::optional<QString>& title = std::nullopt);
    QCoro::Task<QUuid> enqueuePart(DownloadPart part, qint64 qualityLimit, CancellationToken token = {});

    // Job controls.
    void retry(const QUuid& id);
    void cancel(const QUuid& id);
    QList<QUuid> clearableRecordIDs() const;
    void clearRecords();
    void removeRecord(const QUuid& id);
    void removeWorkFolder(const QUuid& id);

    // Scheduler.
    void startQueuedJobs();
    QCoro::Task<void> shutdown();

    // Library façade. Paths are file-system paths.
    QString libraryFileURL(const QString& relativePath) const;
    QString fileURL(const MediaLibraryItem& item) const;
    void deleteItem(const MediaLibraryItem& item);
    void rename(const QUuid& id, const QString& name);
    void recordPlaybackProgress(const MediaRecord& record);
    void removeForPrivacy(const MediaLibraryItem& item);
    void adoptRestoredPrivateItem(const MediaLibraryItem& item);
    std::optional<PortableResumeState> previewResume(const QUuid& id) const;
    // A position in the library item is saved at once; one that goes into the journal is saved
    // in the background (a preview saves one every few seconds while it plays) and shows once it
    // is written. The future finishes then, or with the write's failure, which also takes the
    // position back.
    QFuture<void> recordPreviewProgress(const QUuid& id, const PortableResumeState& resume);
    bool applyPreviewResume(const QUuid& id, const PortableResumeState& resume);

    // Torrent file adoption.
    std::optional<QUuid> originID(const QString& source) const;
    bool containsAdoptedSource(const QString& source);
    // The same for each key, against one reading of the catalog.
    QList<bool> containsAdoptedSources(const QStringList& sources);
    bool hasAdoptedFile(const QString& source, const QString& fileExtension, qint64 size) const;
    // Drops `payloadFile` when it is a second link of the key's file in the media folder: what a
    // move cut short between link and unlink leaves behind. Never throws.
    void releaseMovedPayload(const QString& source, const QString& payloadFile) const;
    QUuid adoptTorrentFile(const QString& file, const QString& folder, const QUuid& id, const QString& source,
                           const QString& name, qint64 size, std::optional<double> duration, const QDateTime& added,
                           const std::optional<PortableResumeState>& resume);
    // One file of a batch: adoptTorrentFile's arguments.
    struct TorrentAdoption {
        QString file;
        QString folder;
        QUuid id;
        QString source;
        QString name;
        qint64 size = 0;
        std::optional<double> duration;
        QDateTime added;
        std::optional<PortableResumeState> resume;
    };
    // How far a batch got: its first `adopted` files are library items, and `failure` (when set)
    // is what stopped the next one.
    struct AdoptionOutcome {
        qsizetype adopted = 0;
        std::exception_ptr failure;
    };
    // Adopts the files in order as adoptTorrentFile would one by one, with one journal save for
    // all their new origins (awaited, not waited for) and one catalog save for all their items.
    // Never throws.
    QCoro::Task<AdoptionOutcome> adoptTorrentFiles(QList<TorrentAdoption> files);

    // Local import.
    static QStringList localVideoExtensions();
    QCoro::Task<QUuid> importLocalFile(QUrl file, LocalValidation validate, CancellationToken token = {});

    // Test seams: the journal's writer (it runs on the writer's thread), and the volume of a path
    // (st_dev by default).
    void setJournalWriterForTesting(JournalWriter writer) { m_writer->setWriterForTesting(std::move(writer)); }
    using VolumeFunction = std::function<std::optional<quint64>(const QString& path)>;
    void setVolumeFunctionForTesting(VolumeFunction volume) { m_volume = std::move(volume); }
    bool storageBlockedForTesting() const { return m_storageBlocked; }
    int workerCountForTesting() const { return int(m_workers.size()); }

signals:
    void jobsChanged();
    void itemsChanged();
    void fractionsChanged();
    void previewsChanged();
    void errorCodeChanged();

private:
    struct Worker {
        CancellationToken token;
        bool finished = false;
    };
    struct Resolution {
        QUuid id;
        CancellationToken token;
        bool finished = false;
    };
    // A rewrite on its way to the file: the jobs it holds and its place in the order of saves.
    struct QueuedSave {
        QFuture<void> written;
        quint64 number = 0;
        QList<DownloadJob> jobs;
    };
    // What the checks of a batch of torrent files found for one file.
    struct AdoptionStep {
        bool held = false;
        bool newOrigin = false;
        QString relativePath;
        QString destination;
        QString found;
    };
    // What the checks of a batch keep from file to file: the origins the batch adds count like
    // saved ones.
    struct AdoptionChecks {
        std::optional<QHash<QUuid, MediaLibraryItem>> items;
        QHash<QString, QUuid> addedOrigins;
        QMultiHash<QUuid, std::optional<QString>> sourcesOf;
    };

    static QCoro::Task<void> workerTask(QPointer<DownloadCoordinator> self, DownloadJob job,
                                        std::shared_ptr<Worker> worker);
    QCoro::Task<void> runJob(DownloadJob job, std::shared_ptr<Worker> worker);
    QString checkReturnedFile(const QUuid& id, const QString& file, const QString& folder);
    void importJobFile(const DownloadJob& job, const QString& relativePath, const QString& folder);
    QCoro::Task<void> endRunWithError(QUuid id, std::exception_ptr failure);
    void handleProgress(const QUuid& id, const std::shared_ptr<Worker>& worker, const DownloadProgress& report);
    bool setJobState(const QUuid& id, DownloadJob::State state, const std::optional<QString>& code);
    QueuedSave queueSave();
    // Publishes what the save wrote, unless a later save already settled; rethrows its failure.
    void settleSave(const QueuedSave& save, std::exception_ptr failure);
    // Queues a save that nobody waits for; its failure blocks the storage.
    static QCoro::Task<void> saveInBackground(QPointer<DownloadCoordinator> self);
    // Settles a preview position's save; a failed one takes the position back.
    static QCoro::Task<void> settlePreviewSave(QPointer<DownloadCoordinator> self, QueuedSave save, QUuid id,
                                               std::optional<PortableResumeState> previous, PortableResumeState resume);
    // The steps of an adoption: the checks of each file (they throw its refusal), the new
    // origins put into the journal, each file's move (the item to save, none for a file the
    // library holds already) and the one catalog save.
    AdoptionChecks startAdoptionChecks() const;
    AdoptionStep checkAdoption(const TorrentAdoption& file, AdoptionChecks& checks);
    QList<Origin> addNewOrigins(const QList<TorrentAdoption>& files, const QList<AdoptionStep>& steps, qsizetype count);
    void dropOrigins(const QList<Origin>& origins);
    std::optional<MediaLibraryItem> moveAdoptedFile(const TorrentAdoption& file, const AdoptionStep& step);
    // Saves the items of the files before `outcome.adopted`; a failure stops the batch at `first`.
    void saveAdoptedItems(const QList<MediaLibraryItem>& items, qsizetype first, AdoptionOutcome& outcome);
    void blockStorage();
    void publishJobs();
    void publishItems(QList<MediaLibraryItem> items);
    void refreshItems();
    QString workFolder(const QUuid& id) const;
    QString localImportsFolder() const;
    DownloadJob* journalJob(const QUuid& id);
    std::optional<quint64> volumeOf(const QString& path) const;

    QList<DownloadJob> m_jobs;
    // The catalog's items when it is not the library service.
    QList<MediaLibraryItem> m_items;
    QHash<QUuid, double> m_fractions;
    QHash<QUuid, DownloadPreview> m_previews;
    QSet<QUuid> m_playingPreviews;
    std::optional<QString> m_errorCode;
    QString m_directory;
    QString m_documents;
    DownloadCatalog& m_catalog;
    DownloadEngine& m_engine;
    MediaLibraryService* m_service = nullptr;
    QMetaObject::Connection m_catalogObservation;
    Journal m_journal;
    // The origins' torrent keys, built again only when the origin list is another one: it
    // shares the list it was built from, so any change to the journal's list detaches it.
    mutable QList<Origin> m_indexedOrigins;
    mutable QHash<QString, QUuid> m_sourceIndex;
    bool m_importingLocalFile = false;
    bool m_stopping = false;
    bool m_storageBlocked = false;
    std::shared_ptr<Resolution> m_resolution;
    QHash<QUuid, std::shared_ptr<Worker>> m_workers;
    QList<QUuid> m_workerOrder;
    VolumeFunction m_volume;
    std::unique_ptr<SerialFileWriter> m_writer;
    quint64 m_queuedSaves = 0;
    quint64 m_settledSaves = 0;
};

} // namespace quorvel
