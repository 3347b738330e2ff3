// The library façade both download kinds use: files, deletion, renaming, playback and preview
// progress.
#include "downloads/DownloadCoordinator.h"

#include "downloads/DownloadCoordinatorInternal.h"

namespace quorvel {

using namespace downloadcoordinator;

// Turns a stored path into an absolute one, accepting only "Media/<uuid>.<media extension>". The
// file itself need not exist, so the method also serves to work out the destination of a move.
QString DownloadCoordinator::libraryFileURL(const QString& relativePath) const
{
    // Exactly two pieces are allowed, so "Media/../x.mp4" fails with three pieces and "x.mp4"
    // fails with one.
    const QStringList pieces = relativePath.split(u'/');
    if (pieces.size() != 2 || pieces[0] != QLatin1String("Media")) {
        throw LibraryFailure(storageError);
    }
    const QString& name = pieces[1];
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    if (!PersistedJson::parseUuid(base) || !MediaLibraryService::isMediaExtension(extension)) {
        throw LibraryFailure(storageError);
    }
    const QString result = m_documents + u'/' + relativePath;
    const QString media = m_documents + QStringLiteral("/Media");
    // The Media folder is examined without following links, since realPath() below would resolve a
    // linked folder on both sides and find them equal.
    const std::optional<struct stat> folder = entryAt(media);
    if (!folder) {
        throwErrno(ENOENT, media);
    }
    if (S_ISLNK(folder->st_mode)) {
        throw LibraryFailure(storageError);
    }
    // The parent is resolved rather than the file, because realpath fails for a file that does not
    // exist yet.
    const std::optional<QString> parent = realPath(QFileInfo(result).absolutePath());
    const std::optional<QString> resolvedMedia = realPath(media);
    if (!parent || !resolvedMedia || *parent != *resolvedMedia) {
        throw LibraryFailure(storageError);
    }
    return result;
}

// With a service set, the lookup is left to it. Otherwise the item must have a file source and a
// regular file on disk; a missing entry is thrown as ENOENT, and a link or folder at that path as
// fileMissing.
QString DownloadCoordinator::fileURL(const MediaLibraryItem& item) const
{
    if (m_service) {
        return m_service->fileURL(item).toLocalFile();
    }
    if (!item.source.isFile()) {
        throw LibraryFailure(fileMissing);
    }
    const QString path = libraryFileURL(item.source.value);
    const std::optional<struct stat> entry = entryAt(path);
    if (!entry) {
        throwErrno(ENOENT, path);
    }
    if (!S_ISREG(entry->st_mode)) {
        throw LibraryFailure(fileMissing);
    }
    return path;
}

// Records the deletion in the journal before anything is removed, so that an interrupted deletion
// leaves the item's details on disk. An item the catalog no longer has is not an error: the
// current list is published and the call ends.
void DownloadCoordinator::deleteItem(const MediaLibraryItem& argument)
{
    QList<MediaLibraryItem> items = m_catalog.items();
    const auto found = std::find_if(items.begin(), items.end(), [&](const MediaLibraryItem& i) { return i.id == argument.id; });
    if (found == items.end()) {
        publishItems(items);
        return;
    }
    // From here on the catalog's own entry is used, not the caller's copy, which may hold an older
    // source.
    const MediaLibraryItem item = *found;
    if (!item.source.isFile()) {
        throw LibraryFailure(storageError);
    }
    // Called only for its checks: a path outside the library's rules throws here, before the
    // journal is touched.
    libraryFileURL(item.source.value);
    // Both tests are needed. A worker stays in m_workers until its run has ended, even when the
    // job's state is already final, and a job can be active without having a worker.
    const bool busy = m_workers.contains(item.id) || std::any_of(m_jobs.begin(), m_jobs.end(), [&](const DownloadJob& job) {
                          return job.id == item.id && job.isActive();
                      });
    if (busy) {
        throw LibraryFailure(itemBusy);
    }
    m_journal.deleting = item;
    saveJournal();
    finishDeleting(item);
    refreshItems();
}

// The name is trimmed before the check, so a name made only of spaces is refused. Only the catalog
// entry changes; the file keeps its UUID name.
void DownloadCoordinator::rename(const QUuid& id, const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        throw LibraryFailure(nameInvalid);
    }
    QList<MediaLibraryItem> items = m_catalog.items();
    const auto found = std::find_if(items.begin(), items.end(), [&](const MediaLibraryItem& i) { return i.id == id; });
    if (found == items.end()) {
        throw LibraryFailure(QStringLiteral("library_video_missing"));
    }
    MediaLibraryItem item = *found;
    item.name = trimmed;
    m_catalog.save(item);
    refreshItems();
}

// Finds the library item a playback record belongs to and stores its position there. A record
// matches by the historyID saved earlier, by the item's UUID as text, or by the address of its
// file; the first item that fits wins.
void DownloadCoordinator::recordPlaybackProgress(const MediaRecord& record)
{
    const MediaLibraryItem* match = nullptr;
    for (const MediaLibraryItem& item : items()) {
        if ((item.historyID && *item.historyID == record.id) || uuidText(item.id) == record.id) {
            match = &item;
            break;
        }
        // An item whose file is missing or refused makes fileURL() throw. That must not end the
        // search, since a later item may still match.
        try {
            if (MediaLibraryService::fileAddress(fileURL(item)) == record.id) {
                match = &item;
                break;
            }
        } catch (...) {
        }
    }
    if (!match) {
        return;
    }
    const PortableResumeState resume(record.position, record.duration, record.playbackRate, record.lastPlayed);
    if (!resume.isValid()) {
        return;
    }
    // An unchanged position under the same history id is not written again, which spares a catalog
    // save and a refresh.
    if (match->resume == resume && match->historyID == record.id) {
        return;
    }
    // A copy is changed because match points into the published list, which refreshItems() may
    // replace.
    MediaLibraryItem item = *match;
    item.resume = resume;
    item.historyID = record.id;
    // A record with duration 0 leaves the known duration in place.
    if (record.duration > 0) {
        item.duration = record.duration;
    }
    m_catalog.save(item);
    refreshItems();
}

// Removes the work folder, the media file, the catalog entry and then each trace in the journal.
// The file may already be gone, so a call that failed partway can be made again.
void DownloadCoordinator::removeForPrivacy(const MediaLibraryItem& item)
{
    const bool busy = m_workers.contains(item.id) || std::any_of(m_jobs.begin(), m_jobs.end(), [&](const DownloadJob& job) {
                          return job.id == item.id && job.isActive();
                      });
    if (busy) {
        throw LibraryFailure(itemBusy);
    }
    removeWorkFolder(item.id);
    if (item.source.isFile()) {
        const QString path = libraryFileURL(item.source.value);
        if (existsAt(path)) {
            removeFile(path);
        }
    }
    m_catalog.removeForPrivacy(item.id);
    m_journal.origins.removeIf([&](const Origin& origin) { return origin.id == item.id; });
    m_journal.jobs.removeIf([&](const DownloadJob& job) { return job.id == item.id; });
    // A pending import or deletion of this item is dropped as well, otherwise the saved journal
    // would still name it.
    if (m_journal.localImport && m_journal.localImport->id == item.id) {
        m_journal.localImport.reset();
    }
    if (m_journal.deleting && m_journal.deleting->id == item.id) {
        m_journal.deleting.reset();
    }
    saveJournal();
    refreshItems();
}

// Takes back an item whose file is already in place, recording its origin in the journal before
// the catalog entry is saved.
void DownloadCoordinator::adoptRestoredPrivateItem(const MediaLibraryItem& item)
{
    // The result is not needed; the call throws if the item's file cannot be found.
    fileURL(item);
    const QList<MediaLibraryItem> items = m_catalog.items();
    const auto found = std::find_if(items.begin(), items.end(), [&](const MediaLibraryItem& i) { return i.id == item.id; });
    // The same id with another source would redirect an existing entry to a different file, so it
    // is refused. The same source simply updates the entry.
    if (found != items.end() && !(found->source == item.source)) {
        throw LibraryFailure(storageError);
    }
    // Kept so that a failed save leaves the journal in memory as it was.
    const Journal copy = m_journal;
    const bool known = std::any_of(m_journal.origins.begin(), m_journal.origins.end(),
                                   [&](const Origin& origin) { return origin.id == item.id; });
    if (!known) {
        m_journal.origins.append(
            Origin{item.id, QString(), 0, std::nullopt, QStringLiteral("local:") + uuidText(item.id)});
    }
    try {
        saveJournal();
    } catch (...) {
        m_journal = copy;
        throw;
    }
    m_catalog.save(item);
    refreshItems();
}

// A library item takes precedence over a job with the same id, even if it has no position. Jobs
// are read from the journal, which may be ahead of the published list.
std::optional<PortableResumeState> DownloadCoordinator::previewResume(const QUuid& id) const
{
    for (const MediaLibraryItem& item : items()) {
        if (item.id == id) {
            return item.resume;
        }
    }
    for (const DownloadJob& job : m_journal.jobs) {
        if (job.id == id) {
            return job.previewResume;
        }
    }
    return std::nullopt;
}

// Stores a position reached in a preview, in the library if the item is there and otherwise in the
// journal's job. Positions without a positive duration and a valid play date are ignored, as are
// unknown ids. The future returned for a queued save is that of the write itself.
QFuture<void> DownloadCoordinator::recordPreviewProgress(const QUuid& id, const PortableResumeState& resume)
{
    if (!resume.isValid() || !(resume.duration > 0) || !resume.lastPlayed || !resume.lastPlayed->isValid()) {
        return QtFuture::makeReadyFuture();
    }
    if (applyPreviewResume(id, resume)) {
        return QtFuture::makeReadyFuture();
    }
    DownloadJob* job = journalJob(id);
    if (!job) {
        return QtFuture::makeReadyFuture();
    }
    // Only a strictly newer date is accepted, so reports arriving late or twice change nothing. A
    // report of 10:00 after one of 10:05 is dropped.
    if (job->previewResume && job->previewResume->lastPlayed && *job->previewResume->lastPlayed >= *resume.lastPlayed) {
        return QtFuture::makeReadyFuture();
    }
    const std::optional<PortableResumeState> previous = job->previewResume;
    job->previewResume = resume;
    const QueuedSave save = queueSave();
    settlePreviewSave(QPointer<DownloadCoordinator>(this), save, id, previous, resume);
    return save.written;
}

// Waits for the queued write and undoes the position if it failed. The arguments are taken by
// value because the coroutine outlives the call that started it, and self is tested after the wait
// since the coordinator may be gone by then.
QCoro::Task<void> DownloadCoordinator::settlePreviewSave(QPointer<DownloadCoordinator> self, QueuedSave save, QUuid id,
                                                         std::optional<PortableResumeState> previous,
                                                         PortableResumeState resume)
{
    std::exception_ptr failure;
    try {
        co_await QFuture<void>(save.written);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // Back to what the journal last written holds (saves before it may have failed too),
        // unless a later position took its place meanwhile.
        DownloadJob* job = self->journalJob(id);
        if (job && job->previewResume == std::optional<PortableResumeState>(resume)) {
            const auto written = std::find_if(self->m_jobs.begin(), self->m_jobs.end(),
                                              [&](const DownloadJob& j) { return j.id == id; });
            job->previewResume = written != self->m_jobs.end() ? written->previewResume : previous;
        }
    }
    try {
        self->settleSave(save, failure);
    } catch (...) {
    }
}

// Returns whether the library has the item, not whether anything was saved: an older or equal
// position also gives true, so the caller does not go on to look for a job.
bool DownloadCoordinator::applyPreviewResume(const QUuid& id, const PortableResumeState& resume)
{
    const QList<MediaLibraryItem>& listed = items();
    const auto found = std::find_if(listed.cbegin(), listed.cend(), [&](const MediaLibraryItem& i) { return i.id == id; });
    if (found == listed.cend()) {
        return false;
    }
    const QDateTime incoming = resume.lastPlayed.value_or(distantPast());
    if (found->resume && found->resume->lastPlayed && *found->resume->lastPlayed >= incoming) {
        return true;
    }
    MediaLibraryItem item = *found;
    item.resume = resume;
    m_catalog.save(item);
    refreshItems();
    return true;
}

} // namespace quorvel
