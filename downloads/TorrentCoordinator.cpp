#include "downloads/TorrentCoordinator.h"

#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/Pause.h"
#include "downloads/PayloadFile.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

using State = TorrentJob::State;
using namespace std::chrono_literals;

const QString storageError = QStringLiteral("torrent_storage_error");
const QString invalidSource = QStringLiteral("torrent_invalid_source");
const QString invalidSelection = QStringLiteral("torrent_invalid_selection");
const QString invalidMetadata = QStringLiteral("torrent_invalid_metadata");
const QString invalidMedia = QStringLiteral("invalid_media");
const QString importPending = QStringLiteral("download_import_pending");

QString uuidText(const QUuid& id) { return PersistedJson::uuidString(id); }

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

[[noreturn]] void throwErrno(int error, const QString& path)
{
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

bool existsAt(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        throwErrno(errno, path);
    }
    return QFile::decodeName(resolved);
}

// The payload of a selected file is in order when it is where the worker puts it, a regular
// file of exactly its size reached without links.
bool acceptablePayload(const TorrentFile& file, qint64 size, const QString& folder)
{
    try {
        resolvePayloadFile(file.payloadPath(), folder, size);
        return true;
    } catch (...) {
        return false;
    }
}

const TorrentFile& torrentFileOf(const TorrentJob& job, qint64 index)
{
    const TorrentFile* file = job.metadata.file(index);
    if (!file) {
        throw LibraryFailure(invalidMetadata);
    }
    return *file;
}

bool sameFiles(const TorrentMetadata& a, const TorrentMetadata& b) { return a == b; }

} // namespace

TorrentCoordinator::TorrentCoordinator(const QString& directory, DownloadCoordinator& library,
                                       LibraryGroupStore& groups, TorrentEngine& engine, QObject* parent)
    : QObject(parent), m_library(library), m_groups(groups), m_engine(engine)
{
    std::filesystem::create_directories(fsPath(directory));
    m_directory = realPath(directory);
    loadJournal();
}

TorrentCoordinator::~TorrentCoordinator() = default;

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
    journal.interruptActiveJobs();
    m_journal = journal;
    saveJournal();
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

void TorrentCoordinator::publishJobs()
{
    m_jobs = m_journal.jobs;
    emit jobsChanged();
}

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

void TorrentCoordinator::saveJournal()
{
    const QString path = m_directory + QStringLiteral("/torrents.json");
    const QByteArray bytes = m_journal.encode();
    const std::error_code error = m_journalWriter ? m_journalWriter(path, bytes) : atomicReplace(path, bytes);
    if (error) {
        throw std::system_error(error, path.toStdString());
    }
    publishJobs();
    m_storageBlocked = false;
}

void TorrentCoordinator::updateJob(const QUuid& id, State state, const std::optional<QString>& code)
{
    TorrentJob* job = journalJob(id);
    if (!job) {
        return;
    }
    job->state = state;
    job->errorCode = code;
    saveJournal();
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

// MARK: - Resolution and drafts

QCoro::Task<TorrentDraft> TorrentCoordinator::resolve(QString source, CancellationToken token)
{
    if (m_stopping) {
        throw CancelledError();
    }
    const QUuid workID = QUuid::createUuid();
    const QUuid draftID = QUuid::createUuid();
    const QString work = draftsFolder() + u'/' + uuidText(workID);
    std::filesystem::create_directories(fsPath(work));

    QPointer<TorrentCoordinator> self(this);
    std::exception_ptr failure;
    std::optional<TorrentDraft> draft;
    try {
        QString engineSource;
        if (source.toLower().startsWith(QLatin1String("magnet:"))) {
            if (source.toUtf8().size() > maximumMagnetBytes) {
                throw LibraryFailure(invalidSource);
            }
            const QUrl url(source, QUrl::StrictMode);
            if (!url.isValid() || url.scheme().toLower() != QLatin1String("magnet") || !url.hasQuery()) {
                throw LibraryFailure(invalidSource);
            }
            const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
            const bool hasHash = std::any_of(items.begin(), items.end(), [](const auto& item) {
                return item.first == QLatin1String("xt")
                    && (item.second.startsWith(QLatin1String("urn:btih:"))
                        || item.second.startsWith(QLatin1String("urn:btmh:")));
            });
            if (items.isEmpty() || !hasHash) {
                throw LibraryFailure(invalidSource);
            }
            engineSource = source;
        } else {
            if (!source.startsWith(u'/') || torrentPathExtension(source) != QLatin1String("torrent")) {
                throw LibraryFailure(invalidSource);
            }
            const QByteArray name = QFile::encodeName(source);
            struct stat st;
            if (::lstat(name.constData(), &st) != 0) {
                throwErrno(errno, source);
            }
            if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > maximumTorrentFileBytes) {
                throw LibraryFailure(invalidSource);
            }
            // No link may be followed and nothing may block, whatever the path names by now.
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) {
                if (errno == ELOOP) {
                    throw LibraryFailure(invalidSource);
                }
                throwErrno(errno, source);
            }
            QByteArray bytes;
            try {
                struct stat opened;
                if (::fstat(fd, &opened) != 0) {
                    throwErrno(errno, source);
                }
                if (!S_ISREG(opened.st_mode)) {
                    throw LibraryFailure(invalidSource);
                }
                QByteArray buffer(1 << 16, Qt::Uninitialized);
                while (bytes.size() <= maximumTorrentFileBytes) {
                    const ssize_t count = ::read(fd, buffer.data(), size_t(buffer.size()));
                    if (count < 0) {
                        if (errno == EINTR) {
                            continue;
                        }
                        throwErrno(errno, source);
                    }
                    if (count == 0) {
                        break;
                    }
                    bytes.append(buffer.constData(), count);
                }
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (bytes.size() < 1 || bytes.size() > maximumTorrentFileBytes) {
                ::close(fd);
                throw LibraryFailure(invalidSource);
            }
            // A copy of our own: the job folder holds nothing but single-link regular files.
            const QString copy = work + QStringLiteral("/source.torrent");
            if (const std::error_code error = atomicReplace(copy, bytes)) {
                ::close(fd);
                throw std::system_error(error, copy.toStdString());
            }
            ::close(fd);
            engineSource = copy;
        }

        auto resolution = std::make_shared<Resolution>();
        m_resolutions.insert(draftID, resolution);
        const auto forward = token.onCancel([resolution] { resolution->token.cancel(); });
        std::exception_ptr inspectFailure;
        TorrentMetadata metadata;
        {
            auto inspect = m_engine.inspect(engineSource, work, resolution->token);
            try {
                metadata = co_await std::move(inspect);
            } catch (...) {
                inspectFailure = std::current_exception();
            }
        }
        resolution->finished = true;
        if (inspectFailure) {
            std::rethrow_exception(inspectFailure);
        }
        if (!self || token.isCancelled() || m_stopping) {
            throw CancelledError();
        }
        validateTorrentMetadata(metadata);
        try {
            resolvePayloadFile(QStringLiteral("metadata.torrent"), work);
        } catch (const LibraryFailure&) {
            throw LibraryFailure(invalidMedia);
        } catch (const std::system_error&) {
            throw LibraryFailure(invalidMedia);
        }
        struct stat st;
        const QString metadataFile = work + QStringLiteral("/metadata.torrent");
        if (::lstat(QFile::encodeName(metadataFile).constData(), &st) != 0) {
            throwErrno(errno, metadataFile);
        }
        if (st.st_size < 1 || st.st_size > maximumTorrentFileBytes) {
            throw LibraryFailure(invalidMetadata);
        }
        const QString folder = draftsFolder() + u'/' + uuidText(draftID);
        std::filesystem::rename(fsPath(work), fsPath(folder));
        draft = TorrentDraft{draftID, metadata};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            m_resolutions.remove(draftID);
        }
        std::error_code ignored;
        std::filesystem::remove_all(fsPath(work), ignored);
        std::rethrow_exception(failure);
    }
    m_drafts.insert(draftID, *draft);
    m_resolutions.remove(draftID);
    co_return *draft;
}

void TorrentCoordinator::discard(const TorrentDraft& draft)
{
    if (!m_drafts.remove(draft.id)) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(draftsFolder() + u'/' + uuidText(draft.id)), ignored);
}

// MARK: - Job controls

TorrentSelectedFile TorrentCoordinator::makeSelectedFile(const TorrentFile& file, const TorrentDraft& draft) const
{
    TorrentSelectedFile selected;
    selected.index = file.index;
    selected.size = file.size;
    selected.name = torrentPathName(file.path);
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

QUuid TorrentCoordinator::enqueue(const TorrentDraft& draft, const QSet<qint64>& selected,
                                  const std::optional<QUuid>& groupID, qint64 uploadLimit)
{
    if (m_stopping) {
        throw LibraryFailure(invalidSelection);
    }
    const auto held = m_drafts.constFind(draft.id);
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
        const bool covers = std::all_of(selected.begin(), selected.end(), [&](qint64 index) {
            return std::any_of(job.files.begin(), job.files.end(),
                               [&](const TorrentSelectedFile& file) { return file.index == index; });
        });
        if (!covers) {
            continue;
        }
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
    std::filesystem::rename(fsPath(draftFolder), fsPath(folder));
    m_journal.jobs.append(job);
    try {
        saveJournal();
    } catch (...) {
        m_journal.jobs.removeLast();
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
    if (m_currentID == id) {
        m_stopRequests.insert(id, target);
        if (m_worker) {
            m_worker->token.cancel();
        }
        return;
    }
    try {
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
        const bool allHeld = std::all_of(files.begin(), files.end(), [&](const TorrentSelectedFile& file) {
            return m_library.containsAdoptedSource(torrentSourceKey(hash, file.index));
        });
        if (allHeld) {
            return;
        }
    }
    const Journal before = m_journal;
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
    for (const QUuid& id : clearableRecordIDs()) {
        removeRecord(id);
    }
}

void TorrentCoordinator::removeRecord(const QUuid& id)
{
    const TorrentJob* job = publishedJob(id);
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
    removeJobFolder(id);
}

QCoro::Task<void> TorrentCoordinator::shutdown()
{
    m_stopping = true;
    const QList<std::shared_ptr<Resolution>> resolutions = m_resolutions.values();
    for (const auto& resolution : resolutions) {
        resolution->token.cancel();
    }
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
    for (TorrentJob& job : m_journal.jobs) {
        if (job.isActive()) {
            job.state = State::interrupted;
        }
    }
    const QList<TorrentDraft> drafts = m_drafts.values();
    for (const TorrentDraft& draft : drafts) {
        discard(draft);
    }
    try {
        saveJournal();
    } catch (...) {
        setErrorCode(storageError);
    }
}

// MARK: - Privacy and preview services

bool TorrentCoordinator::canRemoveForPrivacy(const QUuid& id) const
{
    for (const TorrentJob& job : m_jobs) {
        const bool holds = std::any_of(job.files.begin(), job.files.end(),
                                       [&](const TorrentSelectedFile& file) { return file.id == id; });
        if (holds && (job.isActive() || m_currentID == job.id || hasPendingAdoption(job))) {
            return false;
        }
    }
    return true;
}

void TorrentCoordinator::removeRecordsForPrivacy(const QUuid& id)
{
    if (!canRemoveForPrivacy(id)) {
        throw LibraryFailure(QStringLiteral("private_item_busy"));
    }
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

void TorrentCoordinator::recordPreviewProgress(const QUuid& id, const PortableResumeState& resume)
{
    if (!resume.isValid() || !(resume.duration > 0) || !resume.lastPlayed || !resume.lastPlayed->isValid()) {
        return;
    }
    if (m_library.applyPreviewResume(id, resume)) {
        return;
    }
    for (TorrentJob& job : m_journal.jobs) {
        TorrentSelectedFile* file = job.selectedFile(id);
        if (!file) {
            continue;
        }
        if (file->previewResume && file->previewResume->lastPlayed
            && *file->previewResume->lastPlayed >= *resume.lastPlayed) {
            return;
        }
        const std::optional<PortableResumeState> old = file->previewResume;
        file->previewResume = resume;
        const QUuid jobID = job.id;
        try {
            saveJournal();
        } catch (...) {
            if (TorrentJob* again = journalJob(jobID)) {
                if (TorrentSelectedFile* restored = again->selectedFile(id)) {
                    restored->previewResume = old;
                }
            }
            throw;
        }
        return;
    }
}

// MARK: - The worker

void TorrentCoordinator::startWorker()
{
    if (m_worker || m_stopping || m_storageBlocked) {
        return;
    }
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
    while (self && !worker->token.isCancelled() && !self->m_stopping && !self->m_storageBlocked) {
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
    if (self->m_worker == worker) {
        self->m_worker.reset();
    }
    const bool queued = std::any_of(self->m_jobs.begin(), self->m_jobs.end(),
                                    [](const TorrentJob& job) { return job.state == State::queued; });
    if (!self->m_stopping && !self->m_storageBlocked && queued) {
        self->startWorker();
    }
}

QCoro::Task<void> TorrentCoordinator::runJob(QUuid id, CancellationToken token)
{
    QPointer<TorrentCoordinator> self(this);
    std::exception_ptr failure;
    bool gone = false;
    try {
        auto steps = runJobSteps(id, token);
        co_await std::move(steps);
    } catch (const JobGone&) {
        gone = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        endRun(id, failure);
        co_return;
    }
    (void)gone;
    finishRun(id);
}

QCoro::Task<void> TorrentCoordinator::runJobSteps(QUuid id, CancellationToken token)
{
    QPointer<TorrentCoordinator> self(this);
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
        const QString source = hash.size() == 40 ? QStringLiteral("magnet:?xt=urn:btih:") + hash
                                                 : QStringLiteral("magnet:?xt=urn:btmh:1220") + hash;
        std::filesystem::create_directories(fsPath(folder));
        updateJob(id, State::downloading, std::nullopt);
        TorrentMetadata metadata;
        {
            auto inspect = m_engine.inspect(source, folder, token);
            metadata = co_await std::move(inspect);
        }
        token.throwIfCancelled();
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

    const QSet<qint64> downloadSet = checkBeforeDownload(id);
    if (!lookUp().hashCompleted && !downloadSet.isEmpty()) {
        updateJob(id, State::downloading, std::nullopt);
        const TorrentJob& job = lookUp();
        QList<qint64> selected(downloadSet.begin(), downloadSet.end());
        std::sort(selected.begin(), selected.end());
        TorrentEngine::ProgressHandler progress = [self, id, downloadSet, token](const TorrentProgress& value) {
            if (self) {
                self->handleProgress(id, downloadSet, token, value);
            }
        };
        {
            auto download = m_engine.download(job.metadata, selected, job.uploadLimit, folder, progress, token);
            co_await std::move(download);
        }
        token.throwIfCancelled();
        lookUp();
    }

    lookUp().hashCompleted = true;
    updateJob(id, State::verifying, std::nullopt);

    {
        auto validation = validateFiles(id, token);
        co_await std::move(validation);
    }

    // The hand-over's first save marks the job importing, and its last one completed.
    {
        auto handing = handOver(id, token);
        co_await std::move(handing);
    }
    try {
        clearJobFolder(id);
    } catch (...) {
    }
}

void TorrentCoordinator::endRun(const QUuid& id, std::exception_ptr failure)
{
    State state = State::failed;
    std::optional<QString> code;
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        state = m_stopping ? State::interrupted : m_stopRequests.value(id, State::paused);
    } catch (const LibraryFailure& error) {
        code = error.code();
    } catch (...) {
        code = storageError;
    }
    try {
        updateJob(id, state, code);
    } catch (...) {
        takeStorageFailurePath();
        finishRun(id);
        return;
    }
    if (state == State::cancelled) {
        try {
            removeJobFolder(id);
        } catch (...) {
            takeStorageFailurePath();
        }
    }
    finishRun(id);
}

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
    if (m_currentID != id || m_stopRequests.contains(id) || token.isCancelled()) {
        return;
    }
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
    if (!file || file->payloadPath() != preview.file || file->size != preview.length) {
        return;
    }
    QList<TorrentPreview> list = m_previews.value(id);
    list.removeIf([&](const TorrentPreview& entry) { return entry.index == preview.index; });
    list.append(preview);
    m_previews.insert(id, list);
    emit previewsChanged();
}

// MARK: - The file steps

QSet<qint64> TorrentCoordinator::checkBeforeDownload(const QUuid& id)
{
    TorrentJob* job = journalJob(id);
    const QString folder = jobFolder(id);
    const bool completionAtStart = job->hashCompleted;
    QSet<qint64> downloadSet;
    for (TorrentSelectedFile& file : job->files) {
        const QString key = torrentSourceKey(job->metadata.infoHash, file.index);
        if (const TorrentFile* entry = job->metadata.file(file.index)) {
            // A move into the library cut short between its link and its unlink.
            m_library.releaseMovedPayload(key, folder + u'/' + entry->payloadPath());
        }
        if (m_library.containsAdoptedSource(key)) {
            file.validated = true;
            if (!file.adoptionStarted) {
                file.imported = true;
            }
            continue;
        }
        file.imported = false;
        const TorrentFile& entry = torrentFileOf(*job, file.index);
        const bool inOrder = acceptablePayload(entry, file.size, folder);
        bool again = false;
        if (!file.validated) {
            again = !inOrder || !completionAtStart;
        } else {
            again = !inOrder && !m_library.hasAdoptedFile(key, torrentPathExtension(entry.path), file.size);
        }
        if (again) {
            downloadSet.insert(file.index);
            file.validated = false;
            file.duration.reset();
            job->hashCompleted = false;
        }
    }
    return downloadSet;
}

QCoro::Task<void> TorrentCoordinator::validateFiles(QUuid id, CancellationToken token)
{
    QPointer<TorrentCoordinator> self(this);
    const QString folder = jobFolder(id);
    const QList<TorrentSelectedFile> files = journalJob(id)->files;
    for (const TorrentSelectedFile& selected : files) {
        if (selected.validated) {
            continue;
        }
        token.throwIfCancelled();
        const TorrentFile entry = torrentFileOf(*journalJob(id), selected.index);
        const QString found = resolvePayloadFile(entry.payloadPath(), folder, selected.size);
        std::optional<double> duration;
        {
            auto validation = m_engine.validate(found, folder, token);
            duration = co_await std::move(validation);
        }
        token.throwIfCancelled();
        TorrentJob* job = self ? journalJob(id) : nullptr;
        if (!job) {
            throw JobGone();
        }
        TorrentSelectedFile* file = job->selectedFile(selected.id);
        if (!file) {
            throw JobGone();
        }
        file->duration = duration;
        file->validated = true;
        saveJournal();
    }
}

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
