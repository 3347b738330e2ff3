// What the private space and the download preview ask of the torrent jobs.
#include "downloads/TorrentCoordinator.h"

#include "downloads/TorrentCoordinatorInternal.h"

namespace quorvel {

using namespace torrentcoordinator;

// The id is a file's, not a job's. A file that no job holds can always be removed, and one busy
// job among several holding it is enough to refuse.
bool TorrentCoordinator::canRemoveForPrivacy(const QUuid& id) const
{
    for (const TorrentJob& job : m_jobs) {
        const bool holds = std::any_of(job.files.begin(), job.files.end(),
                                       [&](const TorrentSelectedFile& file) { return file.id == id; });
        // The current job counts as busy whatever its published state says, since its run may
        // still be touching the files.
        if (holds && (job.isActive() || m_currentID == job.id || hasPendingAdoption(job))) {
            return false;
        }
    }
    return true;
}

void TorrentCoordinator::removeRecordsForPrivacy(const QUuid& id)
{
    // Tested before the first record goes, so a refusal leaves all of them in place.
    if (!canRemoveForPrivacy(id)) {
        throw LibraryFailure(QStringLiteral("private_item_busy"));
    }
    // The ids are collected first, so the walk over m_jobs has ended before removeRecord runs,
    // whatever that does to the list.
    QList<QUuid> holding;
    for (const TorrentJob& job : std::as_const(m_jobs)) {
        if (std::any_of(job.files.begin(), job.files.end(), [&](const TorrentSelectedFile& file) { return file.id == id; })) {
            holding.append(job.id);
        }
    }
    for (const QUuid& jobID : std::as_const(holding)) {
        removeRecord(jobID);
    }
}

// Answers only while the job is the current one, is published as downloading and has no stop
// pending. In every other case the caller gets nothing, even if m_previews still has an entry.
std::optional<TorrentCoordinator::PreviewSource> TorrentCoordinator::previewSource(const QUuid& jobID,
                                                                                   qint64 index) const
{
    if (m_currentID != jobID || m_stopRequests.contains(jobID) || m_stopping) {
        return std::nullopt;
    }
    const TorrentJob* job = publishedJob(jobID);
    if (!job || job->state != State::downloading) {
        return std::nullopt;
    }
    for (const TorrentPreview& preview : m_previews.value(jobID)) {
        if (preview.index == index) {
            return PreviewSource{jobFolder(jobID), preview};
        }
    }
    return std::nullopt;
}

std::optional<PortableResumeState> TorrentCoordinator::previewResume(const QUuid& id) const
{
    // The library comes first: once it holds the item, its answer stands even when it is empty,
    // and the journal's older position is not consulted.
    for (const MediaLibraryItem& item : m_library.items()) {
        if (item.id == id) {
            return item.resume;
        }
    }
    for (const TorrentJob& job : m_journal.jobs) {
        for (const TorrentSelectedFile& file : job.files) {
            if (file.id == id) {
                return file.previewResume;
            }
        }
    }
    return std::nullopt;
}

// The new position is in memory at once and the returned future follows its save. Input that is
// ignored, and a position the library takes, give a future that is already finished.
QFuture<void> TorrentCoordinator::recordPreviewProgress(const QUuid& id, const PortableResumeState& resume)
{
    // Written as a negated comparison so that a duration that is NaN is refused too.
    if (!resume.isValid() || !(resume.duration > 0) || !resume.lastPlayed || !resume.lastPlayed->isValid()) {
        return QtFuture::makeReadyFuture();
    }
    if (m_library.applyPreviewResume(id, resume)) {
        return QtFuture::makeReadyFuture();
    }
    for (TorrentJob& job : m_journal.jobs) {
        TorrentSelectedFile* file = job.selectedFile(id);
        if (!file) {
            continue;
        }
        // Only a strictly later time replaces the stored one: with 12:05 stored, a report of 12:05
        // or 12:04 changes nothing.
        if (file->previewResume && file->previewResume->lastPlayed
            && *file->previewResume->lastPlayed >= *resume.lastPlayed) {
            return QtFuture::makeReadyFuture();
        }
        const std::optional<PortableResumeState> old = file->previewResume;
        file->previewResume = resume;
        const QueuedSave save = queueSave();
        // Nobody awaits this task, so it gets a guarded pointer and copies of all it needs, and
        // can finish after the coordinator has gone.
        settlePreviewSave(QPointer<TorrentCoordinator>(this), save, id, old, resume);
        return save.written;
    }
    return QtFuture::makeReadyFuture();
}

QCoro::Task<void> TorrentCoordinator::settlePreviewSave(QPointer<TorrentCoordinator> self, QueuedSave save, QUuid id,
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
        for (TorrentJob& job : self->m_journal.jobs) {
            TorrentSelectedFile* file = job.selectedFile(id);
            // Tells whether the failed position is still the current one. If 20 s failed to save
            // but 30 s was recorded meanwhile, the 30 s stays.
            if (!file || file->previewResume != std::optional<PortableResumeState>(resume)) {
                continue;
            }
            file->previewResume = previous;
            // The published jobs outrank previous, which may itself never have reached the disk.
            // With 10 s written and the saves of 20 s and 30 s both failing, previous is 20 s for
            // the second failure, but the published record restores 10 s.
            for (const TorrentJob& written : std::as_const(self->m_jobs)) {
                for (const TorrentSelectedFile& saved : written.files) {
                    if (written.id == job.id && saved.id == id) {
                        file->previewResume = saved.previewResume;
                    }
                }
            }
        }
    }
    // Nothing may escape from a task that nobody awaits; the caller learns of a failed save from
    // the future it was given.
    try {
        self->settleSave(save, failure);
    } catch (...) {
    }
}

} // namespace quorvel
