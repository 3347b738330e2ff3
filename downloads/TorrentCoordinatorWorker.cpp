// The single worker: one job at a time through download, validation and hand-over.
#include "downloads/TorrentCoordinator.h"

#include "downloads/TorrentCoordinatorInternal.h"

namespace quorvel {

using namespace torrentcoordinator;

// May be called at any time: it does nothing while a worker exists, during a stop or after a
// storage failure, so two jobs never run side by side.
void TorrentCoordinator::startWorker()
{
    if (m_worker || m_stopping || m_storageBlocked) {
        return;
    }
    // The task holds its own share of the Worker, so it can still read the token and set finished
    // after the coordinator is destroyed.
    m_worker = std::make_shared<Worker>();
    workerTask(QPointer<TorrentCoordinator>(this), m_worker);
}

QCoro::Task<void> TorrentCoordinator::workerTask(QPointer<TorrentCoordinator> self, std::shared_ptr<Worker> worker)
{
    // Runs from the event loop, never inside the control that started it.
    {
        auto pause = pauseFor(0ms);
        co_await std::move(pause);
    }
    // Tested again before each job, with self first because the coordinator may have gone during
    // the last run.
    while (self && !worker->token.isCancelled() && !self->m_stopping && !self->m_storageBlocked) {
        // Searched afresh each time, since the list can change while a job runs. The id is copied
        // out because the iterator must not be used after the await.
        const auto next = std::find_if(self->m_jobs.begin(), self->m_jobs.end(),
                                       [](const TorrentJob& job) { return job.state == State::queued; });
        if (next == self->m_jobs.end()) {
            break;
        }
        const QUuid id = next->id;
        self->m_currentID = id;
        {
            auto run = self->runJob(id, worker->token);
            co_await std::move(run);
        }
        if (self) {
            self->m_currentID.reset();
        }
    }
    worker->finished = true;
    if (!self) {
        co_return;
    }
    // Clears the slot only if it still holds this worker, so that a newer one is not dropped by
    // mistake.
    if (self->m_worker == worker) {
        self->m_worker.reset();
    }
    // A job queued while this worker was winding down found m_worker set and started nothing.
    // Likewise, a cancelled token ends the loop with jobs still waiting. Both are picked up here
    // by a new worker with a fresh token.
    const bool queued = std::any_of(self->m_jobs.begin(), self->m_jobs.end(),
                                    [](const TorrentJob& job) { return job.state == State::queued; });
    if (!self->m_stopping && !self->m_storageBlocked && queued) {
        self->startWorker();
    }
}

// Turns the outcome of the steps into a recorded state, so a failed job does not stop the worker
// from taking the next one. The failure is carried out of the handler first, because C++ does not
// allow co_await inside one.
QCoro::Task<void> TorrentCoordinator::runJob(QUuid id, CancellationToken token)
{
    QPointer<TorrentCoordinator> self(this);
    std::exception_ptr failure;
    bool gone = false;
    try {
        auto steps = runJobSteps(id, token);
        co_await std::move(steps);
    } catch (const JobGone&) {
        // The job's record no longer exists, so there is no state to save; only the leftovers of
        // the run are cleared.
        gone = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        auto ending = endRun(id, failure);
        co_await std::move(ending);
        co_return;
    }
    (void)gone;
    finishRun(id);
}

// Takes one job through metadata, check, download, validation and hand-over. Each stage saves its
// state before its long work starts, and a later run goes through the same stages, skipping what
// the flags and the files on disk show to be done.
QCoro::Task<void> TorrentCoordinator::runJobSteps(QUuid id, CancellationToken token)
{
    QPointer<TorrentCoordinator> self(this);
    // Looks the job up anew on each call, because it can be removed during any await. The
    // reference it returns must not be kept across one.
    const auto lookUp = [self, id]() -> TorrentJob& {
        TorrentJob* job = self ? self->journalJob(id) : nullptr;
        if (!job) {
            throw JobGone();
        }
        return *job;
    };
    lookUp();
    const QString folder = jobFolder(id);

    if (!existsAt(folder + QStringLiteral("/metadata.torrent"))) {
        const QString hash = lookUp().metadata.infoHash;
        // Rebuilds a magnet link from the hash alone. A hash of 40 hex digits is a version 1
        // SHA-1; a longer one is a SHA-256 and needs the multihash prefix, 12 for the algorithm
        // and 20 for its 32 bytes, both in hex.
        const QString source = hash.size() == 40 ? QStringLiteral("magnet:?xt=urn:btih:") + hash
                                                 : QStringLiteral("magnet:?xt=urn:btmh:1220") + hash;
        std::filesystem::create_directories(fsPath(folder));
        setJobState(id, State::downloading, std::nullopt);
        {
            auto saving = writeJournal();
            co_await std::move(saving);
        }
        TorrentMetadata metadata;
        {
            auto inspect = m_engine.inspect(source, folder, token);
            metadata = co_await std::move(inspect);
        }
        token.throwIfCancelled();
        // The selection refers to files by index and size in the recorded metadata, so a different
        // list would lead to the wrong files. The folder is removed so that the next run does not
        // find this metadata.torrent and skip the comparison.
        if (!sameFiles(metadata, lookUp().metadata)) {
            try {
                removeJobFolder(id);
            } catch (...) {
            }
            throw LibraryFailure(invalidMetadata);
        }
        lookUp();
    }

    resolvePayloadFile(QStringLiteral("metadata.torrent"), folder);

    QSet<qint64> downloadSet;
    {
        auto checking = checkBeforeDownload(id);
        downloadSet = co_await std::move(checking);
    }
    // Skipped when every file is held by the library or in order on disk, in which case the job
    // goes straight to verifying.
    if (!lookUp().hashCompleted && !downloadSet.isEmpty()) {
        setJobState(id, State::downloading, std::nullopt);
        {
            auto saving = writeJournal();
            co_await std::move(saving);
        }
        const TorrentJob& job = lookUp();
        // A QSet has no fixed order, so the indices are sorted to hand the engine the same list
        // for the same selection.
        QList<qint64> selected(downloadSet.begin(), downloadSet.end());
        std::sort(selected.begin(), selected.end());
        // Holds a guarded pointer and copies only, so a report that arrives after the coordinator
        // has gone does nothing.
        TorrentEngine::ProgressHandler progress = [self, id, downloadSet, token](const TorrentProgress& value) {
            if (self) {
                self->handleProgress(id, downloadSet, token, value);
            }
        };
        {
            auto download = m_engine.download(job.metadata, selected, job.uploadLimit, folder, progress, token);
            co_await std::move(download);
        }
        // A download that returns normally after a cancel must not be marked complete below.
        token.throwIfCancelled();
        lookUp();
    }

    // Goes to disk in the same save as the verifying state. If the run is cut short during
    // validation, the next one sees the flag and keeps payloads that are in order instead of
    // downloading them again.
    lookUp().hashCompleted = true;
    setJobState(id, State::verifying, std::nullopt);
    {
        auto saving = writeJournal();
        co_await std::move(saving);
    }

    {
        auto validation = validateFiles(id, token);
        co_await std::move(validation);
    }

    // The hand-over's first save marks the job importing, and its last one completed.
    {
        auto handing = handOver(id, token);
        co_await std::move(handing);
    }
    // The job is already saved as completed, so a folder that cannot be cleared must not turn it
    // into a failed one.
    try {
        clearJobFolder(id);
    } catch (...) {
    }
}

// Chooses the state from the kind of failure, saves it, and only then deletes anything or clears
// the run's leftovers.
QCoro::Task<void> TorrentCoordinator::endRun(QUuid id, std::exception_ptr failure)
{
    QPointer<TorrentCoordinator> self(this);
    State state = State::failed;
    std::optional<QString> code;
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        // A shutdown outranks a user's request, so the job is interrupted even if a pause was
        // pending. Otherwise the requested state applies, and a cancel without a request counts as
        // a pause.
        state = m_stopping ? State::interrupted : m_stopRequests.value(id, State::paused);
    } catch (const LibraryFailure& error) {
        code = error.code();
    } catch (...) {
        code = storageError;
    }
    bool recorded = true;
    if (setJobState(id, state, code)) {
        try {
            auto saving = writeJournal();
            co_await std::move(saving);
        } catch (const JobGone&) {
            co_return;
        } catch (...) {
            recorded = false;
        }
    }
    if (!self) {
        co_return;
    }
    // Returns before the folder is removed: a cancelled state that could not be saved leaves the
    // journal on disk still listing the job, so its files stay.
    if (!recorded) {
        takeStorageFailurePath();
        finishRun(id);
        co_return;
    }
    // Reached only when saving did not fail, so the files go after the record of the cancel.
    if (state == State::cancelled) {
        try {
            removeJobFolder(id);
        } catch (...) {
            takeStorageFailurePath();
        }
    }
    finishRun(id);
}

// Stops the queue: startWorker and the worker's loop both test m_storageBlocked. The states are
// changed and published in memory without another save, as saving is what may have just failed.
void TorrentCoordinator::takeStorageFailurePath()
{
    m_storageBlocked = true;
    setErrorCode(storageError);
    for (TorrentJob& job : m_journal.jobs) {
        if (job.isActive()) {
            job.state = State::interrupted;
        }
    }
    publishJobs();
}

// Drops what belonged to this run and signals only real changes. The stop request goes too, or it
// would block the previews and progress of the job's next run.
void TorrentCoordinator::finishRun(const QUuid& id)
{
    if (m_previews.remove(id)) {
        emit previewsChanged();
    }
    if (m_progress.remove(id)) {
        emit progressChanged();
    }
    m_stopRequests.remove(id);
}

void TorrentCoordinator::handleProgress(const QUuid& id, const QSet<qint64>& downloadSet,
                                        const CancellationToken& token, const TorrentProgress& value)
{
    // Reports that come late, after a stop or for a job that is no longer current, are dropped, so
    // they cannot bring back entries that finishRun removed.
    if (m_currentID != id || m_stopRequests.contains(id) || token.isCancelled()) {
        return;
    }
    // A report carries either plain progress or a preview; one with a preview leaves the stored
    // progress as it was.
    if (!value.preview) {
        m_progress.insert(id, value);
        emit progressChanged();
        return;
    }
    const TorrentPreview& preview = *value.preview;
    if (!preview.isValid() || !downloadSet.contains(preview.index)) {
        return;
    }
    const TorrentJob* job = publishedJob(id);
    const TorrentFile* file = job ? job->metadata.file(preview.index) : nullptr;
    // The engine's path and length must match the metadata for that index, so a preview cannot
    // point at a different file.
    if (!file || file->payloadPath() != preview.file || file->size != preview.length) {
        return;
    }
    QList<TorrentPreview> list = m_previews.value(id);
    // Keeps one entry per index: a second report for index 4 replaces the first and moves to the
    // end of the list.
    list.removeIf([&](const TorrentPreview& entry) { return entry.index == preview.index; });
    list.append(preview);
    m_previews.insert(id, list);
    emit previewsChanged();
}

// MARK: - The file steps

QCoro::Task<QSet<qint64>> TorrentCoordinator::checkBeforeDownload(QUuid id)
{
    QPointer<TorrentCoordinator> self(this);
    const QString folder = jobFolder(id);
    // A copy, because entries points into its metadata and must stay valid across the awaits,
    // whatever happens to the journal's own record.
    const TorrentJob start = *journalJob(id);
    // Read before the loop, which clears the journal's flag at the first file to fetch again. With
    // three unvalidated files of a completed download and the second one missing, only the second
    // is fetched; reading the flag live would fetch the third as well.
    const bool completionAtStart = start.hashCompleted;
    QHash<qint64, const TorrentFile*> entries;
    for (const TorrentFile& entry : start.metadata.files) {
        if (!entries.contains(entry.index)) {
            entries.insert(entry.index, &entry);
        }
    }
    QStringList keys;
    for (const TorrentSelectedFile& file : start.files) {
        keys.append(torrentSourceKey(start.metadata.infoHash, file.index));
    }
    // The journal's own record of the file at `position`; the job may change while the event
    // loop runs between slices.
    const auto fileAt = [&](qsizetype position) -> TorrentSelectedFile& {
        TorrentJob* job = self ? journalJob(id) : nullptr;
        if (!job || position >= job->files.size() || job->files[position].id != start.files[position].id) {
            throw JobGone();
        }
        return job->files[position];
    };
    for (qsizetype i = 0; i < start.files.size(); ++i) {
        if (const TorrentFile* entry = entries.value(start.files[i].index)) {
            // A move into the library cut short between its link and its unlink.
            m_library.releaseMovedPayload(keys[i], folder + u'/' + entry->payloadPath());
        }
    }
    // Asked once for all files. The keys were built in the order of start.files, so held[i]
    // answers for the file at position i.
    const QList<bool> held = m_library.containsAdoptedSources(keys);
    QSet<qint64> downloadSet;
    WorkSlice slice;
    for (qsizetype i = 0; i < start.files.size(); ++i) {
        if (slice.isOver()) {
            auto turn = slice.yield();
            co_await std::move(turn);
        }
        TorrentSelectedFile& file = fileAt(i);
        // The library has this file. If its adoption was begun but never marked imported, imported
        // stays false, so the hand-over passes it on again and its group is still assigned.
        if (held[i]) {
            file.validated = true;
            if (!file.adoptionStarted) {
                file.imported = true;
            }
            continue;
        }
        file.imported = false;
        const TorrentFile* entry = entries.value(file.index);
        if (!entry) {
            throw LibraryFailure(invalidMetadata);
        }
        const bool inOrder = acceptablePayload(*entry, file.size, folder);
        bool again = false;
        // An unvalidated file is kept only if it is in order and the download had been completed,
        // since the right size alone does not prove that the content is all there. A validated one
        // is kept if it is in order, or if the library already has an adopted file for that key,
        // extension and size.
        if (!file.validated) {
            again = !inOrder || !completionAtStart;
        } else {
            again = !inOrder && !m_library.hasAdoptedFile(keys[i], torrentPathExtension(entry->path), file.size);
        }
        if (again) {
            downloadSet.insert(file.index);
            // Clearing the flag and the duration makes validateFiles check the new download. These
            // changes are in memory only and reach the disk with the run's next save.
            file.validated = false;
            file.duration.reset();
            journalJob(id)->hashCompleted = false;
        }
    }
    co_return downloadSet;
}

QCoro::Task<void> TorrentCoordinator::validateFiles(QUuid id, CancellationToken token)
{
    QPointer<TorrentCoordinator> self(this);
    const QString folder = jobFolder(id);
    const QList<TorrentSelectedFile> files = journalJob(id)->files;
    // The results are saved a batch at a time, a fiftieth of the files or one, never one save
    // per file: each save rewrites the whole journal, which holds every file of the torrent, so
    // a save per file made the check's writing grow with the square of the file count. A crash
    // costs at most a batch of checks, made again by the next run; what the run saves next (its
    // end, or "importing") holds the rest.
    const qsizetype batch = std::max<qsizetype>(1, files.size() / 50);
    qsizetype unsaved = 0;
    for (const TorrentSelectedFile& selected : files) {
        if (selected.validated) {
            continue;
        }
        token.throwIfCancelled();
        // Copied, since the journal's record may change or vanish while the engine works.
        const TorrentFile entry = torrentFileOf(*journalJob(id), selected.index);
        const QString found = resolvePayloadFile(entry.payloadPath(), folder, selected.size);
        std::optional<double> duration;
        {
            auto validation = m_engine.validate(found, folder, token);
            duration = co_await std::move(validation);
        }
        // A result that arrives after a cancel is dropped, so that file is checked again by the
        // next run.
        token.throwIfCancelled();
        TorrentJob* job = self ? journalJob(id) : nullptr;
        if (!job) {
            throw JobGone();
        }
        // Found by id in the present record, not by position or through the old copy, so the
        // result lands on the right file or the run ends.
        TorrentSelectedFile* file = job->selectedFile(selected.id);
        if (!file) {
            throw JobGone();
        }
        file->duration = duration;
        file->validated = true;
        if (++unsaved >= batch) {
            unsaved = 0;
            auto saving = writeJournal();
            co_await std::move(saving);
        }
    }
}

// A job can outlive the group it was meant for. Its id then becomes empty, so the hand-over does
// not assign files to a group that no longer exists.
std::optional<QUuid> TorrentCoordinator::existingGroup(const std::optional<QUuid>& id) const
{
    if (!id) {
        return std::nullopt;
    }
    const QList<LibraryGroup>& groups = m_groups.groups();
    const bool exists = std::any_of(groups.begin(), groups.end(), [&](const LibraryGroup& group) { return group.id == *id; });
    return exists ? id : std::nullopt;
}

} // namespace quorvel
