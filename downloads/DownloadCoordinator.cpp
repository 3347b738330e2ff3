/*
 * Keeps the list of download jobs in a journal on disk and changes it on behalf of the user:
 * resolving links, adding, retrying, cancelling and removing jobs. A change is made in m_journal
 * first, then written by the file writer, and reaches the published m_jobs when its save has
 * succeeded; methods that save on the spot mostly undo their change when that fails. The
 * constructor first finishes a deletion or local import that the last run left open. Jobs with a
 * running worker are left to that worker, and new work starts after the journal has been saved.
 */
#include "downloads/DownloadCoordinator.h"

#include "downloads/DownloadCoordinatorInternal.h"

namespace quorvel {

using namespace downloadcoordinator;

// MARK: - State and journal

DownloadCoordinator::DownloadCoordinator(const QString& directory, const QString& documents, DownloadCatalog& catalog,
                                         DownloadEngine& engine, QObject* parent)
    : QObject(parent)
    , m_directory(directory)
    , m_documents(documents)
    , m_catalog(catalog)
    , m_engine(engine)
    , m_service(dynamic_cast<MediaLibraryService*>(&catalog))
{
    // The journal and the published lists are used without locks, which holds as long as this
    // object lives on the main thread.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    m_writer = std::make_unique<SerialFileWriter>(m_directory + QStringLiteral("/downloads.json"),
                                                  QStringLiteral("downloads.json writer"));
    createFolder(m_directory);
    createFolder(m_documents + QStringLiteral("/Media"));
    const QString journalPath = m_directory + QStringLiteral("/downloads.json");
    removeReplaceLeftovers(journalPath); // before the writer's first rewrite below
    // A missing journal means a first start with empty lists. One that exists but cannot be read
    // or decoded throws, so it is not overwritten by the save below.
    if (existsAt(journalPath)) {
        QFile file(journalPath);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::system_error(std::make_error_code(std::errc::io_error), journalPath.toStdString());
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw std::system_error(std::make_error_code(std::errc::io_error), journalPath.toStdString());
        }
        m_journal = Journal::decode(bytes);
    }
    // No worker exists yet, so a job the journal still calls active cannot really be running.
    m_journal.interruptActiveJobs();
    if (m_journal.deleting) {
        finishDeleting(*m_journal.deleting);
    }
    finishLocalImport();
    MediaFileStorage(localImportsFolder(), &MediaFileStorage::volumeAvailableCapacity).cleanTemporaryFiles({});
    // m_jobs is still empty at this point: this save is what publishes the loaded jobs, even if
    // recovery changed nothing.
    saveJournal();
    // With the library service as catalog, items() reads the service's own entries and m_items
    // stays unused; other catalogs are copied into m_items.
    if (m_service) {
        m_catalogObservation = connect(m_service, &MediaLibraryService::entriesChanged, this,
                                       [this] { emit itemsChanged(); });
    } else {
        m_items = m_catalog.items();
    }
}

// The writer lets its queued rewrites finish first.
DownloadCoordinator::~DownloadCoordinator() = default;

std::unique_ptr<DownloadCoordinator> DownloadCoordinator::startInsideLibraryRecovery(MediaLibraryService& library,
                                                                                      const QString& directory,
                                                                                      DownloadEngine& engine)
{
    std::unique_ptr<DownloadCoordinator> coordinator;
    try {
        library.withLegacyRecovery([&] {
            // A failure of the constructor is caught inside the callback, so withLegacyRecovery
            // does not see it as its own; the empty pointer reports it below.
            try {
                coordinator = std::make_unique<DownloadCoordinator>(directory, library.documents(), library, engine);
            } catch (...) {
                coordinator.reset();
            }
        });
    } catch (...) {
        // The library's own recovery, or its refusal, fails the start just like our store: the
        // program starts without downloads and shows the code.
        coordinator.reset();
    }
    if (!coordinator) {
        library.setErrorCode(storageError);
    }
    return coordinator;
}

void DownloadCoordinator::setErrorCode(const std::optional<QString>& code)
{
    // A code set again is a new failure and is announced again; only clearing is quiet.
    if (code || m_errorCode) {
        m_errorCode = code;
        emit errorCodeChanged();
    }
}

QString DownloadCoordinator::workFolder(const QUuid& id) const { return m_directory + u'/' + uuidText(id); }
QString DownloadCoordinator::localImportsFolder() const { return m_directory + QStringLiteral("/LocalImports"); }

// The pointer leads into m_journal.jobs and is short-lived. The loop detaches the list if a
// snapshot shares it, so after a save, or an assignment to m_journal, the job must be looked up
// again before it is changed; an old pointer could write into the snapshot's data.
DownloadJob* DownloadCoordinator::journalJob(const QUuid& id)
{
    for (DownloadJob& job : m_journal.jobs) {
        if (job.id == id) {
            return &job;
        }
    }
    return nullptr;
}

// Shows the journal's jobs without waiting for a save, unlike settleSave, which publishes what has
// been written.
void DownloadCoordinator::publishJobs()
{
    m_jobs = m_journal.jobs;
    emit jobsChanged();
}

const QList<MediaLibraryItem>& DownloadCoordinator::items() const { return m_service ? m_service->entries() : m_items; }

// With the library service the given list is ignored and the signal alone matters, because readers
// get the service's entries.
void DownloadCoordinator::publishItems(QList<MediaLibraryItem> items)
{
    if (!m_service) {
        m_items = std::move(items);
    }
    emit itemsChanged();
}

void DownloadCoordinator::refreshItems()
{
    // The service's entries already show its catalog's changes.
    publishItems(m_service ? QList<MediaLibraryItem>() : m_catalog.items());
}

DownloadCoordinator::QueuedSave DownloadCoordinator::queueSave()
{
    // The journal's lists are shared with the snapshot, not copied: the writer's thread encodes
    // the snapshot while this thread goes on with its own copy.
    const Journal snapshot = m_journal;
    // The jobs are kept with the save so that settleSave publishes exactly what was written, not
    // edits made while the writer was busy.
    QueuedSave save{m_writer->write([snapshot] { return snapshot.encode(); }), ++m_queuedSaves, snapshot.jobs};
    return save;
}

// If save 4 is awaited and save 5 is waited for on the spot, 5 settles first and publishes its
// jobs; 4 then finds 4 > 5 false and does not bring back older jobs. Its failure is still thrown
// to whoever queued it.
void DownloadCoordinator::settleSave(const QueuedSave& save, std::exception_ptr failure)
{
    // Saves end in the order they were queued, but one that was waited for on the spot settles
    // before an earlier one that was awaited: the earlier one then changes nothing.
    if (save.number > m_settledSaves) {
        // A failed save counts as settled too, but m_jobs keeps what was last published.
        m_settledSaves = save.number;
        if (!failure) {
            m_jobs = save.jobs;
            emit jobsChanged();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Holds the main thread until the write has ended. When it throws, m_journal still contains the
// unsaved change, so the caller has to undo it.
void DownloadCoordinator::saveJournal()
{
    const QueuedSave save = queueSave();
    settleSave(save, SerialFileWriter::failureOf(save.written));
}

// The awaiting counterpart of saveJournal. The coordinator may be destroyed during the wait, so
// the guarded pointer is tested before members are touched again.
QCoro::Task<void> DownloadCoordinator::writeJournal()
{
    QPointer<DownloadCoordinator> self(this);
    const QueuedSave save = queueSave();
    std::exception_ptr failure;
    try {
        co_await QFuture<void>(save.written);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancelledError();
    }
    settleSave(save, failure);
}

// Needs a live coordinator when called. If it is destroyed during the wait, writeJournal throws
// CancelledError, which ends here quietly because self is then null.
QCoro::Task<void> DownloadCoordinator::saveInBackground(QPointer<DownloadCoordinator> self)
{
    try {
        auto saving = self->writeJournal();
        co_await std::move(saving);
    } catch (...) {
        if (self) {
            self->blockStorage();
        }
    }
}

// The file goes first and the journal's mark last, so a stop in between leaves the mark on disk
// and the next start repeats the deletion. A file that is already gone is no error.
void DownloadCoordinator::finishDeleting(const MediaLibraryItem& item)
{
    if (item.source.isFile()) {
        const QString path = libraryFileURL(item.source.value);
        if (existsAt(path)) {
            removeFile(path);
        }
    }
    m_catalog.remove(item.id);
    m_journal.origins.removeIf([&](const Origin& origin) { return origin.id == item.id; });
    // The constructor passes a reference to this very value, so item must not be used after the
    // reset.
    m_journal.deleting.reset();
    saveJournal();
}

// Completes an import whose entry is still in the journal: if the file is there the item is saved
// to the catalog, otherwise its origin is dropped. Either way the entry is then cleared.
void DownloadCoordinator::finishLocalImport()
{
    if (!m_journal.localImport) {
        return;
    }
    const Journal copy = m_journal;
    try {
        const MediaLibraryItem item = *m_journal.localImport;
        if (!item.source.isFile()) {
            throw LibraryFailure(storageError);
        }
        const QString path = libraryFileURL(item.source.value);
        if (!existsAt(path)) {
            m_journal.origins.removeIf([&](const Origin& origin) { return origin.id == item.id; });
        } else {
            // Called for its check alone: the result is unused, and a throw keeps the item out of
            // the catalog and leads to the rollback below.
            fileURL(item);
            m_catalog.save(item);
        }
        m_journal.localImport.reset();
        saveJournal();
        refreshItems();
    } catch (...) {
        m_journal = copy;
        throw;
    }
}

// A worker counts even when its published job is no longer active, and so does a link that is
// still being resolved.
bool DownloadCoordinator::hasActiveDownloads() const
{
    return m_resolution || !m_workers.isEmpty()
        || std::any_of(m_jobs.begin(), m_jobs.end(), [](const DownloadJob& job) { return job.isActive(); });
}

std::optional<DownloadCoordinator::PreviewSource> DownloadCoordinator::previewSource(const QUuid& id) const
{
    const auto preview = m_previews.constFind(id);
    if (preview == m_previews.constEnd() || !preview->isValid()) {
        return std::nullopt;
    }
    const auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const DownloadJob& j) { return j.id == id; });
    if (job == m_jobs.end() || !job->isActive()) {
        return std::nullopt;
    }
    return PreviewSource{workFolder(id) + u'/', *preview};
}

// MARK: - Resolution and enqueue

QCoro::Task<DownloadResolution> DownloadCoordinator::resolveSelection(QString link, CancellationToken token)
{
    if (m_stopping) {
        throw CancelledError();
    }
    if (m_resolution) {
        m_resolution->token.cancel();
    }
    auto resolution = std::make_shared<Resolution>();
    resolution->id = QUuid::createUuid();
    m_resolution = resolution;
    // Built before the wait, so the folder can be removed even if the coordinator is gone by then.
    const QString folder = m_directory + QStringLiteral("/Resolve/") + uuidText(resolution->id);
    const CancellationToken own = resolution->token;
    // The run's own token is thus cancelled by the caller as well as by a newer resolution, while
    // the caller's token is left alone.
    const auto forward = token.onCancel([own] { own.cancel(); });
    QPointer<DownloadCoordinator> self(this);
    std::optional<DownloadResolution> result;
    std::exception_ptr failure;
    try {
        auto task = m_engine.resolveSelection(link, folder, own);
        result = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    resolution->finished = true;
    // A newer call may have replaced m_resolution during the wait; clearing it then would hide the
    // resolution that is still running.
    if (self && m_resolution == resolution) {
        m_resolution.reset();
    }
    // A failed cleanup must not replace the result or the failure of the resolution.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), ignored);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*result);
}

QCoro::Task<DownloadVideo> DownloadCoordinator::resolve(QString link, CancellationToken token)
{
    auto task = resolveSelection(std::move(link), std::move(token));
    DownloadResolution resolution = co_await std::move(task);
    co_return std::move(resolution.video);
}

// Answers the id of something that already covers the request where possible: first a library item
// with the same platform, video and quality whose file passes the check, then a journal job that
// is not completed. A new job is made when neither exists.
QUuid DownloadCoordinator::enqueue(const DownloadVideo& given, qint64 quality, const std::optional<QString>& title)
{
    DownloadVideo video = given;
    if (title) {
        // The title "  Clip " becomes "Clip", and one of spaces alone is refused; without a title
        // the video keeps its own.
        const QString trimmed = title->trimmed();
        if (trimmed.isEmpty()) {
            throw LibraryFailure(nameInvalid);
        }
        video.title = trimmed;
    }
    if (m_stopping || !video.qualities.contains(quality)) {
        throw LibraryFailure(qualityUnavailable);
    }
    // After a storage failure new jobs wait until the running workers are gone. The save below
    // then tests the storage again.
    if (m_storageBlocked && !m_workers.isEmpty()) {
        throw LibraryFailure(storageError);
    }
    validSourceLink(video);
    for (const Origin& origin : std::as_const(m_journal.origins)) {
        // An origin stored without a platform counts as YouTube.
        if (origin.platform.value_or(Platform::youtube) == video.platform && origin.videoID == video.videoID
            && origin.quality == quality) {
            const QList<MediaLibraryItem>& listed = items();
            const auto item = std::find_if(listed.cbegin(), listed.cend(),
                                           [&](const MediaLibraryItem& i) { return i.id == origin.id; });
            if (item != listed.cend()) {
                try {
                    fileURL(*item);
                    return origin.id;
                } catch (...) {
                }
            }
            break;
        }
    }
    for (DownloadJob& job : m_journal.jobs) {
        if (job.video.platform != video.platform || job.video.videoID != video.videoID || job.quality != quality
            || job.state == State::completed) {
            continue;
        }
        // For these two platforms a stopped job takes over the newly resolved video; jobs of other
        // platforms keep the stored one. The state is not changed here, so starting the job again
        // is left to retry.
        const bool replaceable = (video.platform == Platform::xiaohongshu || video.platform == Platform::website)
            && (job.state == State::failed || job.state == State::cancelled || job.state == State::interrupted);
        if (replaceable && !(job.video == video)) {
            const DownloadVideo previous = job.video;
            const QUuid id = job.id;
            job.video = video;
            try {
                saveJournal();
            } catch (...) {
                if (DownloadJob* again = journalJob(id)) {
                    again->video = previous;
                }
                throw;
            }
        }
        return job.id;
    }
    DownloadJob job;
    job.id = QUuid::createUuid();
    job.video = video;
    job.quality = quality;
    job.added = QDateTime::currentDateTimeUtc();
    job.state = State::queued;
    m_journal.jobs.append(job);
    try {
        saveJournal();
    } catch (...) {
        m_journal.jobs.removeIf([&](const DownloadJob& j) { return j.id == job.id; });
        throw;
    }
    // The journal has just been written, so the storage works again. Jobs are started after this
    // point, which means a started job is already on disk.
    m_storageBlocked = false;
    startQueuedJobs();
    return job.id;
}

// Resolves the part's own address again and insists on the same video, since the caller supplies
// just an id and an upper limit.
QCoro::Task<QUuid> DownloadCoordinator::enqueuePart(DownloadPart part, qint64 qualityLimit, CancellationToken token)
{
    if (!validVideoID(part.videoID, Platform::bilibili) || qualityLimit < 1) {
        throw LibraryFailure(unavailablePart);
    }
    QPointer<DownloadCoordinator> self(this);
    auto task = resolveSelection(bilibiliAddress(part.videoID), token);
    const DownloadResolution resolution = co_await std::move(task);
    if (token.isCancelled() || !self) {
        throw CancelledError();
    }
    const DownloadVideo& video = resolution.video;
    if (video.platform != Platform::bilibili || video.videoID != part.videoID) {
        throw LibraryFailure(unavailablePart);
    }
    std::optional<qint64> quality;
    // Picks the highest quality within the limit: from 360, 720 and 1080 a limit of 800 gives 720,
    // and a limit of 240 gives none and throws.
    for (const qint64 q : video.qualities) {
        if (q <= qualityLimit && (!quality || q > *quality)) {
            quality = q;
        }
    }
    if (!quality) {
        throw LibraryFailure(qualityUnavailable);
    }
    co_return enqueue(video, *quality, std::nullopt);
}

// MARK: - Job controls

void DownloadCoordinator::retry(const QUuid& id)
{
    if (m_storageBlocked && !m_workers.isEmpty()) {
        throw LibraryFailure(storageError);
    }
    if (m_stopping || m_workers.contains(id)) {
        return;
    }
    DownloadJob* job = journalJob(id);
    if (!job) {
        return;
    }
    // Kept to restore the job if the save fails.
    const DownloadJob copy = *job;
    if (copy.state != State::completed && copy.state != State::failed && copy.state != State::cancelled
        && copy.state != State::interrupted) {
        return;
    }
    // A completed job is downloaded again only if its library item is missing or its file fails
    // the check. It then starts from nothing, without work folder and relativeFile, whereas a
    // failed, cancelled or interrupted job keeps both.
    if (copy.state == State::completed) {
        const QList<MediaLibraryItem> items = m_catalog.items();
        const auto item = std::find_if(items.begin(), items.end(), [&](const MediaLibraryItem& i) { return i.id == id; });
        if (item != items.end()) {
            try {
                fileURL(*item);
                return;
            } catch (...) {
            }
        }
        removeWorkFolder(id);
        job = journalJob(id);
        job->relativeFile.reset();
    }
    job->state = State::queued;
    job->errorCode.reset();
    try {
        saveJournal();
    } catch (...) {
        if (DownloadJob* again = journalJob(id)) {
            *again = copy;
        }
        throw;
    }
    m_storageBlocked = false;
    startQueuedJobs();
}

void DownloadCoordinator::cancel(const QUuid& id)
{
    DownloadJob* job = journalJob(id);
    if (!job || !job->isActive()) {
        return;
    }
    // A running job is only signalled: its state and folder are not touched here while the worker
    // may still use them.
    if (const auto worker = m_workers.value(id)) {
        worker->token.cancel();
        return;
    }
    job->state = State::cancelled;
    try {
        // The folder is removed after the save, so a failed save leaves the files in place.
        // Failures are shown through the error code instead of being thrown.
        saveJournal();
        removeWorkFolder(id);
    } catch (...) {
        setErrorCode(storageError);
    }
}

QList<QUuid> DownloadCoordinator::clearableRecordIDs() const
{
    QList<QUuid> ids;
    for (const DownloadJob& job : m_jobs) {
        // Failed and cancelled jobs with a relativeFile are left out because removeRecord throws
        // for them, which would end clearRecords early. Interrupted jobs are left out as well.
        if (job.state == State::completed
            || ((job.state == State::failed || job.state == State::cancelled) && !job.relativeFile)) {
            ids.append(job.id);
        }
    }
    return ids;
}

void DownloadCoordinator::clearRecords()
{
    // Walks a separate list of ids, because each removal publishes a new m_jobs.
    for (const QUuid& id : clearableRecordIDs()) {
        removeRecord(id);
    }
}

// Removes the job's record and work folder; the library item and its origin stay. Unknown, active
// and still running jobs are ignored.
void DownloadCoordinator::removeRecord(const QUuid& id)
{
    const auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const DownloadJob& j) { return j.id == id; });
    if (job == m_jobs.end() || job->isActive() || m_workers.contains(id)) {
        return;
    }
    if (job->relativeFile && job->state != State::completed) {
        throw LibraryFailure(QStringLiteral("download_import_pending"));
    }
    const Journal copy = m_journal;
    m_journal.jobs.removeIf([&](const DownloadJob& j) { return j.id == id; });
    try {
        saveJournal();
    } catch (...) {
        m_journal = copy;
        throw;
    }
    // Comes after the save, so a failed save leaves the record together with its files.
    removeWorkFolder(id);
}

void DownloadCoordinator::removeWorkFolder(const QUuid& id)
{
    const QString folder = workFolder(id);
    if (existsAt(folder)) {
        // This form of remove_all throws on failure, so callers learn of it, unlike the cleanup
        // after a resolution.
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()));
    }
}

} // namespace quorvel
