#pragma once
// The owner of everything torrent-related: drafts waiting for the file choice, the persisted
// jobs and their journal "torrents.json", the live progress and preview figures, and the single
// worker that runs one job at a time and hands finished files to the library through the
// download coordinator. Main thread only.

#include "downloads/TorrentEngine.h"
#include "downloads/TorrentModel.h"
#include "platform/Cancellation.h"
#include "platform/SerialFileWriter.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <system_error>

namespace quorvel {

class DownloadCoordinator;
class LibraryGroupStore;

class TorrentCoordinator final : public QObject {
    Q_OBJECT

public:
    struct Journal {
        using OriginLookup = std::function<std::optional<QUuid>(const QString& source)>;

        qint64 version = 1;
        QList<TorrentJob> jobs;

        // The file's bytes, compact.
        QByteArray encode() const;
        // The decoder's errors, and LibraryFailure "torrent_storage_error" for another version.
        static Journal decode(const QByteArray& bytes);
        // The invariants of a journal read at start-up, with the library's origin of a source
        // key; throws "torrent_storage_error" or the metadata check's "torrent_invalid_metadata".
        void check(const OriginLookup& originOf) const;
        // Jobs that were at work when the program stopped come back interrupted.
        void interruptActiveJobs();
    };

    struct PreviewSource {
        QString directory;
        TorrentPreview preview;
    };

    using JournalWriter = std::function<std::error_code(const QString& path, const QByteArray& bytes)>;

    static constexpr qint64 maximumMagnetBytes = 32768;
    static constexpr qint64 maximumTorrentFileBytes = 16777216;

    // Creates the folder, loads and checks "torrents.json" (nothing is repaired: a journal that
    // fails a check is left as it is), marks active jobs interrupted, rewrites the journal and
    // removes "Drafts". Throws the file system's and the decoder's errors, LibraryFailure
    // "torrent_storage_error" or "torrent_invalid_metadata".
    TorrentCoordinator(const QString& directory, DownloadCoordinator& library, LibraryGroupStore& groups,
                       TorrentEngine& engine, QObject* parent = nullptr);
    ~TorrentCoordinator() override;

    // Published state.
    const QList<TorrentJob>& jobs() const { return m_jobs; }
    const QHash<QUuid, TorrentProgress>& progress() const { return m_progress; }
    const QHash<QUuid, QList<TorrentPreview>>& previews() const { return m_previews; }
    std::optional<QString> errorCode() const { return m_errorCode; }
    void setErrorCode(const std::optional<QString>& code);
    bool hasActiveDownloads() const;
    QString directory() const { return m_directory; }
    const QHash<QUuid, TorrentDraft>& drafts() const { return m_drafts; }

    // Resolution and drafts.
    QCoro::Task<TorrentDraft> resolve(QString source, CancellationToken token = {});
    void discard(const TorrentDraft& draft);

    // Job controls.
    QUuid enqueue(const TorrentDraft& draft, const QSet<qint64>& selected, const std::optional<QUuid>& groupID,
                  qint64 uploadLimit);
    void pause(const QUuid& id);
    void cancel(const QUuid& id);
    void resume(const QUuid& id);
    QList<QUuid> clearableRecordIDs() const;
    void clearRecords();
    void removeRecord(const QUuid& id);
    QCoro::Task<void> shutdown();

    // Private space and preview services; ids are selected-file (library item) ids.
    bool canRemoveForPrivacy(const QUuid& id) const;
    void removeRecordsForPrivacy(const QUuid& id);
    std::optional<PreviewSource> previewSource(const QUuid& jobID, qint64 index) const;
    std::optional<PortableResumeState> previewResume(const QUuid& id) const;
    // As the download coordinator's: a position that goes into the journal is saved in the
    // background; the future finishes once it is written, or with the failure, which also takes
    // the position back.
    QFuture<void> recordPreviewProgress(const QUuid& id, const PortableResumeState& resume);

    // Shared internals. "torrents.json" is written on a writer of its own, one rewrite at a time
    // in the order they were asked for; `jobs` shows what the file holds. saveJournal() waits
    // there for the file to hold the journal as it is now (for callers that answer at once);
    // writeJournal() lets the thread go on meanwhile. Both throw the write's failure and then
    // leave `jobs` as it was.
    void saveJournal();
    QCoro::Task<void> writeJournal();
    // Finishes once every rewrite asked for so far has run.
    QFuture<void> journalWritten() { return m_writer->written(); }
    void updateJob(const QUuid& id, TorrentJob::State state, const std::optional<QString>& code);
    void removeJobFolder(const QUuid& id);
    void clearJobFolder(const QUuid& id);
    bool hasPendingAdoption(const TorrentJob& job) const;
    void startWorker();
    QString jobFolder(const QUuid& id) const;

    // Test seams.
    // Runs on the journal's writer thread.
    void setJournalWriterForTesting(JournalWriter writer) { m_writer->setWriterForTesting(std::move(writer)); }
    bool storageBlockedForTesting() const { return m_storageBlocked; }
    bool hasWorkerForTesting() const { return bool(m_worker); }
    std::optional<QUuid> currentIDForTesting() const { return m_currentID; }
    const Journal& journalForTesting() const { return m_journal; }
    // How many files a turn of the hand-over takes (0: its own choice).
    void setHandOverTurnForTesting(qsizetype files) { m_handOverTurnForTesting = files; }

signals:
    void jobsChanged();
    void progressChanged();
    void previewsChanged();
    void errorCodeChanged();

private:
    struct Worker {
        CancellationToken token;
        bool finished = false;
    };
    struct Resolution {
        CancellationToken token;
        bool finished = false;
    };
    // The job disappeared from the journal while the run waited: the run ends quietly.
    struct JobGone {};
    // A rewrite on its way to the file: the jobs it holds and its place in the order of saves.
    struct QueuedSave {
        QFuture<void> written;
        quint64 number = 0;
        QList<TorrentJob> jobs;
    };

    static QCoro::Task<void> workerTask(QPointer<TorrentCoordinator> self, std::shared_ptr<Worker> worker);
    QCoro::Task<void> runJob(QUuid id, CancellationToken token);
    QCoro::Task<void> runJobSteps(QUuid id, CancellationToken token);
    QCoro::Task<void> endRun(QUuid id, std::exception_ptr failure);
    void takeStorageFailurePath();
    void finishRun(const QUuid& id);
    void handleProgress(const QUuid& id, const QSet<qint64>& downloadSet, const CancellationToken& token,
                        const TorrentProgress& value);
    QCoro::Task<QSet<qint64>> checkBeforeDownload(QUuid id);
    QCoro::Task<void> validateFiles(QUuid id, CancellationToken token);
    QCoro::Task<void> handOver(QUuid id, CancellationToken token);
    void stop(const QUuid& id, TorrentJob::State target);
    TorrentSelectedFile makeSelectedFile(const TorrentFile& file, const TorrentDraft& draft) const;
    std::optional<QUuid> existingGroup(const std::optional<QUuid>& id) const;
    void loadJournal();
    QueuedSave queueSave();
    static QCoro::Task<void> settlePreviewSave(QPointer<TorrentCoordinator> self, QueuedSave save, QUuid id,
                                               std::optional<PortableResumeState> previous, PortableResumeState resume);
    // Publishes what the save wrote, unless a later save already settled; rethrows its failure.
    void settleSave(const QueuedSave& save, std::exception_ptr failure);
    bool setJobState(const QUuid& id, TorrentJob::State state, const std::optional<QString>& code);
    void publishJobs();
    TorrentJob* journalJob(const QUuid& id);
    const TorrentJob* publishedJob(const QUuid& id) const;
    QString draftsFolder() const;

    QList<TorrentJob> m_jobs;
    QHash<QUuid, TorrentProgress> m_progress;
    QHash<QUuid, QList<TorrentPreview>> m_previews;
    std::optional<QString> m_errorCode;
    QString m_directory;
    DownloadCoordinator& m_library;
    LibraryGroupStore& m_groups;
    TorrentEngine& m_engine;
    Journal m_journal;
    QHash<QUuid, TorrentDraft> m_drafts;
    QHash<QUuid, std::shared_ptr<Resolution>> m_resolutions;
    std::optional<QUuid> m_currentID;
    QHash<QUuid, TorrentJob::State> m_stopRequests;
    bool m_stopping = false;
    bool m_storageBlocked = false;
    std::shared_ptr<Worker> m_worker;
    std::unique_ptr<SerialFileWriter> m_writer;
    quint64 m_queuedSaves = 0;
    quint64 m_settledSaves = 0;
    qsizetype m_handOverTurnForTesting = 0;
};

} // namespace quorvel
