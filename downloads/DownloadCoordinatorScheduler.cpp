// The scheduler (at most three jobs at once) and the worker that runs one job to its end.
#include "downloads/DownloadCoordinator.h"

#include "downloads/DownloadCoordinatorInternal.h"

namespace quorvel {

using namespace downloadcoordinator;

// Fills the free worker places with queued jobs in list order. It does nothing while shutting down
// or after a storage failure, so the call each ending worker makes cannot restart work then.
void DownloadCoordinator::startQueuedJobs()
{
    if (m_stopping || m_storageBlocked) {
        return;
    }
    while (m_workers.size() < maximumConcurrentDownloads) {
        // The state alone is not enough: a job that just got its worker still reads as queued in
        // m_jobs, because the published list changes only once a save is written.
        const auto next = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const DownloadJob& job) {
            return job.state == State::queued && !m_workers.contains(job.id);
        });
        if (next == m_jobs.end()) {
            return;
        }
        auto worker = std::make_shared<Worker>();
        // Entered before the task starts, so the next pass of this loop counts the worker and
        // skips its job.
        m_workers.insert(next->id, worker);
        m_workerOrder.append(next->id);
        workerTask(QPointer<DownloadCoordinator>(this), *next, worker);
    }
}

QCoro::Task<void> DownloadCoordinator::workerTask(QPointer<DownloadCoordinator> self, DownloadJob job,
                                                  std::shared_ptr<Worker> worker)
{
    // Runs from the event loop, like a task that was scheduled, never inside the caller.
    {
            auto pause = pauseFor(0ms);
            co_await std::move(pause);
        }
    if (self) {
        auto run = self->runJob(job, worker);
        co_await std::move(run);
    }
    // Set even when the coordinator is gone, because shutdown() holds the worker and waits for
    // this flag.
    worker->finished = true;
    if (!self) {
        co_return;
    }
    // Only this worker's own entry is removed; one that has since been put under the same id
    // stays.
    if (self->m_workers.value(job.id) == worker) {
        self->m_workers.remove(job.id);
        self->m_workerOrder.removeOne(job.id);
    }
    // The place just freed goes to the next queued job.
    self->startQueuedJobs();
}

// Takes one job through resolving, downloading, checking and importing, saving the journal between
// the steps so that a later run can pick up from what was recorded. A failure is kept and handled
// after the catch block, since co_await is not allowed inside a handler.
QCoro::Task<void> DownloadCoordinator::runJob(DownloadJob job, std::shared_ptr<Worker> worker)
{
    QPointer<DownloadCoordinator> self(this);
    const CancellationToken token = worker->token;
    const QUuid id = job.id;
    std::exception_ptr failure;
    try {
        token.throwIfCancelled();
        const QString folder = workFolder(id);
        createFolder(folder);
        QString relativePath;
        // A recorded relativeFile means that an earlier run finished the download, so this one
        // goes straight to the import.
        if (job.relativeFile) {
            relativePath = *job.relativeFile;
        } else {
            setJobState(id, State::resolving, std::nullopt);
            {
                auto saving = writeJournal();
                co_await std::move(saving);
            }
            // The handler holds the worker so that handleProgress() can tell reports of this run
            // from those of another run of the same job.
            DownloadEngine::ProgressHandler progress = [self, id, worker](const DownloadProgress& report) {
                if (self) {
                    self->handleProgress(id, worker, report);
                }
            };
            auto download = m_engine.download(job.video, job.quality, folder, std::move(progress), token);
            const QString file = co_await std::move(download);
            if (!self) {
                co_return;
            }
            // The engine may return a file although cancellation was asked for meanwhile; this
            // keeps it from being imported.
            token.throwIfCancelled();
            relativePath = checkReturnedFile(id, file, folder);
            // The file's place is recorded before it moves.
            auto saving = writeJournal();
            co_await std::move(saving);
        }
        importJobFile(job, relativePath, folder);
        {
            auto saving = writeJournal();
            co_await std::move(saving);
        }
        refreshItems();
        // The folder goes only after the completed state is written. Until then the journal could
        // still send a later run back to it.
        removeWorkFolder(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        auto ending = endRunWithError(id, failure);
        co_await std::move(ending);
        if (!self) {
            co_return;
        }
    }
    // Previews and fractions belong to a running job only, so they are dropped however the run
    // ended, with a signal only if there was something to drop.
    if (m_previews.remove(id)) {
        emit previewsChanged();
    }
    if (m_fractions.remove(id)) {
        emit fractionsChanged();
    }
}

// Accepts the engine's file only if it lies directly in the job's work folder, ends in "mp4" or
// "mkv" in lower case, and is not a link. It then notes the library path in the journal and marks
// the job as importing; the caller does the saving.
QString DownloadCoordinator::checkReturnedFile(const QUuid& id, const QString& file, const QString& folder)
{
    const std::optional<QString> parent = realPath(QFileInfo(file).absolutePath());
    const std::optional<QString> work = realPath(folder);
    if (!parent || !work || *parent != *work) {
        throw LibraryFailure(invalidMedia);
    }
    const QString extension = extensionOf(file);
    if (extension != QLatin1String("mp4") && extension != QLatin1String("mkv")) {
        throw LibraryFailure(invalidMedia);
    }
    const std::optional<struct stat> entry = entryAt(file);
    if (!entry) {
        throwErrno(ENOENT, file);
    }
    if (S_ISLNK(entry->st_mode)) {
        throw LibraryFailure(invalidMedia);
    }
    const QString relativePath = QStringLiteral("Media/") + uuidText(id) + u'.' + extension;
    DownloadJob* job = journalJob(id);
    if (!job) {
        throw LibraryFailure(storageError);
    }
    job->relativeFile = relativePath;
    setJobState(id, State::importing, std::nullopt);
    return relativePath;
}

// Moves the staged file into the library and brings catalog and journal in line. Each step first
// checks what is already there, so a run that was cut short can repeat the whole method.
void DownloadCoordinator::importJobFile(const DownloadJob& job, const QString& relativePath, const QString& folder)
{
    const QString target = libraryFileURL(relativePath);
    // A file already at the target was moved by an earlier run that ended before its state was
    // saved, so only the records remain to be written.
    if (!existsAt(target)) {
        // The staged file is found by a fixed name, because the journal keeps only the library
        // path: a target ending in ".mkv" is looked for as "media.mkv" in the work folder.
        const QString staged = folder + QStringLiteral("/media.") + extensionOf(target);
        const std::optional<struct stat> entry = entryAt(staged);
        if (!entry) {
            throwErrno(ENOENT, staged);
        }
        if (!S_ISREG(entry->st_mode)) {
            throw LibraryFailure(invalidMedia);
        }
        // The move refuses to replace, so a file that turns up after the check above is not
        // overwritten.
        if (const std::error_code error = moveNoReplace(staged, target)) {
            throw std::system_error(error, target.toStdString());
        }
    }
    const QList<MediaLibraryItem> existing = m_catalog.items();
    const auto found = std::find_if(existing.begin(), existing.end(), [&](const MediaLibraryItem& i) { return i.id == job.id; });
    // An existing entry keeps its name and other details; only source and duration are renewed.
    MediaLibraryItem item = found != existing.end()
        ? *found
        : MediaLibraryItem(job.id, job.video.title, MediaLibraryItem::Source::file(relativePath), job.added);
    item.source = MediaLibraryItem::Source::file(relativePath);
    item.duration = job.video.duration;
    // The journal is asked again because the job passed in is a copy from the start of the run,
    // and previews may have moved the position since. The later date wins; on a tie the item's own
    // position stays.
    const DownloadJob* current = journalJob(job.id);
    if (current && current->previewResume && playedAt(current->previewResume) > playedAt(item.resume)) {
        item.resume = current->previewResume;
    }
    // Throws if the target is not a usable file, before the catalog is told about it.
    fileURL(item);
    m_catalog.save(item);
    const bool known = std::any_of(m_journal.origins.begin(), m_journal.origins.end(),
                                   [&](const Origin& origin) { return origin.id == job.id; });
    if (!known) {
        m_journal.origins.append(Origin{job.id, job.video.videoID, job.quality, job.video.platform, std::nullopt});
    }
    // Saved by the run, which then lets the work folder go.
    setJobState(job.id, State::completed, std::nullopt);
}

// Translates the failure into the job's final state. A LibraryFailure keeps its code, any other
// exception becomes storageError, and a cancellation has no code.
QCoro::Task<void> DownloadCoordinator::endRunWithError(QUuid id, std::exception_ptr failure)
{
    QPointer<DownloadCoordinator> self(this);
    State state = State::failed;
    std::optional<QString> code;
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        // Cancellation also comes from shutdown() and blockStorage(). Those jobs become
        // interrupted rather than cancelled, which would say that the download itself had been
        // called off.
        state = (m_stopping || m_storageBlocked) ? State::interrupted : State::cancelled;
    } catch (const LibraryFailure& error) {
        code = error.code();
    } catch (...) {
        code = storageError;
    }
    try {
        if (setJobState(id, state, code)) {
            auto saving = writeJournal();
            co_await std::move(saving);
        }
        if (state == State::cancelled) {
            removeWorkFolder(id);
        }
    } catch (...) {
        if (self) {
            blockStorage();
        }
    }
}

// Passes on a running download's preview, fraction and state. Reports from a replaced or cancelled
// worker are dropped, as they would bring back entries the run has already cleared.
void DownloadCoordinator::handleProgress(const QUuid& id, const std::shared_ptr<Worker>& worker,
                                         const DownloadProgress& report)
{
    if (m_workers.value(id) != worker || worker->token.isCancelled() || m_storageBlocked) {
        return;
    }
    const auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const DownloadJob& j) { return j.id == id; });
    if (report.preview && report.preview->isValid() && job != m_jobs.end()
        && (job->video.platform == Platform::youtube || job->video.platform == Platform::bilibili)) {
        m_previews.insert(id, *report.preview);
        emit previewsChanged();
    }
    if (report.fraction && std::isfinite(*report.fraction)) {
        // Clamping keeps the published value within 0 to 1, so 1.2 becomes 1. NaN and infinity are
        // filtered out above, because clamp would let NaN through.
        m_fractions.insert(id, std::clamp(*report.fraction, 0.0, 1.0));
        emit fractionsChanged();
    }
    // Against the journal, not the published jobs: those change only once the save is written.
    const DownloadJob* recorded = journalJob(id);
    if (!recorded || recorded->state == report.state) {
        return;
    }
    // Saved only when the state differs from the recorded one, so frequent fraction reports do not
    // each cause a write.
    setJobState(id, report.state, std::nullopt);
    saveInBackground(QPointer<DownloadCoordinator>(this));
}

// Changes only the journal in memory; saving is up to the caller. Passing no code clears an
// earlier error, and false means that the job is no longer in the journal.
bool DownloadCoordinator::setJobState(const QUuid& id, State state, const std::optional<QString>& code)
{
    DownloadJob* job = journalJob(id);
    if (!job) {
        return false;
    }
    job->state = state;
    job->errorCode = code;
    return true;
}


// Stops all downloads once the journal can no longer be written. The flag is set before the tokens
// are cancelled, so that ending runs see it and count as interrupted.
void DownloadCoordinator::blockStorage()
{
    m_storageBlocked = true;
    for (const auto& worker : std::as_const(m_workers)) {
        worker->token.cancel();
    }
    for (DownloadJob& job : m_journal.jobs) {
        if (job.isActive()) {
            job.state = State::interrupted;
        }
    }
    // Published directly, without a save, since saving is what has failed.
    publishJobs();
    setErrorCode(storageError);
}

// Cancels the resolution and all workers, waits until each has ended, then records the interrupted
// jobs in one last save.
QCoro::Task<void> DownloadCoordinator::shutdown()
{
    m_stopping = true;
    const std::shared_ptr<Resolution> resolution = m_resolution;
    if (resolution) {
        resolution->token.cancel();
    }
    // Copied first because workers take themselves out of m_workers and m_workerOrder as they end.
    QList<std::shared_ptr<Worker>> workers;
    for (const QUuid& id : std::as_const(m_workerOrder)) {
        workers.append(m_workers.value(id));
    }
    // All are cancelled before the first wait, so they wind down side by side instead of one after
    // another.
    for (const auto& worker : std::as_const(workers)) {
        worker->token.cancel();
    }
    QPointer<DownloadCoordinator> self(this);
    // The waits read only the shared pointers held here and no members, so the coordinator may go
    // away during them; self is tested afterwards.
    while (resolution && !resolution->finished) {
        {
            auto pause = pauseFor(10ms);
            co_await std::move(pause);
        }
    }
    for (const auto& worker : std::as_const(workers)) {
        while (!worker->finished) {
            {
            auto pause = pauseFor(10ms);
            co_await std::move(pause);
        }
        }
    }
    if (!self) {
        co_return;
    }
    for (DownloadJob& job : m_journal.jobs) {
        if (job.isActive()) {
            job.state = State::interrupted;
        }
    }
    // The last save follows every one queued before it: once it ends, nothing waits for the disk.
    try {
        auto saving = writeJournal();
        co_await std::move(saving);
    } catch (...) {
        if (self) {
            setErrorCode(storageError);
        }
    }
}

} // namespace quorvel
