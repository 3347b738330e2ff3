/*
 * Keeps the torrent jobs twice: the journal, which the methods edit first, and the published list,
 * which follows once a save has succeeded. A save takes a numbered snapshot, hands it to the
 * writer's thread and is settled back on this thread. Job controls edit the journal and save it;
 * where a failed save must not leave a trace, they put the old journal back. The job being run is
 * not edited from outside: a stop request and its cancelled token leave the change to the worker.
 * Shutdown therefore waits for the worker and the resolutions before its own last save.
 */
#include "downloads/TorrentCoordinator.h"

#include "downloads/TorrentCoordinatorInternal.h"

namespace quorvel {

using namespace torrentcoordinator;

TorrentCoordinator::TorrentCoordinator(const QString& directory, DownloadCoordinator& library,
                                       LibraryGroupStore& groups, TorrentEngine& engine, QObject* parent)
    : QObject(parent), m_library(library), m_groups(groups), m_engine(engine)
{
    std::filesystem::create_directories(fsPath(directory));
    m_directory = realPath(directory);
    removeReplaceLeftovers(m_directory + QStringLiteral("/torrents.json")); // before the first rewrite
    m_writer = std::make_unique<SerialFileWriter>(m_directory + QStringLiteral("/torrents.json"),
                                                  QStringLiteral("torrents.json writer"));
    // Comes last because loading ends in a save, which needs m_writer and m_directory.
    loadJournal();
}

// The writer lets its queued rewrites finish first.
TorrentCoordinator::~TorrentCoordinator() = default;

// Decodes and checks a local journal, so a throw leaves both m_journal and the file as they were.
// Without a file, an empty journal takes the same way and the save creates it.
void TorrentCoordinator::loadJournal()
{
    const QString path = m_directory + QStringLiteral("/torrents.json");
    Journal journal;
    if (existsAt(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throwErrno(EIO, path);
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throwErrno(EIO, path);
        }
        journal = Journal::decode(bytes);
    }
    journal.check([this](const QString& source) { return m_library.originID(source); });
    // After the check, which thus sees the states as the file held them, and before the save,
    // which makes the interruption lasting.
    journal.interruptActiveJobs();
    m_journal = journal;
    saveJournal();
    // Drafts are known only through m_drafts, which starts empty, so folders from an earlier run
    // belong to nothing.
    const QString drafts = draftsFolder();
    if (existsAt(drafts)) {
        std::filesystem::remove_all(fsPath(drafts));
    }
}

QString TorrentCoordinator::draftsFolder() const { return m_directory + QStringLiteral("/Drafts"); }

QString TorrentCoordinator::jobFolder(const QUuid& id) const { return m_directory + u'/' + uuidText(id); }

void TorrentCoordinator::setErrorCode(const std::optional<QString>& code)
{
    m_errorCode = code;
    emit errorCodeChanged();
}

// Publishes the journal as it stands, without a write; settleSave() publishes the list a save
// carried instead.
void TorrentCoordinator::publishJobs()
{
    m_jobs = m_journal.jobs;
    emit jobsChanged();
}

// The pointer leads into m_journal's list, so don't keep it across an append, a removal or an
// assignment. Don't write through it after a snapshot was taken either: the data is then shared,
// and only a new non-const look-up such as this one detaches it.
TorrentJob* TorrentCoordinator::journalJob(const QUuid& id)
{
    for (TorrentJob& job : m_journal.jobs) {
        if (job.id == id) {
            return &job;
        }
    }
    return nullptr;
}

const TorrentJob* TorrentCoordinator::publishedJob(const QUuid& id) const
{
    for (const TorrentJob& job : m_jobs) {
        if (job.id == id) {
            return &job;
        }
    }
    return nullptr;
}

TorrentCoordinator::QueuedSave TorrentCoordinator::queueSave()
{
    // The journal's lists are shared with the snapshot, not copied: the writer's thread encodes
    // the snapshot while this thread goes on with its own copy.
    const Journal snapshot = m_journal;
    // Braces evaluate from left to right: the write is queued before the number is taken. Numbers
    // start at 1, above the initial m_settledSaves of 0.
    QueuedSave save{m_writer->write([snapshot] { return snapshot.encode(); }), ++m_queuedSaves, snapshot.jobs};
    return save;
}

// If save 2 is waited for while save 1 is still awaited, 2 publishes and sets m_settledSaves to 2;
// save 1 then fails the comparison and cannot bring back its older list. A failed save takes its
// number too but publishes nothing, and its failure reaches its own caller either way.
void TorrentCoordinator::settleSave(const QueuedSave& save, std::exception_ptr failure)
{
    // Saves end in the order they were queued, but one that was waited for on the spot settles
    // before an earlier one that was awaited: the earlier one then changes nothing.
    if (save.number > m_settledSaves) {
        m_settledSaves = save.number;
        if (!failure) {
            m_jobs = save.jobs;
            emit jobsChanged();
            m_storageBlocked = false;
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TorrentCoordinator::saveJournal()
{
    const QueuedSave save = queueSave();
    settleSave(save, SerialFileWriter::failureOf(save.written));
}

QCoro::Task<void> TorrentCoordinator::writeJournal()
{
    QPointer<TorrentCoordinator> self(this);
    const QueuedSave save = queueSave();
    std::exception_ptr failure;
    try {
        co_await QFuture<void>(save.written);
    } catch (...) {
        failure = std::current_exception();
    }
    // The coordinator may be destroyed during the wait. No member may be touched then, and JobGone
    // tells the caller to end quietly.
    if (!self) {
        throw JobGone();
    }
    settleSave(save, failure);
}

bool TorrentCoordinator::setJobState(const QUuid& id, State state, const std::optional<QString>& code)
{
    TorrentJob* job = journalJob(id);
    if (!job) {
        return false;
    }
    job->state = state;
    job->errorCode = code;
    return true;
}

// A job that has left the journal causes no write.
void TorrentCoordinator::updateJob(const QUuid& id, State state, const std::optional<QString>& code)
{
    if (setJobState(id, state, code)) {
        saveJournal();
    }
}

void TorrentCoordinator::removeJobFolder(const QUuid& id)
{
    const QString folder = jobFolder(id);
    if (existsAt(folder)) {
        std::filesystem::remove_all(fsPath(folder));
    }
}

void TorrentCoordinator::clearJobFolder(const QUuid& id)
{
    const QString folder = jobFolder(id);
    // Runs before anything is deleted: unless the folder is real and holds "metadata.torrent" as a
    // regular file, this throws and the contents stay.
    resolvePayloadFile(QStringLiteral("metadata.torrent"), folder);
    std::error_code error;
    std::filesystem::directory_iterator entries(fsPath(folder), error);
    if (error) {
        throw std::system_error(error, folder.toStdString());
    }
    for (const auto& entry : entries) {
        if (entry.path().filename() != "metadata.torrent") {
            std::filesystem::remove_all(entry.path());
        }
    }
}

// True while a validated file is not yet marked imported although the library already has an
// origin for its source key. Cancelling or removing the job is refused in that state.
bool TorrentCoordinator::hasPendingAdoption(const TorrentJob& job) const
{
    for (const TorrentSelectedFile& file : job.files) {
        if (!file.imported && file.validated
            && m_library.originID(torrentSourceKey(job.metadata.infoHash, file.index))) {
            return true;
        }
    }
    return false;
}

bool TorrentCoordinator::hasActiveDownloads() const
{
    if (!m_resolutions.isEmpty() || m_worker) {
        return true;
    }
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const TorrentJob& job) { return job.isActive(); });
}

// MARK: - Job controls

TorrentSelectedFile TorrentCoordinator::makeSelectedFile(const TorrentFile& file, const TorrentDraft& draft) const
{
    TorrentSelectedFile selected;
    selected.index = file.index;
    selected.size = file.size;
    selected.name = torrentPathName(file.path);
    // The item id is reused where possible: first the library's origin, then the id the same file
    // had in an earlier job of the same torrent, and only then a new one.
    if (const std::optional<QUuid> origin = m_library.originID(torrentSourceKey(draft.metadata.infoHash, file.index))) {
        selected.id = *origin;
        return selected;
    }
    for (const TorrentJob& job : m_jobs) {
        if (job.metadata.infoHash != draft.metadata.infoHash) {
            continue;
        }
        for (const TorrentSelectedFile& earlier : job.files) {
            if (earlier.index == file.index) {
                selected.id = earlier.id;
                return selected;
            }
        }
    }
    selected.id = QUuid::createUuid();
    return selected;
}

// Answers an existing job that already covers the selection and discards the draft, or turns the
// draft into a job under the draft's own id.
QUuid TorrentCoordinator::enqueue(const TorrentDraft& draft, const QSet<qint64>& selected,
                                  const std::optional<QUuid>& groupID, qint64 uploadLimit)
{
    if (m_stopping) {
        throw LibraryFailure(invalidSelection);
    }
    const auto held = m_drafts.constFind(draft.id);
    // The whole draft is compared, not just its id, so a copy that differs from the held one is
    // refused.
    if (held == m_drafts.constEnd() || !(*held == draft)) {
        throw LibraryFailure(invalidSelection);
    }
    if (selected.isEmpty() || uploadLimit < 0) {
        throw LibraryFailure(invalidSelection);
    }
    for (const qint64 index : selected) {
        const TorrentFile* file = draft.metadata.file(index);
        if (!file || !file->isVideo) {
            throw LibraryFailure(invalidSelection);
        }
    }
    for (const TorrentJob& job : std::as_const(m_jobs)) {
        // A running job whose cancellation is under way is as good as cancelled: answering it
        // would leave the new request with a job that ends without downloading anything.
        const bool cancelled =
            job.state == State::cancelled || m_stopRequests.value(job.id, State::queued) == State::cancelled;
        if (job.metadata.infoHash != draft.metadata.infoHash || cancelled) {
            continue;
        }
        // A job with files 1, 2 and 3 covers a selection of 2 and 3, but not one of 3 and 4.
        const bool covers = std::all_of(selected.begin(), selected.end(), [&](qint64 index) {
            return std::any_of(job.files.begin(), job.files.end(),
                               [&](const TorrentSelectedFile& file) { return file.index == index; });
        });
        if (!covers) {
            continue;
        }
        // An unfinished job is answered whatever its state, without being restarted. A completed
        // one counts only if the library still holds every selected file; otherwise the search
        // goes on and may end in a new job.
        bool ends = job.state != State::completed;
        if (!ends) {
            ends = std::all_of(selected.begin(), selected.end(), [&](qint64 index) {
                return m_library.containsAdoptedSource(torrentSourceKey(draft.metadata.infoHash, index));
            });
        }
        if (ends) {
            discard(draft);
            return job.id;
        }
    }

    TorrentJob job;
    job.id = draft.id;
    job.metadata = draft.metadata;
    // Walks the metadata, not the set, because QSet has no defined order; the job's files keep the
    // torrent's order.
    for (const TorrentFile& file : draft.metadata.files) {
        if (selected.contains(file.index)) {
            job.files.append(makeSelectedFile(file, draft));
        }
    }
    job.groupID = groupID;
    job.added = QDateTime::currentDateTimeUtc();
    job.state = State::queued;
    job.uploadLimit = uploadLimit;

    const QString draftFolder = draftsFolder() + u'/' + uuidText(draft.id);
    const QString folder = jobFolder(job.id);
    // The folder moves before the save, so the written journal doesn't name a job whose folder is
    // still among the drafts. If the move throws, the journal is unchanged.
    std::filesystem::rename(fsPath(draftFolder), fsPath(folder));
    m_journal.jobs.append(job);
    try {
        saveJournal();
    } catch (...) {
        m_journal.jobs.removeLast();
        // The error_code form keeps a failed move back from replacing the save's failure. The
        // draft is still in m_drafts, so the caller can try again.
        std::error_code ignored;
        std::filesystem::rename(fsPath(folder), fsPath(draftFolder), ignored);
        throw;
    }
    m_drafts.remove(draft.id);
    startWorker();
    return job.id;
}

void TorrentCoordinator::pause(const QUuid& id) { stop(id, State::paused); }

void TorrentCoordinator::cancel(const QUuid& id) { stop(id, State::cancelled); }

void TorrentCoordinator::stop(const QUuid& id, State target)
{
    const TorrentJob* job = journalJob(id);
    if (!job || job->state == State::completed || job->state == State::cancelled) {
        return;
    }
    if (target == State::cancelled && hasPendingAdoption(*job)) {
        setErrorCode(importPending);
        return;
    }
    if (m_previews.remove(id)) {
        emit previewsChanged();
    }
    // For the running job only the wish is recorded, before the token is cancelled, so that the
    // target is there when the run notices. The journal is not changed here.
    if (m_currentID == id) {
        m_stopRequests.insert(id, target);
        if (m_worker) {
            m_worker->token.cancel();
        }
        return;
    }
    try {
        // Saved first: if the write fails, the job's folder is kept.
        updateJob(id, target, std::nullopt);
        if (target == State::cancelled) {
            removeJobFolder(id);
        }
    } catch (...) {
        setErrorCode(storageError);
    }
}

void TorrentCoordinator::resume(const QUuid& id)
{
    if (m_stopping || m_currentID == id) {
        return;
    }
    const TorrentJob* job = journalJob(id);
    if (!job || job->isActive()) {
        return;
    }
    if (job->state == State::completed) {
        const QString hash = job->metadata.infoHash;
        const QList<TorrentSelectedFile> files = job->files;
        // A completed job is queued again only if the library lacks at least one of its files.
        const bool allHeld = std::all_of(files.begin(), files.end(), [&](const TorrentSelectedFile& file) {
            return m_library.containsAdoptedSource(torrentSourceKey(hash, file.index));
        });
        if (allHeld) {
            return;
        }
    }
    const Journal before = m_journal;
    // Looked up again on purpose: `before` shares its list with m_journal, and this non-const
    // look-up detaches them. Writing through `job` would change the copy meant for the rollback as
    // well.
    TorrentJob* queued = journalJob(id);
    queued->state = State::queued;
    queued->errorCode.reset();
    try {
        saveJournal();
    } catch (...) {
        m_journal = before;
        throw;
    }
    startWorker();
}

// Paused and interrupted jobs are left out, as are those with an adoption pending.
QList<QUuid> TorrentCoordinator::clearableRecordIDs() const
{
    QList<QUuid> ids;
    for (const TorrentJob& job : m_jobs) {
        if ((job.state == State::completed || job.state == State::failed || job.state == State::cancelled)
            && !hasPendingAdoption(job)) {
            ids.append(job.id);
        }
    }
    return ids;
}

void TorrentCoordinator::clearRecords()
{
    // Walks a list of ids made beforehand, since each removal changes m_jobs. A removal that
    // throws ends the loop, and the remaining records stay.
    for (const QUuid& id : clearableRecordIDs()) {
        removeRecord(id);
    }
}

void TorrentCoordinator::removeRecord(const QUuid& id)
{
    const TorrentJob* job = publishedJob(id);
    // The running job is refused by its id too, whatever state the published list shows for it.
    if (!job || job->isActive() || m_currentID == id) {
        return;
    }
    if (hasPendingAdoption(*job)) {
        throw LibraryFailure(importPending);
    }
    const Journal before = m_journal;
    m_journal.jobs.removeIf([&](const TorrentJob& entry) { return entry.id == id; });
    try {
        saveJournal();
    } catch (...) {
        m_journal = before;
        throw;
    }
    // Only after the save: a failed one brings the record back, and its files must still be there.
    removeJobFolder(id);
}

QCoro::Task<void> TorrentCoordinator::shutdown()
{
    // Set before the first wait, so enqueue() and resume() start nothing new meanwhile.
    m_stopping = true;
    const QList<std::shared_ptr<Resolution>> resolutions = m_resolutions.values();
    for (const auto& resolution : resolutions) {
        resolution->token.cancel();
    }
    // The shared pointers keep the `finished` flags readable during the waits, even if the
    // coordinator is destroyed; `self` is tested before members are used again.
    const std::shared_ptr<Worker> worker = m_worker;
    if (worker) {
        worker->token.cancel();
    }
    QPointer<TorrentCoordinator> self(this);
    for (const auto& resolution : resolutions) {
        while (!resolution->finished) {
            auto pause = pauseFor(10ms);
            co_await std::move(pause);
        }
    }
    while (worker && !worker->finished) {
        auto pause = pauseFor(10ms);
        co_await std::move(pause);
    }
    if (!self) {
        co_return;
    }
    // Done after the worker has finished, so the state it gave its job stands and only jobs still
    // counted as active become interrupted.
    for (TorrentJob& job : m_journal.jobs) {
        if (job.isActive()) {
            job.state = State::interrupted;
        }
    }
    const QList<TorrentDraft> drafts = m_drafts.values();
    for (const TorrentDraft& draft : drafts) {
        discard(draft);
    }
    // The last save follows every one queued before it: once it ends, nothing waits for the disk.
    try {
        auto saving = writeJournal();
        co_await std::move(saving);
    } catch (const JobGone&) {
        co_return;
    } catch (...) {
        if (self) {
            setErrorCode(storageError);
        }
    }
}

} // namespace quorvel
