#include "downloads/DownloadCoordinator.h"

#include "data/DownloadCatalog.h"
#include "data/LibraryFailure.h"
#include "data/MediaFileStorage.h"
#include "data/MediaLibraryService.h"
#include "data/MediaRecord.h"
#include "downloads/Pause.h"
#include "downloads/PayloadFile.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace quorvel {

namespace {

using State = DownloadJob::State;
using Platform = DownloadVideo::Platform;
using namespace std::chrono_literals;

const QString storageError = QStringLiteral("download_storage_error");
const QString qualityUnavailable = QStringLiteral("quality_unavailable");
const QString unavailablePart = QStringLiteral("unavailable_part");
const QString invalidMedia = QStringLiteral("invalid_media");
const QString fileMissing = QStringLiteral("download_file_missing");
const QString itemBusy = QStringLiteral("private_item_busy");
const QString nameInvalid = QStringLiteral("library_video_name_invalid");

QString uuidText(const QUuid& id) { return PersistedJson::uuidString(id); }

[[noreturn]] void throwErrno(int error, const QString& path)
{
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

// lstat; nothing when there is nothing at the path, the error for anything else.
std::optional<struct stat> entryAt(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        return st;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    throwErrno(errno, path);
}

bool existsAt(const QString& path) { return entryAt(path).has_value(); }

std::optional<QString> realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        return std::nullopt;
    }
    return QFile::decodeName(resolved);
}

void removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throwErrno(errno, path);
    }
}

void createFolder(const QString& path)
{
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

QString extensionOf(const QString& name)
{
    const QString last = name.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot < 0 ? QString() : last.mid(dot + 1);
}

QDateTime distantPast() { return QDateTime::fromMSecsSinceEpoch(-62135596800000LL, Qt::UTC); }

QDateTime playedAt(const std::optional<PortableResumeState>& resume)
{
    return resume && resume->lastPlayed ? *resume->lastPlayed : distantPast();
}

} // namespace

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
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    createFolder(m_directory);
    createFolder(m_documents + QStringLiteral("/Media"));
    const QString journalPath = m_directory + QStringLiteral("/downloads.json");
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
    m_journal.interruptActiveJobs();
    if (m_journal.deleting) {
        finishDeleting(*m_journal.deleting);
    }
    finishLocalImport();
    MediaFileStorage(localImportsFolder(), &MediaFileStorage::volumeAvailableCapacity).cleanTemporaryFiles({});
    saveJournal();
    m_items = m_catalog.items();
    if (m_service) {
        m_items = m_service->entries();
        m_catalogObservation = connect(m_service, &MediaLibraryService::entriesChanged, this, [this] {
            publishItems(m_service->entries());
        });
    }
}

DownloadCoordinator::~DownloadCoordinator() = default;

std::unique_ptr<DownloadCoordinator> DownloadCoordinator::startInsideLibraryRecovery(MediaLibraryService& library,
                                                                                      const QString& directory,
                                                                                      DownloadEngine& engine)
{
    std::unique_ptr<DownloadCoordinator> coordinator;
    try {
        library.withLegacyRecovery([&] {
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

DownloadJob* DownloadCoordinator::journalJob(const QUuid& id)
{
    for (DownloadJob& job : m_journal.jobs) {
        if (job.id == id) {
            return &job;
        }
    }
    return nullptr;
}

void DownloadCoordinator::publishJobs()
{
    m_jobs = m_journal.jobs;
    emit jobsChanged();
}

void DownloadCoordinator::publishItems(QList<MediaLibraryItem> items)
{
    m_items = std::move(items);
    emit itemsChanged();
}

void DownloadCoordinator::refreshItems() { publishItems(m_catalog.items()); }

void DownloadCoordinator::saveJournal()
{
    const QByteArray bytes = m_journal.encode();
    const QString path = m_directory + QStringLiteral("/downloads.json");
    const std::error_code error = m_journalWriter ? m_journalWriter(path, bytes) : atomicReplace(path, bytes);
    if (error) {
        throw std::system_error(error, path.toStdString());
    }
    publishJobs();
}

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
    m_journal.deleting.reset();
    saveJournal();
}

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
    const QString folder = m_directory + QStringLiteral("/Resolve/") + uuidText(resolution->id);
    const CancellationToken own = resolution->token;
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
    if (self && m_resolution == resolution) {
        m_resolution.reset();
    }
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

QUuid DownloadCoordinator::enqueue(const DownloadVideo& given, qint64 quality, const std::optional<QString>& title)
{
    DownloadVideo video = given;
    if (title) {
        const QString trimmed = title->trimmed();
        if (trimmed.isEmpty()) {
            throw LibraryFailure(nameInvalid);
        }
        video.title = trimmed;
    }
    if (m_stopping || !video.qualities.contains(quality)) {
        throw LibraryFailure(qualityUnavailable);
    }
    if (m_storageBlocked && !m_workers.isEmpty()) {
        throw LibraryFailure(storageError);
    }
    validSourceLink(video);
    for (const Origin& origin : std::as_const(m_journal.origins)) {
        if (origin.platform.value_or(Platform::youtube) == video.platform && origin.videoID == video.videoID
            && origin.quality == quality) {
            const auto item = std::find_if(m_items.begin(), m_items.end(),
                                           [&](const MediaLibraryItem& i) { return i.id == origin.id; });
            if (item != m_items.end()) {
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
    m_storageBlocked = false;
    startQueuedJobs();
    return job.id;
}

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
    const DownloadJob copy = *job;
    if (copy.state != State::completed && copy.state != State::failed && copy.state != State::cancelled
        && copy.state != State::interrupted) {
        return;
    }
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
    if (const auto worker = m_workers.value(id)) {
        worker->token.cancel();
        return;
    }
    job->state = State::cancelled;
    try {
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
        if (job.state == State::completed
            || ((job.state == State::failed || job.state == State::cancelled) && !job.relativeFile)) {
            ids.append(job.id);
        }
    }
    return ids;
}

void DownloadCoordinator::clearRecords()
{
    for (const QUuid& id : clearableRecordIDs()) {
        removeRecord(id);
    }
}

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
    removeWorkFolder(id);
}

void DownloadCoordinator::removeWorkFolder(const QUuid& id)
{
    const QString folder = workFolder(id);
    if (existsAt(folder)) {
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()));
    }
}

// MARK: - Scheduler and job worker

void DownloadCoordinator::startQueuedJobs()
{
    if (m_stopping || m_storageBlocked) {
        return;
    }
    while (m_workers.size() < maximumConcurrentDownloads) {
        const auto next = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const DownloadJob& job) {
            return job.state == State::queued && !m_workers.contains(job.id);
        });
        if (next == m_jobs.end()) {
            return;
        }
        auto worker = std::make_shared<Worker>();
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
    worker->finished = true;
    if (!self) {
        co_return;
    }
    if (self->m_workers.value(job.id) == worker) {
        self->m_workers.remove(job.id);
        self->m_workerOrder.removeOne(job.id);
    }
    self->startQueuedJobs();
}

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
        if (job.relativeFile) {
            relativePath = *job.relativeFile;
        } else {
            updateJob(id, State::resolving, std::nullopt);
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
            token.throwIfCancelled();
            relativePath = checkReturnedFile(id, file, folder);
        }
        importJobFile(job, relativePath, folder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        endRunWithError(id, failure);
    }
    if (m_previews.remove(id)) {
        emit previewsChanged();
    }
    if (m_fractions.remove(id)) {
        emit fractionsChanged();
    }
}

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
    updateJob(id, State::importing, std::nullopt);
    return relativePath;
}

void DownloadCoordinator::importJobFile(const DownloadJob& job, const QString& relativePath, const QString& folder)
{
    const QString target = libraryFileURL(relativePath);
    if (!existsAt(target)) {
        const QString staged = folder + QStringLiteral("/media.") + extensionOf(target);
        const std::optional<struct stat> entry = entryAt(staged);
        if (!entry) {
            throwErrno(ENOENT, staged);
        }
        if (!S_ISREG(entry->st_mode)) {
            throw LibraryFailure(invalidMedia);
        }
        if (const std::error_code error = moveNoReplace(staged, target)) {
            throw std::system_error(error, target.toStdString());
        }
    }
    const QList<MediaLibraryItem> existing = m_catalog.items();
    const auto found = std::find_if(existing.begin(), existing.end(), [&](const MediaLibraryItem& i) { return i.id == job.id; });
    MediaLibraryItem item = found != existing.end()
        ? *found
        : MediaLibraryItem(job.id, job.video.title, MediaLibraryItem::Source::file(relativePath), job.added);
    item.source = MediaLibraryItem::Source::file(relativePath);
    item.duration = job.video.duration;
    const DownloadJob* current = journalJob(job.id);
    if (current && current->previewResume && playedAt(current->previewResume) > playedAt(item.resume)) {
        item.resume = current->previewResume;
    }
    fileURL(item);
    m_catalog.save(item);
    const bool known = std::any_of(m_journal.origins.begin(), m_journal.origins.end(),
                                   [&](const Origin& origin) { return origin.id == job.id; });
    if (!known) {
        m_journal.origins.append(Origin{job.id, job.video.videoID, job.quality, job.video.platform, std::nullopt});
    }
    updateJob(job.id, State::completed, std::nullopt);
    refreshItems();
    removeWorkFolder(job.id);
}

void DownloadCoordinator::endRunWithError(const QUuid& id, std::exception_ptr failure)
{
    State state = State::failed;
    std::optional<QString> code;
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        state = (m_stopping || m_storageBlocked) ? State::interrupted : State::cancelled;
    } catch (const LibraryFailure& error) {
        code = error.code();
    } catch (...) {
        code = storageError;
    }
    try {
        updateJob(id, state, code);
        if (state == State::cancelled) {
            removeWorkFolder(id);
        }
    } catch (...) {
        blockStorage();
    }
}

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
        m_fractions.insert(id, std::clamp(*report.fraction, 0.0, 1.0));
        emit fractionsChanged();
    }
    if (job != m_jobs.end() && job->state == report.state) {
        return;
    }
    try {
        updateJob(id, report.state, std::nullopt);
    } catch (...) {
        blockStorage();
    }
}

void DownloadCoordinator::updateJob(const QUuid& id, State state, const std::optional<QString>& code)
{
    DownloadJob* job = journalJob(id);
    if (!job) {
        return;
    }
    job->state = state;
    job->errorCode = code;
    saveJournal();
}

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
    publishJobs();
    setErrorCode(storageError);
}

QCoro::Task<void> DownloadCoordinator::shutdown()
{
    m_stopping = true;
    const std::shared_ptr<Resolution> resolution = m_resolution;
    if (resolution) {
        resolution->token.cancel();
    }
    QList<std::shared_ptr<Worker>> workers;
    for (const QUuid& id : std::as_const(m_workerOrder)) {
        workers.append(m_workers.value(id));
    }
    for (const auto& worker : std::as_const(workers)) {
        worker->token.cancel();
    }
    QPointer<DownloadCoordinator> self(this);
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
    try {
        saveJournal();
    } catch (...) {
        setErrorCode(storageError);
    }
}

// MARK: - Library façade

QString DownloadCoordinator::libraryFileURL(const QString& relativePath) const
{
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
    const std::optional<struct stat> folder = entryAt(media);
    if (!folder) {
        throwErrno(ENOENT, media);
    }
    if (S_ISLNK(folder->st_mode)) {
        throw LibraryFailure(storageError);
    }
    const std::optional<QString> parent = realPath(QFileInfo(result).absolutePath());
    const std::optional<QString> resolvedMedia = realPath(media);
    if (!parent || !resolvedMedia || *parent != *resolvedMedia) {
        throw LibraryFailure(storageError);
    }
    return result;
}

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

void DownloadCoordinator::deleteItem(const MediaLibraryItem& argument)
{
    QList<MediaLibraryItem> items = m_catalog.items();
    const auto found = std::find_if(items.begin(), items.end(), [&](const MediaLibraryItem& i) { return i.id == argument.id; });
    if (found == items.end()) {
        publishItems(items);
        return;
    }
    const MediaLibraryItem item = *found;
    if (!item.source.isFile()) {
        throw LibraryFailure(storageError);
    }
    libraryFileURL(item.source.value);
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

void DownloadCoordinator::recordPlaybackProgress(const MediaRecord& record)
{
    const MediaLibraryItem* match = nullptr;
    for (const MediaLibraryItem& item : std::as_const(m_items)) {
        if ((item.historyID && *item.historyID == record.id) || uuidText(item.id) == record.id) {
            match = &item;
            break;
        }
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
    if (match->resume == resume && match->historyID == record.id) {
        return;
    }
    MediaLibraryItem item = *match;
    item.resume = resume;
    item.historyID = record.id;
    if (record.duration > 0) {
        item.duration = record.duration;
    }
    m_catalog.save(item);
    refreshItems();
}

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
    if (m_journal.localImport && m_journal.localImport->id == item.id) {
        m_journal.localImport.reset();
    }
    if (m_journal.deleting && m_journal.deleting->id == item.id) {
        m_journal.deleting.reset();
    }
    saveJournal();
    refreshItems();
}

void DownloadCoordinator::adoptRestoredPrivateItem(const MediaLibraryItem& item)
{
    fileURL(item);
    const QList<MediaLibraryItem> items = m_catalog.items();
    const auto found = std::find_if(items.begin(), items.end(), [&](const MediaLibraryItem& i) { return i.id == item.id; });
    if (found != items.end() && !(found->source == item.source)) {
        throw LibraryFailure(storageError);
    }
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

std::optional<PortableResumeState> DownloadCoordinator::previewResume(const QUuid& id) const
{
    for (const MediaLibraryItem& item : m_items) {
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

void DownloadCoordinator::recordPreviewProgress(const QUuid& id, const PortableResumeState& resume)
{
    if (!resume.isValid() || !(resume.duration > 0) || !resume.lastPlayed || !resume.lastPlayed->isValid()) {
        return;
    }
    if (applyPreviewResume(id, resume)) {
        return;
    }
    DownloadJob* job = journalJob(id);
    if (!job) {
        return;
    }
    if (job->previewResume && job->previewResume->lastPlayed && *job->previewResume->lastPlayed >= *resume.lastPlayed) {
        return;
    }
    const std::optional<PortableResumeState> previous = job->previewResume;
    job->previewResume = resume;
    try {
        saveJournal();
    } catch (...) {
        if (DownloadJob* again = journalJob(id)) {
            again->previewResume = previous;
        }
        throw;
    }
}

bool DownloadCoordinator::applyPreviewResume(const QUuid& id, const PortableResumeState& resume)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const MediaLibraryItem& i) { return i.id == id; });
    if (found == m_items.end()) {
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

// MARK: - Torrent file adoption

std::optional<QUuid> DownloadCoordinator::originID(const QString& source) const
{
    const QList<Origin>& origins = m_journal.origins;
    if (m_indexedOrigins.constData() != origins.constData() || m_indexedOrigins.size() != origins.size()) {
        m_sourceIndex.clear();
        // The first origin of a key wins, as a scan from the front would find it.
        for (auto origin = origins.crbegin(); origin != origins.crend(); ++origin) {
            if (origin->sourceID) {
                m_sourceIndex.insert(*origin->sourceID, origin->id);
            }
        }
        m_indexedOrigins = origins;
    }
    const auto found = m_sourceIndex.constFind(source);
    return found == m_sourceIndex.constEnd() ? std::nullopt : std::optional<QUuid>(*found);
}

bool DownloadCoordinator::containsAdoptedSource(const QString& source)
{
    const std::optional<QUuid> id = originID(source);
    if (!id) {
        return false;
    }
    const QList<MediaLibraryItem> items = m_catalog.items();
    const auto found = std::find_if(items.begin(), items.end(), [&](const MediaLibraryItem& i) { return i.id == *id; });
    if (found == items.end()) {
        return false;
    }
    try {
        fileURL(*found);
        return true;
    } catch (...) {
        return false;
    }
}

bool DownloadCoordinator::hasAdoptedFile(const QString& source, const QString& fileExtension, qint64 size) const
{
    const std::optional<QUuid> id = originID(source);
    if (!id || !videoExtensions().contains(fileExtension)) {
        return false;
    }
    try {
        resolvePayloadFile(QStringLiteral("Media/") + uuidText(*id) + u'.' + fileExtension, m_documents, size);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<quint64> DownloadCoordinator::volumeOf(const QString& path) const
{
    if (m_volume) {
        return m_volume(path);
    }
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        throwErrno(errno, path);
    }
    return quint64(st.st_dev);
}

void DownloadCoordinator::releaseMovedPayload(const QString& source, const QString& payloadFile) const
{
    const std::optional<QUuid> id = originID(source);
    if (!id) {
        return;
    }
    const QString destination = m_documents + QStringLiteral("/Media/") + uuidText(*id) + u'.' + extensionOf(payloadFile);
    struct stat moved;
    struct stat left;
    if (::lstat(QFile::encodeName(destination).constData(), &moved) != 0
        || ::lstat(QFile::encodeName(payloadFile).constData(), &left) != 0) {
        return;
    }
    if (S_ISREG(moved.st_mode) && S_ISREG(left.st_mode) && moved.st_dev == left.st_dev && moved.st_ino == left.st_ino) {
        ::unlink(QFile::encodeName(payloadFile).constData());
    }
}

QUuid DownloadCoordinator::adoptTorrentFile(const QString& file, const QString& folder, const QUuid& id,
                                            const QString& source, const QString& name, qint64 size,
                                            std::optional<double> duration, const QDateTime& added,
                                            const std::optional<PortableResumeState>& resume)
{
    const AdoptionOutcome outcome =
        adoptTorrentFiles({TorrentAdoption{file, folder, id, source, name, size, duration, added, resume}});
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    return id;
}

DownloadCoordinator::AdoptionOutcome DownloadCoordinator::adoptTorrentFiles(const QList<TorrentAdoption>& files)
{
    static const QRegularExpression key(QStringLiteral("^bt:(?:[a-f0-9]{40}|[a-f0-9]{64}):[0-9]+$"));
    const QString duplicate = QStringLiteral("torrent_duplicate");
    // Every step goes file by file and stops at the first failure: the files before it go on,
    // as they would have gone one call each.
    AdoptionOutcome outcome{files.size(), nullptr};
    const auto failAt = [&](qsizetype index) {
        outcome.adopted = index;
        outcome.failure = std::current_exception();
    };
    struct Step {
        bool held = false;
        bool newOrigin = false;
        QString relativePath;
        QString destination;
        QString found;
    };
    QList<Step> steps;

    // The checks, before anything changes. Origins this batch adds count like saved ones.
    std::optional<QHash<QUuid, MediaLibraryItem>> items;
    QHash<QString, QUuid> addedOrigins;
    QMultiHash<QUuid, std::optional<QString>> sourcesOf;
    for (const Origin& origin : std::as_const(m_journal.origins)) {
        sourcesOf.insert(origin.id, origin.sourceID);
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        const TorrentAdoption& file = files[i];
        try {
            if (!key.match(file.source).hasMatch()) {
                throw LibraryFailure(invalidMedia);
            }
            const QString extension = extensionOf(file.file);
            if (!videoExtensions().contains(extension)) {
                throw LibraryFailure(invalidMedia);
            }
            std::optional<QUuid> origin = originID(file.source);
            if (!origin && addedOrigins.contains(file.source)) {
                origin = addedOrigins.value(file.source);
            }
            if (origin.value_or(file.id) != file.id) {
                throw LibraryFailure(duplicate);
            }
            for (auto known = sourcesOf.constFind(file.id); known != sourcesOf.constEnd() && known.key() == file.id;
                 ++known) {
                if (*known != file.source) {
                    throw LibraryFailure(duplicate);
                }
            }
            Step step;
            if (origin) {
                if (!items) {
                    items.emplace();
                    for (const MediaLibraryItem& item : m_catalog.items()) {
                        items->insert(item.id, item);
                    }
                }
                const auto item = items->constFind(*origin);
                if (item != items->constEnd()) {
                    try {
                        fileURL(*item);
                        step.held = true;
                    } catch (...) {
                    }
                }
            }
            if (!step.held) {
                step.relativePath = QStringLiteral("Media/") + uuidText(file.id) + u'.' + extension;
                step.destination = libraryFileURL(step.relativePath);
                // The move is checked before the key is recorded: a recorded key makes the job's
                // files pending, and a file that can never move would leave a job that cannot be removed.
                if (!existsAt(step.destination)) {
                    if (!file.file.startsWith(file.folder + u'/')) {
                        throw LibraryFailure(invalidMedia);
                    }
                    step.found = resolvePayloadFile(file.file.mid(file.folder.size() + 1), file.folder, file.size);
                    const std::optional<quint64> from = volumeOf(step.found);
                    const std::optional<quint64> to = volumeOf(QFileInfo(step.destination).absolutePath());
                    if (!from || !to || *from != *to) {
                        throw LibraryFailure(QStringLiteral("torrent_storage_error"));
                    }
                }
                if (!origin) {
                    step.newOrigin = true;
                    addedOrigins.insert(file.source, file.id);
                    sourcesOf.insert(file.id, file.source);
                }
            }
            steps.append(step);
        } catch (...) {
            failAt(i);
            break;
        }
    }

    // Every new origin in one save, before any file moves.
    const auto firstNew = std::find_if(steps.begin(), steps.begin() + outcome.adopted,
                                       [](const Step& step) { return step.newOrigin; });
    if (firstNew != steps.begin() + outcome.adopted) {
        const Journal copy = m_journal;
        for (qsizetype i = 0; i < outcome.adopted; ++i) {
            if (steps[i].newOrigin) {
                m_journal.origins.append(Origin{files[i].id, QString(), 0, std::nullopt, files[i].source});
            }
        }
        try {
            saveJournal();
        } catch (...) {
            m_journal = copy;
            failAt(firstNew - steps.begin());
        }
    }

    // The moves, then every item in one catalog save.
    QList<MediaLibraryItem> saved;
    std::optional<qsizetype> firstSaved;
    for (qsizetype i = 0; i < outcome.adopted; ++i) {
        const TorrentAdoption& file = files[i];
        const Step& step = steps[i];
        if (step.held) {
            continue;
        }
        try {
            releaseMovedPayload(file.source, file.file);
            if (!existsAt(step.destination)) {
                if (const std::error_code error = moveNoReplace(step.found, step.destination)) {
                    throw std::system_error(error, step.destination.toStdString());
                }
            }
            resolvePayloadFile(step.relativePath, m_documents, file.size);
        } catch (...) {
            failAt(i);
            break;
        }
        MediaLibraryItem item(file.id, file.name, MediaLibraryItem::Source::file(step.relativePath), file.added);
        item.duration = file.duration;
        item.resume = file.resume;
        saved.append(item);
        if (!firstSaved) {
            firstSaved = i;
        }
    }
    if (outcome.adopted > 0 || !saved.isEmpty()) {
        try {
            if (!saved.isEmpty()) {
                m_catalog.saveAll(saved);
            }
            refreshItems();
        } catch (...) {
            failAt(firstSaved.value_or(0));
        }
    }
    return outcome;
}

// MARK: - Local import

QStringList DownloadCoordinator::localVideoExtensions()
{
    QStringList list = videoExtensions().values();
    std::sort(list.begin(), list.end());
    return list;
}

QCoro::Task<QUuid> DownloadCoordinator::importLocalFile(QUrl file, LocalValidation validate, CancellationToken token)
{
    if (m_stopping || m_importingLocalFile) {
        throw LibraryFailure(QStringLiteral("library_import_busy"));
    }
    const QString extension = extensionOf(file.path()).toLower();
    if (!file.isLocalFile() || !localVideoExtensions().contains(extension)) {
        throw LibraryFailure(QStringLiteral("library_import_invalid"));
    }
    m_importingLocalFile = true;
    QPointer<DownloadCoordinator> self(this);
    const QString source = file.toLocalFile();
    const MediaFileStorage storage(localImportsFolder(), &MediaFileStorage::volumeAvailableCapacity);
    std::optional<QString> staged;
    std::exception_ptr failure;
    QUuid id;
    try {
        finishLocalImport();
        id = QUuid::createUuid();
        createFolder(localImportsFolder());
        QFuture<QString> copying = QtConcurrent::run([storage, source, id, token] {
            return storage.copy(source, id, {}, token);
        });
        staged = co_await copying;
        if (!self) {
            co_return id;
        }
        const QString stagedPath = storage.url(*staged);
        auto validation = validate(stagedPath, localImportsFolder());
        const std::optional<double> duration = co_await std::move(validation);
        if (!self) {
            co_return id;
        }
        if (token.isCancelled() || m_stopping) {
            throw CancelledError();
        }
        const QString relativePath = QStringLiteral("Media/") + uuidText(id) + u'.' + extension;
        const QString destination = libraryFileURL(relativePath);
        const std::optional<quint64> from = volumeOf(stagedPath);
        const std::optional<quint64> to = volumeOf(QFileInfo(destination).absolutePath());
        if (!from || !to || *from != *to) {
            throw LibraryFailure(storageError);
        }
        MediaLibraryItem item(id, QFileInfo(source).completeBaseName(), MediaLibraryItem::Source::file(relativePath),
                              QDateTime::currentDateTimeUtc());
        item.duration = duration;
        const Journal copy = m_journal;
        m_journal.localImport = item;
        m_journal.origins.append(Origin{id, QString(), 0, std::nullopt, QStringLiteral("local:") + uuidText(id)});
        try {
            saveJournal();
        } catch (...) {
            m_journal = copy;
            throw;
        }
        if (const std::error_code error = moveNoReplace(stagedPath, destination)) {
            throw std::system_error(error, destination.toStdString());
        }
        finishLocalImport();
        refreshItems();
    } catch (...) {
        failure = std::current_exception();
    }
    if (staged) {
        try {
            storage.remove(*staged);
        } catch (...) {
        }
    }
    if (self) {
        m_importingLocalFile = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return id;
}

} // namespace quorvel
