// Finished torrent files taken into the library.
#include "downloads/DownloadCoordinator.h"

#include "downloads/DownloadCoordinatorInternal.h"

namespace quorvel {

using namespace downloadcoordinator;

// Answers from a hash of the origins' torrent keys, so a lookup doesn't scan the journal. The hash
// is rebuilt when the journal's list has another buffer or size than the one it was built from.
// Holding that list in m_indexedOrigins also keeps its buffer alive, so a new list can't turn up
// at the same address and pass for the old one.
std::optional<QUuid> DownloadCoordinator::originID(const QString& source) const
{
    const QList<Origin>& origins = m_journal.origins;
    if (m_indexedOrigins.constData() != origins.constData() || m_indexedOrigins.size() != origins.size()) {
        m_sourceIndex.clear();
        // The first origin of a key wins, as a scan from the front would find it.
        for (auto origin = origins.crbegin(); origin != origins.crend(); ++origin) {
            // Origins without a key can't be found by source and stay out of the index.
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
    return containsAdoptedSources({source}).first();
}

// The answers stand in the order of `sources`. A key counts as held when it has an origin, the
// catalog has an item with that origin's id, and fileURL() resolves the item's file.
QList<bool> DownloadCoordinator::containsAdoptedSources(const QStringList& sources)
{
    QList<bool> held(sources.size(), false);
    std::optional<QHash<QUuid, qsizetype>> positions;
    QList<MediaLibraryItem> items;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const std::optional<QUuid> id = originID(sources[i]);
        if (!id) {
            continue;
        }
        // The catalog is read at the first key that has an origin, so a list of unknown keys never
        // reads it.
        if (!positions) {
            items = m_catalog.items();
            positions.emplace();
            for (qsizetype k = items.size() - 1; k >= 0; --k) {
                positions->insert(items[k].id, k); // the first item of an id, as a scan finds it
            }
        }
        const auto found = positions->constFind(*id);
        if (found == positions->constEnd()) {
            continue;
        }
        try {
            // Called for its exception alone: an item whose file can't be resolved leaves the
            // answer at false.
            fileURL(items[*found]);
            held[i] = true;
        } catch (...) {
        }
    }
    return held;
}

// Looks at the origin and the file in the media folder, not at the catalog. It can therefore be
// true for a file that was moved but whose item was not saved yet. The extension is given without
// its dot.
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

// An override's answer may be empty, and callers have to handle that; the default either answers
// or throws the errno of stat().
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
    // lstat() doesn't follow symbolic links, so a link that points at the media file isn't taken
    // for the file itself.
    if (::lstat(QFile::encodeName(destination).constData(), &moved) != 0
        || ::lstat(QFile::encodeName(payloadFile).constData(), &left) != 0) {
        return;
    }
    // The same device and inode mean two names of one file, so removing the payload's name leaves
    // the data under the destination. A separate copy with equal contents has another inode and
    // stays.
    if (S_ISREG(moved.st_mode) && S_ISREG(left.st_mode) && moved.st_dev == left.st_dev && moved.st_ino == left.st_ino) {
        ::unlink(QFile::encodeName(payloadFile).constData());
    }
}

// Runs the batch steps for one file and blocks until the origin is on disk. The order matters:
// check, record the origin, move, save the item. If the move or the catalog save fails, the origin
// stays in the journal, and a later call with the same id and key carries on from there without
// recording it again.
QUuid DownloadCoordinator::adoptTorrentFile(const QString& file, const QString& folder, const QUuid& id,
                                            const QString& source, const QString& name, qint64 size,
                                            std::optional<double> duration, const QDateTime& added,
                                            const std::optional<PortableResumeState>& resume)
{
    const QList<TorrentAdoption> files{TorrentAdoption{file, folder, id, source, name, size, duration, added, resume}};
    AdoptionChecks checks = startAdoptionChecks();
    const QList<AdoptionStep> steps{checkAdoption(files[0], checks)};
    const QList<Origin> origins = addNewOrigins(files, steps, 1);
    if (!origins.isEmpty()) {
        try {
            saveJournal();
        } catch (...) {
            dropOrigins(origins);
            throw;
        }
    }
    const std::optional<MediaLibraryItem> item = moveAdoptedFile(files[0], steps[0]);
    // Starts at one adopted file so that saveAdoptedItems() refreshes the items even when the file
    // was held already and there is nothing to save.
    AdoptionOutcome outcome{1, nullptr};
    saveAdoptedItems(item ? QList<MediaLibraryItem>{*item} : QList<MediaLibraryItem>(), 0, outcome);
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    return id;
}

// Takes the list by value because the coroutine goes on after the caller's statement has ended.
// The coordinator may be destroyed during any wait, so `self` is tested after each one before a
// member is touched; the batch then reports no adopted file and CancelledError.
QCoro::Task<DownloadCoordinator::AdoptionOutcome> DownloadCoordinator::adoptTorrentFiles(QList<TorrentAdoption> files)
{
    QPointer<DownloadCoordinator> self(this);
    const auto gone = [] { return AdoptionOutcome{0, std::make_exception_ptr(CancelledError())}; };
    // Every step goes file by file and stops at the first failure: the files before it go on,
    // as they would have gone one call each. The loops give the event loop its turn now and
    // then, so that a batch of any size holds up the window for a few milliseconds at a time.
    AdoptionOutcome outcome{files.size(), nullptr};
    WorkSlice slice;
    AdoptionChecks checks = startAdoptionChecks();
    QList<AdoptionStep> steps;
    for (qsizetype i = 0; i < files.size(); ++i) {
        try {
            steps.append(checkAdoption(files[i], checks));
        } catch (...) {
            // `steps` then holds exactly the files before i. If the file at index 3 is refused,
            // files 0 to 2 go on and `adopted` is 3.
            outcome = AdoptionOutcome{i, std::current_exception()};
            break;
        }
        if (slice.isOver()) {
            auto turn = slice.yield();
            co_await std::move(turn);
            if (!self) {
                co_return gone();
            }
        }
    }

    // Every new origin in one save, on disk before any file moves.
    const QList<Origin> origins = addNewOrigins(files, steps, outcome.adopted);
    if (!origins.isEmpty()) {
        std::exception_ptr failure;
        try {
            auto saving = writeJournal();
            co_await std::move(saving);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return gone();
        }
        if (failure) {
            dropOrigins(origins);
            // Files that needed no new origin don't depend on the failed save. With newOrigin
            // false, true, true the batch is cut to one file: file 0 still goes on, and file 1 is
            // reported as the one that was stopped.
            const auto firstNew = std::find_if(steps.begin(), steps.begin() + outcome.adopted,
                                               [](const AdoptionStep& step) { return step.newOrigin; });
            outcome = AdoptionOutcome{firstNew - steps.begin(), failure};
        }
        slice = WorkSlice();
    }

    // The moves, then every item in one catalog save.
    QList<MediaLibraryItem> items;
    // Index of the first file that yields an item to save. Files before it were in the library
    // already, so a failed catalog save doesn't undo them: with files 0 and 1 held and 2 and 3
    // moved, it reports two adopted.
    std::optional<qsizetype> first;
    const qsizetype count = outcome.adopted;
    for (qsizetype i = 0; i < count; ++i) {
        try {
            if (const std::optional<MediaLibraryItem> item = moveAdoptedFile(files[i], steps[i])) {
                items.append(*item);
                first = first.value_or(i);
            }
        } catch (...) {
            // The items of the files moved before this one stay in `items` and are still saved
            // below.
            outcome = AdoptionOutcome{i, std::current_exception()};
            break;
        }
        if (slice.isOver()) {
            auto turn = slice.yield();
            co_await std::move(turn);
            if (!self) {
                co_return gone();
            }
        }
    }
    // The catalog takes the items at once and writes them on its own writer.
    if (outcome.adopted == 0 && items.isEmpty()) {
        co_return outcome;
    }
    std::exception_ptr failure;
    if (!items.isEmpty()) {
        // The published items share the catalog's list: let go of them, so that the catalog
        // takes the batch into its list in place instead of copying the whole list first.
        m_items = QList<MediaLibraryItem>();
        try {
            co_await m_catalog.saveAllLater(items);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return gone();
        }
    }
    // Also runs after a failed save, because m_items was emptied above. If both fail, the save's
    // failure is the one reported.
    try {
        refreshItems();
    } catch (...) {
        failure = failure ? failure : std::current_exception();
    }
    if (failure) {
        // Replaces a failure from an earlier step, since the batch now ends sooner: if the move of
        // file 5 failed and then the save of items starting at file 2 fails, the outcome is 2 with
        // the save's failure.
        outcome = AdoptionOutcome{first.value_or(0), failure};
    }
    co_return outcome;
}

// originID() leads from a key to its id; this table leads from an id to its keys. Origins without
// a key go in too, so that their ids can't be taken by a torrent file.
DownloadCoordinator::AdoptionChecks DownloadCoordinator::startAdoptionChecks() const
{
    AdoptionChecks checks;
    for (const Origin& origin : std::as_const(m_journal.origins)) {
        checks.sourcesOf.insert(origin.id, origin.sourceID);
    }
    return checks;
}

// Throws the file's refusal, or returns what the later steps need. It changes only `checks`, never
// the journal or the disk, so a refused file leaves nothing to undo.
DownloadCoordinator::AdoptionStep DownloadCoordinator::checkAdoption(const TorrentAdoption& file, AdoptionChecks& checks)
{
    // The key is "bt:", 40 or 64 lowercase hexadecimal digits, a colon and a decimal number;
    // uppercase digits are refused.
    static const QRegularExpression key(QStringLiteral("^bt:(?:[a-f0-9]{40}|[a-f0-9]{64}):[0-9]+$"));
    const QString duplicate = QStringLiteral("torrent_duplicate");
    if (!key.match(file.source).hasMatch()) {
        throw LibraryFailure(invalidMedia);
    }
    const QString extension = extensionOf(file.file);
    if (!videoExtensions().contains(extension)) {
        throw LibraryFailure(invalidMedia);
    }
    std::optional<QUuid> origin = originID(file.source);
    // The batch's origins reach the journal only after all checks, so a key met earlier in the
    // batch is looked up here. If files 0 and 4 share a key but not an id, file 4 is refused as a
    // duplicate.
    if (!origin && checks.addedOrigins.contains(file.source)) {
        origin = checks.addedOrigins.value(file.source);
    }
    if (origin.value_or(file.id) != file.id) {
        throw LibraryFailure(duplicate);
    }
    // Equal keys lie next to each other in a QMultiHash, so the walk ends at the first other id.
    // An origin without a key differs from every source and refuses the file.
    for (auto known = checks.sourcesOf.constFind(file.id); known != checks.sourcesOf.constEnd() && known.key() == file.id;
         ++known) {
        if (*known != file.source) {
            throw LibraryFailure(duplicate);
        }
    }
    AdoptionStep step;
    // Without an origin the file can't be held, so the catalog is read only from the first file
    // that has one, and once per batch.
    if (origin) {
        if (!checks.items) {
            checks.items.emplace();
            for (const MediaLibraryItem& item : m_catalog.items()) {
                checks.items->insert(item.id, item);
            }
        }
        const auto item = checks.items->constFind(*origin);
        if (item != checks.items->constEnd()) {
            try {
                // An item whose file can't be resolved doesn't count as held; the file is then
                // adopted again under the same id.
                fileURL(*item);
                step.held = true;
            } catch (...) {
            }
        }
    }
    if (!step.held) {
        step.relativePath = QStringLiteral("Media/") + uuidText(file.id) + u'.' + extension;
        step.destination = libraryFileURL(step.relativePath);
        // The move is checked before the key is recorded: a recorded key makes the job's files
        // pending, and a file that can never move would leave a job that cannot be removed.
        if (!existsAt(step.destination)) {
            // The slash keeps a sibling folder out: "/d/abc/x.mp4" starts with "/d/ab" but not
            // with "/d/ab/". The next step cuts folder and slash off, so "/d/ab/x.mp4" becomes
            // "x.mp4".
            if (!file.file.startsWith(file.folder + u'/')) {
                throw LibraryFailure(invalidMedia);
            }
            step.found = resolvePayloadFile(file.file.mid(file.folder.size() + 1), file.folder, file.size);
            const std::optional<quint64> from = volumeOf(step.found);
            // The destination doesn't exist yet, so its folder is asked. An unknown volume is
            // refused like a different one.
            const std::optional<quint64> to = volumeOf(QFileInfo(step.destination).absolutePath());
            if (!from || !to || *from != *to) {
                throw LibraryFailure(QStringLiteral("torrent_storage_error"));
            }
        }
        // Reached only after every check has passed. A file whose key is recorded already, as
        // after an adoption cut short, needs no second origin.
        if (!origin) {
            step.newOrigin = true;
            checks.addedOrigins.insert(file.source, file.id);
            checks.sourcesOf.insert(file.id, file.source);
        }
    }
    return step;
}

// Changes the journal in memory only; the caller has to save it, and hands the returned list to
// dropOrigins() if that fails. `count` must not exceed the number of steps.
QList<DownloadCoordinator::Origin> DownloadCoordinator::addNewOrigins(const QList<TorrentAdoption>& files,
                                                                      const QList<AdoptionStep>& steps, qsizetype count)
{
    QList<Origin> added;
    for (qsizetype i = 0; i < count; ++i) {
        if (steps[i].newOrigin) {
            added.append(Origin{files[i].id, QString(), 0, std::nullopt, files[i].source});
        }
    }
    m_journal.origins.append(added);
    return added;
}

// Each origin passed in must have a key, as those from addNewOrigins() do. An entry goes only when
// both key and id match.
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

// Returns nothing for a held file. Otherwise it can be repeated after an interruption: a leftover
// second link is dropped first, and a file already at the destination isn't moved again.
std::optional<MediaLibraryItem> DownloadCoordinator::moveAdoptedFile(const TorrentAdoption& file,
                                                                     const AdoptionStep& step)
{
    if (step.held) {
        return std::nullopt;
    }
    releaseMovedPayload(file.source, file.file);
    if (!existsAt(step.destination)) {
        if (const std::error_code error = moveNoReplace(step.found, step.destination)) {
            throw std::system_error(error, step.destination.toStdString());
        }
    }
    // Checks the file in its final place against the expected size, also when it was there before
    // and no move took place; a mismatch throws before an item is made.
    resolvePayloadFile(step.relativePath, m_documents, file.size);
    MediaLibraryItem item(file.id, file.name, MediaLibraryItem::Source::file(step.relativePath), file.added);
    item.duration = file.duration;
    item.resume = file.resume;
    return item;
}

// A failure of the save or of the refresh overwrites `outcome`, with `first` as the number of
// files adopted. Nothing runs when no file was adopted and there is no item.
void DownloadCoordinator::saveAdoptedItems(const QList<MediaLibraryItem>& items, qsizetype first,
                                           AdoptionOutcome& outcome)
{
    if (outcome.adopted == 0 && items.isEmpty()) {
        return;
    }
    try {
        if (!items.isEmpty()) {
            m_catalog.saveAll(items);
        }
        refreshItems();
    } catch (...) {
        outcome = AdoptionOutcome{first, std::current_exception()};
    }
}

} // namespace quorvel
