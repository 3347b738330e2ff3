// Finished torrent files taken into the library.
#include "downloads/DownloadCoordinator.h"

#include "downloads/DownloadCoordinatorInternal.h"

namespace quorvel {

using namespace downloadcoordinator;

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
    const QList<TorrentAdoption> files{TorrentAdoption{file, folder, id, source, name, size, duration, added, resume}};
    AdoptionOutcome outcome{files.size(), nullptr};
    const QList<AdoptionStep> steps = checkAdoptions(files, outcome);
    const QList<Origin> origins = addNewOrigins(files, steps, outcome);
    if (!origins.isEmpty()) {
        try {
            saveJournal();
        } catch (...) {
            dropOrigins(origins);
            throw;
        }
    }
    moveAdoptedFiles(files, steps, outcome);
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    return id;
}

QCoro::Task<DownloadCoordinator::AdoptionOutcome> DownloadCoordinator::adoptTorrentFiles(QList<TorrentAdoption> files)
{
    QPointer<DownloadCoordinator> self(this);
    // Every step goes file by file and stops at the first failure: the files before it go on,
    // as they would have gone one call each.
    AdoptionOutcome outcome{files.size(), nullptr};
    const QList<AdoptionStep> steps = checkAdoptions(files, outcome);

    // Every new origin in one save, on disk before any file moves.
    const QList<Origin> added = addNewOrigins(files, steps, outcome);
    if (!added.isEmpty()) {
        std::exception_ptr failure;
        try {
            auto saving = writeJournal();
            co_await std::move(saving);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return AdoptionOutcome{0, std::make_exception_ptr(CancelledError())};
        }
        if (failure) {
            dropOrigins(added);
            const auto firstNew = std::find_if(steps.begin(), steps.begin() + outcome.adopted,
                                               [](const AdoptionStep& step) { return step.newOrigin; });
            outcome.adopted = firstNew - steps.begin();
            outcome.failure = failure;
        }
    }
    moveAdoptedFiles(files, steps, outcome);
    co_return outcome;
}

QList<DownloadCoordinator::AdoptionStep> DownloadCoordinator::checkAdoptions(const QList<TorrentAdoption>& files,
                                                                             AdoptionOutcome& outcome)
{
    static const QRegularExpression key(QStringLiteral("^bt:(?:[a-f0-9]{40}|[a-f0-9]{64}):[0-9]+$"));
    const QString duplicate = QStringLiteral("torrent_duplicate");
    QList<AdoptionStep> steps;

    // Origins this batch adds count like saved ones.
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
            AdoptionStep step;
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
            outcome.adopted = i;
            outcome.failure = std::current_exception();
            break;
        }
    }
    return steps;
}

QList<DownloadCoordinator::Origin> DownloadCoordinator::addNewOrigins(const QList<TorrentAdoption>& files,
                                                                      const QList<AdoptionStep>& steps,
                                                                      const AdoptionOutcome& outcome)
{
    QList<Origin> added;
    for (qsizetype i = 0; i < outcome.adopted; ++i) {
        if (steps[i].newOrigin) {
            added.append(Origin{files[i].id, QString(), 0, std::nullopt, files[i].source});
        }
    }
    m_journal.origins.append(added);
    return added;
}

void DownloadCoordinator::dropOrigins(const QList<Origin>& origins)
{
    // Only these: other changes may have come to the journal while their save was on its way.
    QHash<QString, QUuid> dropped;
    for (const Origin& origin : origins) {
        dropped.insert(*origin.sourceID, origin.id);
    }
    m_journal.origins.removeIf([&](const Origin& origin) {
        return origin.sourceID && dropped.value(*origin.sourceID) == origin.id;
    });
}

void DownloadCoordinator::moveAdoptedFiles(const QList<TorrentAdoption>& files, const QList<AdoptionStep>& steps,
                                           AdoptionOutcome& outcome)
{
    const auto failAt = [&](qsizetype index) {
        outcome.adopted = index;
        outcome.failure = std::current_exception();
    };
    // The moves, then every item in one catalog save.
    QList<MediaLibraryItem> saved;
    std::optional<qsizetype> firstSaved;
    for (qsizetype i = 0; i < outcome.adopted; ++i) {
        const TorrentAdoption& file = files[i];
        const AdoptionStep& step = steps[i];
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
}

} // namespace quorvel
