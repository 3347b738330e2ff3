/*
 * Keeps three things in step: the rows of the item store, the media files under the documents
 * folder and a journal of the one deletion or import under way. Changes go to the store first and
 * then into m_entries, whose listeners are told by entriesChanged. Deleting and importing write
 * their intent to the journal before touching a managed file and clear it last, so recover() can
 * finish or drop whatever was interrupted. Changes are refused until a recovery has succeeded,
 * except those that the recovery itself makes.
 */
#include "data/MediaLibraryService.h"

#include "data/CharacterCount.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaFileStorage.h"
#include "data/MediaLibraryStore.h"
#include "data/MediaRecord.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"
#include "platform/ThreadCheck.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

const QString storageError = QStringLiteral("download_storage_error");
// Also used when an item's source breaks the rules for managed paths, not just when the file is
// gone.
const QString fileMissing = QStringLiteral("download_file_missing");
const QString importBusy = QStringLiteral("library_import_busy");
const QString importInvalid = QStringLiteral("library_import_invalid");
const QString nameInvalid = QStringLiteral("library_video_name_invalid");

constexpr qsizetype maximumNameLength = 200;

[[noreturn]] void throwErrno(int error, const QString& what)
{
    throw std::system_error(error, std::generic_category(), what.toStdString());
}

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        // A failure may leave errno at 0, which would read as success inside the exception; EIO
        // stands in for it.
        throwErrno(errno ? errno : EIO, QStringLiteral("create %1").arg(path));
    }
}

// lstat: nothing when the path cannot be examined.
std::optional<struct stat> examine(const QString& path)
{
    struct stat st;
    // Does not follow a link in the last component, so callers see the link itself and can refuse
    // it.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return st;
}

// The extension of a file name as the platform sees it: none for a name that only starts
// with a dot.
QString pathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "Film.MKV" gives "MKV", while ".mkv" and "film." both give an empty text.
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

QString deletingPathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "a.b.mkv" gives "a.b"; ".mkv" is kept whole, matching pathExtension, which sees no extension
    // there.
    return dot > 0 ? fileName.left(dot) : fileName;
}

MediaFileStorage stagingStorage(const QString& staging)
{
    return MediaFileStorage(staging, &MediaFileStorage::volumeAvailableCapacity);
}

// Brings the result of the copy back from the worker thread. relativePath has a meaning only while
// error is null.
struct CopyOutcome {
    QString relativePath;
    std::exception_ptr error;
};

} // namespace

MediaLibraryService::MediaLibraryService(const QString& directory, const QString& documents, bool deferredRecovery,
                                         QObject* parent)
    : QObject(parent), m_documents(documents)
{
    makeFolder(directory);
    makeFolder(documents + QStringLiteral("/Media"));
    // Must follow the creation of the folders: the canonical path of a folder that does not exist
    // is empty.
    m_resolvedDocuments = QFileInfo(documents).canonicalFilePath();
    m_store = std::make_unique<MediaLibraryStore>(directory + QStringLiteral("/media-library.sqlite"));
    m_groups = new LibraryGroupStore(directory + QStringLiteral("/library-groups.json"), this);
    m_journalURL = directory + QStringLiteral("/library-operations.json");
    removeReplaceLeftovers(m_journalURL); // written only on this thread, later
    m_staging = documents + QStringLiteral("/.LibraryImports");
    m_journal = LibraryOperationJournal::load(m_journalURL);
    if (m_journal.version != 1) {
        throw LibraryFailure(storageError);
    }
    m_entries = m_store->items();
    // Counts the loaded rows as already seen, so that the very first single replacement can be
    // reported through replacedEntry().
    m_publishedRows = m_store->rowsRevision();
    // When deferred, the service stays not ready until recover() or withLegacyRecovery() runs.
    // Otherwise an error of the recovery fails the construction.
    if (!deferredRecovery) {
        recover();
    }
}

// Defined here because the unique_ptr needs the complete MediaLibraryStore, which the header only
// declares.
MediaLibraryService::~MediaLibraryService() = default;

const QStringList& MediaLibraryService::mediaExtensions()
{
    // Keep these in lower case: isMediaExtension() compares exactly, and its callers lower the
    // extension first.
    static const QStringList extensions{
        "mp4", "m4v", "mov",  "mkv", "webm", "avi", "ts",  "mts",  "m2ts", "wmv",  "flv", "mpg", "mpeg", "ogv", "3gp",
        "vob", "m4a", "mp3",  "aac", "flac", "wav", "aiff", "aif", "ogg",  "opus", "wma", "alac", "ac3", "ape"};
    return extensions;
}

bool MediaLibraryService::isMediaExtension(const QString& extension)
{
    static const QSet<QString> set(mediaExtensions().begin(), mediaExtensions().end());
    return set.contains(extension);
}

QString MediaLibraryService::relativeFilePath(const QUuid& id, const QString& fileExtension)
{
    // "MKV" is stored as ".mkv". managedFilePath() later accepts just this shape, so the two must
    // change together.
    const QString extension = fileExtension.toLower();
    if (!isMediaExtension(extension)) {
        throw LibraryFailure(importInvalid);
    }
    return QStringLiteral("Media/") + PersistedJson::uuidString(id) + QLatin1Char('.') + extension;
}

QString MediaLibraryService::fileAddress(const QString& path)
{
    return QUrl::fromLocalFile(QDir::cleanPath(path)).toString(QUrl::FullyEncoded);
}

void MediaLibraryService::assertMainThread() const
{
    requireObjectThread(this, "MediaLibraryService");
}

void MediaLibraryService::setErrorCode(const std::optional<QString>& code)
{
    assertMainThread();
    if (m_errorCode != code) {
        m_errorCode = code;
        emit errorCodeChanged();
    }
}

void MediaLibraryService::setReady(bool ready)
{
    if (m_isReady != ready) {
        m_isReady = ready;
        emit isReadyChanged(ready);
    }
}

void MediaLibraryService::reloadEntries()
{
    m_entries = m_store->items();
    const quint64 rows = m_store->rowsRevision();
    // One change of the rows since the listeners last saw them, and it only replaced an item
    // where it stands (a checkpoint's progress): they can take just that entry.
    m_replacedEntry = m_publishedRows && rows == *m_publishedRows + 1 ? m_store->replacedRow() : std::nullopt;
    // Set before the signal, so that a change made from within a slot is measured against the rows
    // just published. With 7 published, revision 8 may name one replaced entry; revision 9 means
    // two changes, and the listeners must look at everything.
    m_publishedRows = rows;
    emit entriesChanged();
}

void MediaLibraryService::publishUnknownEntries()
{
    m_replacedEntry.reset();
    // With no known revision, the next reloadEntries() cannot claim a single replacement either.
    m_publishedRows.reset();
    emit entriesChanged();
}

void MediaLibraryService::observe(ImportStep step) const
{
    // Calling an empty std::function would throw, and without a test there is no observer.
    if (m_importObserver) {
        m_importObserver(step);
    }
}

// The pointer leads into m_entries and dies with the next reload or release of that list, so
// callers copy the item before they change anything.
const MediaLibraryItem* MediaLibraryService::entry(const QUuid& id) const
{
    for (const MediaLibraryItem& item : m_entries) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

// A recovery that failed is run again by the next operation that needs a ready service, so
// one failure does not disable the library for the rest of the run; if it fails again, that
// failure is what the caller sees.
void MediaLibraryService::retryFailedRecovery()
{
    // The m_recovering test prevents recursion, since recover() itself calls save() and remove(),
    // which come through here. A deferred recovery that was never started is not started here,
    // because nothing has failed yet.
    if (!m_isReady && !m_recovering && m_recoveryFailed) {
        recover();
    }
}

void MediaLibraryService::requireWritable()
{
    assertMainThread();
    retryFailedRecovery();
    // A running recovery passes although the service is not ready, since it has to save and remove
    // items to finish.
    if (!m_isReady && !m_recovering) {
        throw LibraryFailure(storageError);
    }
}

QList<MediaLibraryItem> MediaLibraryService::items()
{
    assertMainThread();
    return m_store->items();
}

void MediaLibraryService::save(const MediaLibraryItem& item)
{
    requireWritable();
    // `entries` shares the store's list, which the store then changes: it would copy (and this
    // list free) every item for each save, and a playback checkpoint saves every 5 s. Let go of
    // it first; `item` may be one of its elements.
    const MediaLibraryItem saved = item;
    changeReleasingEntries([&] { m_store->save(saved); });
}

void MediaLibraryService::changeReleasingEntries(const std::function<void()>& change)
{
    // The list is empty while `change` runs, and no signal announces that state; `change` must
    // therefore not read m_entries.
    m_entries = QList<MediaLibraryItem>();
    try {
        change();
    } catch (...) {
        // As before the change, unless the store's list is gone with the failure.
        try {
            // Listeners never saw the emptied list, so putting it back needs no signal. If even
            // this fails the list stays empty, and that is announced.
            m_entries = m_store->items();
        } catch (...) {
            publishUnknownEntries();
        }
        // Outside the inner try, so this passes on the error of `change`, not one from reading the
        // rows again.
        throw;
    }
    reloadEntries();
}

QFuture<void> MediaLibraryService::saveLater(const MediaLibraryItem& item)
{
    requireWritable();
    const MediaLibraryItem saved = item; // as in save()
    // Capturing by reference is fine because showWrittenLater() calls the lambda before it
    // returns.
    return showWrittenLater([&] { return m_store->saveLater(saved); });
}

QFuture<void> MediaLibraryService::saveAllLater(const QList<MediaLibraryItem>& items)
{
    requireWritable();
    return showWrittenLater([&] { return m_store->saveAllLater(items); });
}

QFuture<void> MediaLibraryService::showWrittenLater(const std::function<QFuture<void>()>& write)
{
    QFuture<void> written;
    // The store's kept rows show the item at once.
    changeReleasingEntries([&] { written = write(); });
    QPointer<MediaLibraryService> self(this);
    // Passing `this` as context runs the handler on the service's own thread, where m_entries may
    // be changed.
    return written.onFailed(this, [self] {
        // The rows showed a save the file does not hold: show the file again, then pass the
        // write's own error on.
        if (self) {
            try {
                // An error of the reload is dropped, so that the rethrow below still reports why
                // the write failed.
                self->reloadEntries();
            } catch (...) {
            }
        }
        throw;
    });
}

QFuture<void> MediaLibraryService::written()
{
    assertMainThread();
    return m_store->written();
}

void MediaLibraryService::saveAll(const QList<MediaLibraryItem>& items)
{
    requireWritable();
    // When this throws, the reload is skipped: m_entries stays as it was and no signal is sent.
    m_store->saveAll(items);
    reloadEntries();
}

void MediaLibraryService::remove(const QUuid& id)
{
    removeSharing(id, true);
}

void MediaLibraryService::removeForPrivacy(const QUuid& id)
{
    removeSharing(id, false);
}

void MediaLibraryService::removeSharing(const QUuid& wanted, bool leaveTombstone)
{
    const QUuid id = wanted; // may point into `entries`, which the reload replaces
    requireWritable();
    // The tombstone is what wasRemoved() later finds; a removal for privacy must not leave one.
    if (leaveTombstone) {
        m_store->remove(id);
    } else {
        m_store->removeForPrivacy(id);
    }
    reloadEntries();
    // Never fails: a group file that cannot be read or written would otherwise fail every
    // removal after its row is gone and leave a deletion in the journal that no recovery settles.
    m_groups->dropAssignments(QSet<QUuid>{id});
}

QString MediaLibraryService::managedFilePath(const MediaLibraryItem& item) const
{
    if (!item.source.isFile()) {
        throw LibraryFailure(fileMissing);
    }
    // "Media/<UUID>.mkv" has two pieces and goes on; "Media/x/<UUID>.mkv" or an absolute path does
    // not.
    const QStringList pieces = item.source.value.split(QLatin1Char('/'));
    if (pieces.size() != 2 || pieces[0] != QLatin1String("Media")) {
        throw LibraryFailure(fileMissing);
    }
    // The file must carry the item's own id, so an item whose source names another item's file can
    // neither open nor delete it.
    const std::optional<QUuid> named = PersistedJson::parseUuid(deletingPathExtension(pieces[1]));
    if (!named || *named != item.id || !isMediaExtension(pathExtension(pieces[1]).toLower())) {
        throw LibraryFailure(fileMissing);
    }
    // Links above or at the documents folder are resolved here and so allowed; links below it are
    // refused in the loop.
    QString path = QFileInfo(m_documents).canonicalFilePath();
    if (path.isEmpty()) {
        path = QDir::cleanPath(QFileInfo(m_documents).absoluteFilePath());
    }
    for (const QString& piece : pieces) {
        path += QLatin1Char('/') + piece;
        const std::optional<struct stat> st = examine(path);
        // Checks "Media" first and then the file. A piece that does not exist passes, which an
        // import needs to learn its destination before the move.
        if (st && S_ISLNK(st->st_mode)) {
            throw LibraryFailure(fileMissing);
        }
    }
    return path;
}

QUrl MediaLibraryService::fileURL(const MediaLibraryItem& item) const
{
    assertMainThread();
    const QString path = managedFilePath(item);
    struct stat st;
    // Needed because managedFilePath() accepts a missing file. Absence comes out as a system
    // error, whereas a folder or device in its place gives fileMissing.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        throwErrno(errno, path);
    }
    if (!S_ISREG(st.st_mode)) {
        throw LibraryFailure(fileMissing);
    }
    return QUrl::fromLocalFile(path);
}

void MediaLibraryService::rename(const QUuid& id, const QString& name)
{
    assertMainThread();
    const QString trimmed = name.trimmed();
    if (!userPerceivedLengthWithin(trimmed, 1, maximumNameLength)) {
        throw LibraryFailure(nameInvalid);
    }
    const MediaLibraryItem* found = entry(id);
    if (!found) {
        throw LibraryFailure(nameInvalid);
    }
    // A copy, because save() lets go of the list that `found` points into.
    MediaLibraryItem renamed = *found;
    renamed.name = trimmed;
    save(renamed);
}

QFuture<void> MediaLibraryService::recordPlaybackProgress(const MediaRecord& record)
{
    assertMainThread();
    // The record's id read once as an item id and as a managed path, so that the walk over
    // the entries compares plain values and touches the file system only for a match.
    std::optional<QUuid> recordItem = PersistedJson::parseUuid(record.id);
    // An id counts only in the exact spelling that uuidString() writes; in another spelling it can
    // still match an item's historyID.
    if (recordItem && PersistedJson::uuidString(*recordItem) != record.id) {
        recordItem.reset();
    }
    std::optional<QString> recordPath;
    if (record.id.startsWith(QLatin1String("file:"))) {
        const QString local = QUrl(record.id).toLocalFile();
        const QString prefix = m_resolvedDocuments + QLatin1Char('/');
        if (local.startsWith(prefix) && fileAddress(local) == record.id) {
            recordPath = local.mid(prefix.size());
        }
    }
    const MediaLibraryItem* found = nullptr;
    for (const MediaLibraryItem& item : std::as_const(m_entries)) {
        // The first entry that matches by any of the three ways wins, in list order.
        if ((recordItem && item.id == *recordItem) || (item.historyID && *item.historyID == record.id)) {
            found = &item;
            break;
        }
        if (recordPath && item.source.isFile() && item.source.value == *recordPath) {
            try {
                if (fileAddress(managedFilePath(item)) == record.id) {
                    found = &item;
                    break;
                }
            } catch (const LibraryFailure&) {
                // no managed file: not this item
            }
        }
    }
    // A record without a match, or with a NaN position or a duration of 0, is no error: nothing is
    // saved and the future is already finished.
    if (!found || !std::isfinite(record.position) || !std::isfinite(record.duration) || record.duration <= 0) {
        return QtFuture::makeReadyFuture();
    }
    MediaLibraryItem updated = *found;
    // 3.0 becomes 2.0 and 0.1 becomes 0.25; an infinite or NaN rate becomes 1.0.
    const double rate = std::isfinite(record.playbackRate) ? std::clamp(record.playbackRate, 0.25, 2.0) : 1.0;
    // The next record with this id then matches by historyID, without examining the file again.
    updated.historyID = record.id;
    updated.duration = record.duration;
    updated.resume = PortableResumeState(record.position, record.duration, rate, record.lastPlayed);
    return saveLater(updated);
}

QList<MediaLibraryItem> MediaLibraryService::continuing() const
{
    assertMainThread();
    QList<MediaLibraryItem> kept;
    for (const MediaLibraryItem& item : m_entries) {
        if (!item.resume || !item.resume->isValid() || !item.resume->lastPlayed) {
            continue;
        }
        const double position = item.resume->position;
        const double duration = item.resume->duration;
        // Leaves out items barely started or nearly finished. For 100 s the end margin is min(5,
        // 10) = 5, so positions from 5 to below 95 count; for 3600 s it is 10, so up to below
        // 3590. A 5 s clip never qualifies, its limit being 4.75.
        if (position >= 5 && std::isfinite(duration) && duration > 0
            && position < duration - std::min(0.05 * duration, 10.0)) {
            kept.append(item);
        }
    }
    // The filter above kept just items with lastPlayed set, so both can be dereferenced; equal
    // times keep their library order.
    std::stable_sort(kept.begin(), kept.end(), [](const MediaLibraryItem& a, const MediaLibraryItem& b) {
        return *a.resume->lastPlayed > *b.resume->lastPlayed;
    });
    return kept;
}

void MediaLibraryService::removeManagedFileForPrivacy(const MediaLibraryItem& item)
{
    requireWritable();
    // An item that is not listed passes. A listed one must have the same source, or the file of
    // one version and the row of another would be removed.
    if (const MediaLibraryItem* listed = entry(item.id); listed && listed->source != item.source) {
        throw LibraryFailure(storageError);
    }
    // The file goes first: if it cannot be deleted, the exception leaves the row in place and the
    // item still visible.
    removeManagedFile(item);
    removeForPrivacy(item.id);
}

void MediaLibraryService::adoptRestoredPrivateItem(const MediaLibraryItem& item)
{
    requireWritable();
    // Called for its checks alone; it throws unless a regular file already stands at the managed
    // path.
    fileURL(item);
    if (const MediaLibraryItem* listed = entry(item.id); listed && listed->source != item.source) {
        throw LibraryFailure(storageError);
    }
    save(item);
}

bool MediaLibraryService::wasRemoved(const QUuid& id) const { return m_store->hasTombstone(id); }

void MediaLibraryService::writeJournal(const LibraryOperationJournal& next)
{
    const QByteArray bytes = next.encode();
    const std::error_code error = m_journalWriter ? m_journalWriter(m_journalURL, bytes) : atomicReplace(m_journalURL, bytes);
    if (error) {
        throw std::system_error(error, "write " + m_journalURL.toStdString());
    }
    // Updated only after the write succeeded, so memory never claims a state the file does not
    // hold. Callers change a copy of m_journal and hand it in for the same reason.
    m_journal = next;
}

void MediaLibraryService::deleteItem(const QUuid& id)
{
    assertMainThread();
    retryFailedRecovery();
    // Stricter than requireWritable(): a deletion is refused while a recovery is running too.
    if (!m_isReady) {
        throw LibraryFailure(fileMissing);
    }
    const MediaLibraryItem* found = entry(id);
    if (!found) {
        throw LibraryFailure(fileMissing);
    }
    const MediaLibraryItem item = *found;
    // Called for its checks: a network item or a malformed path must fail before it is journalled,
    // or each later recovery would fail on it as well.
    managedFilePath(item);
    LibraryOperationJournal next = m_journal;
    next.deleting = item;
    // From here on an interrupted deletion is completed by recover(), which calls finishDeleting()
    // again.
    writeJournal(next);
    finishDeleting(item);
}

void MediaLibraryService::removeManagedFile(const MediaLibraryItem& item)
{
    const QString path = managedFilePath(item);
    // Nothing at the path counts as done, so a deletion repeated after an interruption gets past
    // the file it had already removed.
    if (examine(path)) {
        fileURL(item);
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            throwErrno(errno, QStringLiteral("remove %1").arg(path));
        }
    }
}

void MediaLibraryService::finishDeleting(const MediaLibraryItem& item)
{
    removeManagedFile(item);
    remove(item.id);
    // Copied from the current journal so that a pending import entry survives. `item` may be the
    // journal's own entry, which writeJournal() destroys, so it must not be used after that call.
    LibraryOperationJournal next = m_journal;
    next.deleting.reset();
    writeJournal(next);
}

void MediaLibraryService::recover()
{
    assertMainThread();
    setReady(false);
    // withLegacyRecovery() has the mark set already; it gets it back unchanged on both ways out.
    const bool wasRecovering = m_recovering;
    m_recovering = true;
    try {
        if (m_journal.deleting) {
            finishDeleting(*m_journal.deleting);
        }
        if (m_journal.importing) {
            const MediaLibraryItem item = *m_journal.importing;
            // The journal is written before the move, so the file's presence tells how far the
            // import came. No file means it never arrived and the entry is just cleared; a file
            // means the item belongs in the library.
            if (examine(managedFilePath(item))) {
                fileURL(item);
                // A row already stored is left alone: it may have been changed, for instance
                // renamed, since the journal entry was written.
                if (!m_store->item(item.id)) {
                    save(item);
                }
            }
            LibraryOperationJournal next = m_journal;
            next.importing.reset();
            writeJournal(next);
        }
        stagingStorage(m_staging).cleanTemporaryFiles({});
        reloadEntries();
    } catch (...) {
        // The service stays not ready, and the failure flag lets the next operation try again
        // through retryFailedRecovery().
        m_recovering = wasRecovering;
        m_recoveryFailed = true;
        throw;
    }
    m_recoveryFailed = false;
    setReady(true);
    m_recovering = wasRecovering;
}

void MediaLibraryService::beginLegacyRecovery()
{
    assertMainThread();
    if (m_isReady || m_recovering) {
        throw LibraryFailure(storageError);
    }
    // Lets the body of withLegacyRecovery() change items before the service is ready.
    m_recovering = true;
}

void MediaLibraryService::finishLegacyRecovery(bool runRecovery)
{
    if (runRecovery) {
        recover(); // on failure the caller's handler clears the mark
    }
    // recover() restored the mark to the set state it found, so it has to be cleared here.
    m_recovering = false;
}

// The parameters are taken by value because the coroutine still uses them after suspending, when
// the caller's objects may be gone.
QCoro::Task<QUuid> MediaLibraryService::importFile(QUrl source, Validation validate, CancellationToken cancellation)
{
    assertMainThread();
    if (m_importing) {
        throw LibraryFailure(importBusy);
    }
    retryFailedRecovery();
    if (!m_isReady) {
        throw LibraryFailure(importBusy);
    }
    const QString sourcePath = source.isLocalFile() ? source.toLocalFile() : QString();
    // The checks up to here run before m_importing is set, so their exceptions have no state to
    // undo.
    const QString extension = pathExtension(QFileInfo(sourcePath).fileName()).toLower();
    if (!source.isLocalFile() || !isMediaExtension(extension)) {
        throw LibraryFailure(importInvalid);
    }

    m_importing = true;
    // The service may be destroyed during either co_await; each one is followed by a test of
    // `self` before a member is touched.
    const QPointer<MediaLibraryService> self(this);
    const MediaFileStorage storage = stagingStorage(m_staging);
    std::optional<QString> stagedRelative;
    try {
        // Settles an import entry left by an earlier failure, which this import's own entry would
        // otherwise overwrite, and clears old staged copies.
        recover();
        const QUuid id = QUuid::createUuid();
        makeFolder(m_staging);
        observe(ImportStep::beforeCopy);

        const std::function<void(ImportStep)> observer = m_importObserver;
        // Captures values and never `this`: the worker must not reach into a service that belongs
        // to the main thread and may be gone before the copy ends.
        QFuture<CopyOutcome> copying = QtConcurrent::run([storage, sourcePath, id, cancellation, observer] {
            CopyOutcome outcome;
            try {
                bool first = true;
                outcome.relativePath = storage.copy(
                    sourcePath, id,
                    [&](double) {
                        // Progress may be reported many times, but the observer hears of the step
                        // once.
                        if (first && observer) {
                            first = false;
                            observer(ImportStep::duringCopy);
                        }
                    },
                    cancellation);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
        const CopyOutcome copied = co_await copying;
        if (!self) {
            throw CancelledError();
        }
        if (copied.error) {
            std::rethrow_exception(copied.error);
        }
        // Set before validation, so that the handler at the end can remove the staged copy when
        // validation throws or the import is cancelled.
        stagedRelative = copied.relativePath;
        const QString staged = storage.url(*stagedRelative);

        QCoro::Task<std::optional<double>> validation = validate(QUrl::fromLocalFile(staged));
        const std::optional<double> duration = co_await std::move(validation);
        if (!self) {
            throw CancelledError();
        }
        // The last point at which cancelling has an effect; afterwards the import runs to its
        // result or an error.
        cancellation.throwIfCancelled();

        // From here on the import does not suspend, so its journal writes never interleave
        // with those of a deletion.
        const QString fileName = QFileInfo(sourcePath).fileName();
        MediaLibraryItem item(id, deletingPathExtension(fileName),
                              MediaLibraryItem::Source::file(relativeFilePath(id, pathExtension(fileName))),
                              QDateTime::currentDateTimeUtc());
        item.duration = duration;
        struct stat st;
        if (::stat(QFile::encodeName(staged).constData(), &st) != 0) {
            throwErrno(errno, staged);
        }
        item.size = qint64(st.st_size);
        // Worked out before the journal is written, so a path that breaks the rules leaves no
        // pending entry behind.
        const QString destination = managedFilePath(item);

        observe(ImportStep::beforeJournal);
        LibraryOperationJournal pending = m_journal;
        pending.importing = item;
        // Must precede the move: a file moved without an entry would lie in the media folder with
        // no row and nothing to tell recover() about it.
        writeJournal(pending);

        observe(ImportStep::beforeMove);
        if (const std::error_code error = moveNoReplace(staged, destination)) {
            throw std::system_error(error, "move " + destination.toStdString());
        }
        observe(ImportStep::beforeSave);
        save(item);

        observe(ImportStep::beforeJournalClear);
        try {
            LibraryOperationJournal done = m_journal;
            done.importing.reset();
            writeJournal(done);
        } catch (const std::exception&) {
            // The item and its file are in the library: the import succeeded. The entry stays
            // for the next recovery, which finds the item complete and only clears it.
        }
        try {
            // Clears what is left of the staged copy after the move; a failure here does not undo
            // a finished import.
            storage.remove(*stagedRelative);
        } catch (const std::exception&) {
        }
        m_importing = false;
        co_return id;
    } catch (...) {
        // With the service gone no member may be touched, and the staged copy waits for the next
        // recovery. A journal entry already written is not cleared here either: recover() settles
        // it by looking for the file at its destination.
        if (self) {
            if (stagedRelative) {
                try {
                    storage.remove(*stagedRelative);
                } catch (const std::exception&) {
                }
            }
            m_importing = false;
        }
        throw;
    }
}

} // namespace quorvel
