/*
 * Moves videos between the public library and the encrypted vault, imports files straight into the
 * vault and exports plain copies, as coroutines over VaultStore. A move writes the destination,
 * checks it and only then removes the source, with a transition stored in the vault item to say
 * how far it got. recoverPendingTransitions reads those transitions and enters the same finishing
 * coroutines that a fresh move uses. Plain exports keep their own record file of temporary
 * folders, which removeLeftoverExports works through. ensureCurrent is called between awaited
 * steps, because a lock or cancel can happen while a coroutine is suspended.
 */
#include "app/private/PrivateMoves.h"

#include "app/library/DownloadThumbnail.h"
#include "app/player/PlayerModel.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::PrivateMoves {

namespace {

[[noreturn]] void invalidFormat() { throw VaultError(VaultError::invalidFormat); }

// lstat looks at the entry itself, so a dangling symbolic link counts as existing. A failure of
// any kind reads as absent.
bool existsAt(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The path with every symbolic link of its existing part resolved; the part that does not
// exist yet is appended as it stands.
QString resolvedPath(const QString& path)
{
    // Peels pieces off the end until the rest exists. With /a/link pointing to /b and no "new" in
    // it, /a/link/new/x.mp4 puts "new" and "x.mp4" into rest, /a/link resolves to /b, and the
    // answer is /b/new/x.mp4.
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    while (!existing.isEmpty()) {
        // Qt answers an empty string for a path that does not exist, which is what sends the loop
        // one level up.
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            QString resolved = canonical;
            for (const QString& piece : rest)
                resolved += QLatin1Char('/') + piece;
            // Cleaned again because a canonical root would give "//x" when joined.
            return QDir::cleanPath(resolved);
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        rest.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
        // At the root the cut yields "/" again, so without this stop an unresolvable root would
        // loop for ever.
        if (existing == QStringLiteral("/") && QFileInfo(existing).canonicalFilePath().isEmpty())
            break;
    }
    return QDir::cleanPath(path);
}

QString joined(const QString& folder, const QString& relativePath)
{
    return folder + QLatin1Char('/') + relativePath;
}

QString suffixOf(const QString& name)
{
    // The part after the last dot: "a.tar.gz" gives "gz", and a name without a dot gives an empty
    // string.
    return QFileInfo(name).suffix();
}

// The extension a moved-back video takes: its former library file's, else its name's.
QString videoExtension(const VaultItem& item)
{
    // The former library file wins over the name, so an item now called "Holiday" whose source was
    // x.mkv still gets "mkv".
    if (item.publicItem && item.publicItem->source.isFile())
        return suffixOf(item.publicItem->source.value);
    return suffixOf(item.name);
}

QString subtitleExtension(const QString& name)
{
    // The result becomes part of a file name, so only ASCII letters and digits survive: "a.v-tt"
    // gives "vtt", and a suffix with none of them gives "srt".
    QString kept;
    for (const QChar c : suffixOf(name)) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
            kept += c;
    }
    return kept.isEmpty() ? QStringLiteral("srt") : kept;
}

void throwErrno(int error, const QString& what)
{
    throw std::system_error(error, std::generic_category(), what.toStdString());
}

void createFolders(const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        throw std::system_error(error, "create " + folder.toStdString());
}

// Must match the mkdtemp pattern in exportVerifiedCopy; a folder with another prefix would not be
// recognised by the clean-up.
const QString exportFolderPrefix = QStringLiteral(".quorvel-export-");

// A missing, unreadable or malformed record reads as an empty list, and entries that are not
// strings are skipped.
QStringList readExportRecord(const QString& record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<QJsonObject> object = PersistedJson::objectFromBytes(file.readAll());
    QStringList folders;
    if (object) {
        for (const QJsonValue& value : object->value(QStringLiteral("folders")).toArray()) {
            if (value.isString())
                folders << value.toString();
        }
    }
    return folders;
}

// Owner-only: the folders name where the user exported to.
std::error_code writeExportRecord(const QString& record, const QStringList& folders)
{
    // An empty list is stored as no file at all; a record that is already absent counts as
    // success.
    if (folders.isEmpty())
        return ::unlink(QFile::encodeName(record).constData()) == 0 || errno == ENOENT
                   ? std::error_code()
                   : std::error_code(errno, std::generic_category());
    QJsonObject object;
    object.insert(QStringLiteral("version"), 1);
    object.insert(QStringLiteral("folders"), QJsonArray::fromStringList(folders));
    return atomicReplace(record, PersistedJson::toBytes(object), 0600);
}

// The name mkdtemp gives an export's folder: an absolute path, our prefix and six characters.
bool looksLikeExportFolder(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // The prefix has 16 characters, so a matching name has 22, as in ".quorvel-export-aB3xZ9".
    if (!QFileInfo(path).isAbsolute() || !name.startsWith(exportFolderPrefix)
        || name.size() != exportFolderPrefix.size() + 6)
        return false;
    for (const QChar c : name.mid(exportFolderPrefix.size())) {
        // isLetterOrNumber also accepts letters outside ASCII, hence the second test.
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return false;
    }
    return true;
}

// A folder that mkdtemp made for an export: such a name, and a real folder (not a link). The
// record is a file on disk; it never makes us remove anything else.
bool isExportFolder(const QString& path)
{
    struct stat st {};
    return looksLikeExportFolder(path) && ::lstat(QFile::encodeName(path).constData(), &st) == 0
           && S_ISDIR(st.st_mode);
}

QCoro::Task<void> purge(const PrivateMoveContext& context)
{
    // An injected purge replaces the one of the shared thumbnail cache; they do not both run.
    if (context.purgeCovers) {
        auto task = context.purgeCovers();
        co_await std::move(task);
    } else {
        auto task = DownloadThumbnail::shared().purge();
        co_await std::move(task);
    }
}

// A move back whose video the library had taken and deleted since: no entry and no plain file.
// Committed: the library took it for sure. Verified: the adoption may have been the last thing
// done before a crash; the library's tombstone tells that it held the video and deleted it.
bool removedAfterAdoption(const PrivateMoveContext& context, const VaultItem& item)
{
    // The caller must have checked that the item has a transition.
    const VaultTransition& journal = *item.transition;
    // In the preparing phase the library was not yet offered the video, because finishIntoPublic
    // stores destinationVerified before it adopts. Without a recorded path there is no plain file
    // to look for.
    if (!context.library || journal.phase == VaultTransition::Phase::preparing || !journal.publicRelativePath)
        return false;
    for (const MediaLibraryItem& entry : context.library->entries()) {
        if (entry.id == item.id)
            return false;
    }
    // A plain copy still in place is adopted again rather than left without a record.
    if (existsAt(joined(context.documents, *journal.publicRelativePath)))
        return false;
    // Reached only with no library entry and no plain file. A committed journal settles it; a
    // verified one also needs the library's word that it removed this id.
    return journal.phase == VaultTransition::Phase::publicCommitted || context.library->wasRemoved(item.id);
}

} // namespace

// checkGeneration has no result that is looked at, so it can stop the work only by throwing; it
// goes before the cancellation test, and its error wins when both apply.
void ensureCurrent(const PrivateMoveContext& context, const VaultCancellation& cancellation)
{
    if (context.checkGeneration)
        context.checkGeneration();
    if (cancellation.isCancelled())
        throw VaultError(VaultError::cancelled);
}

QString documentFile(const QString& documents, const QString& relativePath)
{
    const QString candidate = joined(documents, relativePath);
    if (relativePath.startsWith(QLatin1Char('/')))
        invalidFormat();
    // Parent steps are refused as written, before resolvedPath folds them away and hides them.
    for (const QString& piece : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QStringLiteral(".."))
            invalidFormat();
    }
    const QString folder = resolvedPath(documents);
    // The added slash matters: without it /home/u/Docs2/x would pass as lying inside /home/u/Docs.
    // Links are resolved on both sides, so a link inside the folder cannot lead out of it.
    if (!resolvedPath(candidate).startsWith(folder + QLatin1Char('/')))
        invalidFormat();
    // The path is returned as joined, not in its resolved form.
    return candidate;
}

QString historyKey(const MediaLibraryItem& item, const QString& filePath)
{
    if (item.historyID)
        return *item.historyID;
    return MediaLibraryService::fileAddress(filePath);
}

// All or nothing: one unknown, unreachable or currently playing id refuses the whole set, as does
// one that is being exported.
bool canMoveIntoPrivate(const PrivateMoveContext& context, bool busy, const QSet<QUuid>& exporting,
                        const std::function<bool(const QSet<QUuid>&)>& canMove, const QSet<QUuid>& ids)
{
    if (busy || !context.library || !context.library->isReady() || ids.isEmpty() || ids.intersects(exporting))
        return false;
    if (canMove && !canMove(ids))
        return false;
    const ContinuousPlayback* playback = context.ordinary ? context.ordinary->library() : nullptr;
    for (const QUuid& id : ids) {
        const MediaLibraryItem* entry = nullptr;
        for (const MediaLibraryItem& candidate : context.library->entries()) {
            if (candidate.id == id) {
                entry = &candidate;
                break;
            }
        }
        if (!entry)
            return false;
        QString path;
        try {
            // fileURL can throw, and an item whose file cannot be named cannot be moved.
            path = context.library->fileURL(*entry).toLocalFile();
        } catch (const std::exception&) {
            return false;
        }
        if (playback && playback->currentID()) {
            // The player may know the same video by its file address, its library id or a history
            // id, so all three are compared.
            const QString& current = *playback->currentID();
            if (current == MediaLibraryService::fileAddress(path) || current == PersistedJson::uuidString(entry->id)
                || (entry->historyID && current == *entry->historyID))
                return false;
        }
    }
    return true;
}

// Copies video, playback position and subtitles into the vault, then records the verified state
// and hands over to finishIntoPrivate, which removes the public side. The parameters are taken by
// value because they must live across suspensions.
QCoro::Task<void> copyIntoVault(PrivateMoveContext context, MediaLibraryItem item, VaultCancellation cancellation)
{
    VaultStore& store = *context.store;
    const QString file = context.library->fileURL(item).toLocalFile();
    const QString key = historyKey(item, file);
    if (const ContinuousPlayback* playback = context.ordinary ? context.ordinary->library() : nullptr) {
        // The player's history overrides the position stored in the library entry; with no
        // matching record the entry's own value stays.
        for (const MediaRecord& record : playback->history()) {
            if (record.id == key) {
                item.resume = PortableResumeState(record.position, record.duration, record.playbackRate, record.lastPlayed);
                break;
            }
        }
    }

    auto imported = store.importFile(file, item.name, item.id, item.id, item.revisions, item.added, cancellation);
    VaultItem vaultItem = co_await imported;

    // The vault item carries a copy of the library entry, so the move can still be finished when
    // that entry is no longer listed.
    vaultItem.publicItem = item;
    vaultItem.position = item.resume ? item.resume->position : 0;
    // The entry's own duration comes first, then the one saved with the position, then 0: no
    // duration and a saved 5400 gives 5400.
    vaultItem.duration = item.duration ? *item.duration : item.resume ? item.resume->duration : 0;
    vaultItem.rate = item.resume ? item.resume->rate : 1.0;
    vaultItem.lastPlayed = item.resume ? item.resume->lastPlayed : std::nullopt;
    auto completed = store.update(vaultItem);
    co_await completed;

    for (const MediaSubtitleReference& reference : item.subtitles.value_or(QList<MediaSubtitleReference>())) {
        const QString subtitle = documentFile(context.documents, reference.relativePath);
        // The subtitle keeps its library id in the vault, and recovery compares these ids to see
        // which ones were already added.
        auto added = store.addSubtitle(subtitle, vaultItem.id, reference.id, reference.name, cancellation);
        co_await added;
    }

    // Comes after the subtitles and before the journal, since the phase stored next claims a
    // verified destination.
    auto verified = store.verify(vaultItem.id, cancellation);
    co_await verified;
    ensureCurrent(context, cancellation);

    vaultItem.transition = VaultTransition(VaultTransition::Direction::intoPrivate,
                                           VaultTransition::Phase::destinationVerified, std::nullopt, key, item.resume);
    auto journalled = store.update(vaultItem);
    co_await journalled;

    auto finishing = finishIntoPrivate(context, vaultItem, cancellation);
    co_await std::move(finishing);
}

// The second half of a move into the vault, also entered by recovery, perhaps long after the copy
// was made. Steps already done must therefore bear repeating, as the test for a missing subtitle
// file does.
QCoro::Task<void> finishIntoPrivate(PrivateMoveContext context, VaultItem item, VaultCancellation cancellation)
{
    VaultStore& store = *context.store;
    MediaLibraryService& library = *context.library;
    std::optional<MediaLibraryItem> publicItem = item.publicItem;
    // Items without a stored copy of the entry are matched through the pending source id, if the
    // library still lists it.
    if (!publicItem && item.pendingSourceID) {
        for (const MediaLibraryItem& entry : library.entries()) {
            if (entry.id == *item.pendingSourceID) {
                publicItem = entry;
                break;
            }
        }
    }
    // Only an entry backed by a file has something here to move and remove.
    if (publicItem && !publicItem->source.isFile())
        invalidFormat();

    // Checked again even straight after copyIntoVault, because the public file is deleted further
    // down. If this throws, the library has not been touched.
    auto verified = store.verify(item.id, cancellation);
    co_await verified;
    ensureCurrent(context, cancellation);

    if (!publicItem) {
        // The library entry went before the move was journalled with a copy of it: nothing
        // public is known to remove, and the verified vault copy is the video now.
        item.pendingSourceID.reset();
        item.transition.reset();
        auto closed = store.update(item);
        co_await closed;
        co_return;
    }
    const QString file = joined(context.documents, publicItem->source.value);

    // Playback traces, group membership and thumbnails go before the file. If the work stops among
    // them, the item's transition or pending source id is still stored and recovery repeats them.
    if (context.ordinary)
        context.ordinary->forgetForPrivacy(QUrl::fromLocalFile(file), publicItem->historyID, publicItem->id);
    library.groups().move(QSet<QUuid>{publicItem->id}, std::nullopt);
    auto purged = purge(context);
    co_await std::move(purged);
    // The last point where a lock or cancel can stop the move. From the removal on, neither is
    // consulted, so the journal can be closed.
    ensureCurrent(context, cancellation);

    // If the removal throws, the vault item still has its open journal, and a later recovery tries
    // again.
    if (context.removePublicItem)
        context.removePublicItem(*publicItem);
    else
        library.removeManagedFileForPrivacy(*publicItem);

    // The public copy is gone: the journal closes whatever happens to the subtitle files, or
    // the video would stay out of the list for good. A file that cannot go is reported after.
    std::exception_ptr leftover;
    // The removed entry should no longer be listed, so a match found here means that another video
    // uses the same subtitle file, which then stays.
    for (const MediaSubtitleReference& reference : publicItem->subtitles.value_or(QList<MediaSubtitleReference>())) {
        bool shared = false;
        for (const MediaLibraryItem& entry : library.entries()) {
            for (const MediaSubtitleReference& other : entry.subtitles.value_or(QList<MediaSubtitleReference>())) {
                if (other.relativePath == reference.relativePath) {
                    shared = true;
                    break;
                }
            }
            if (shared)
                break;
        }
        if (shared)
            continue;
        try {
            const QString subtitle = documentFile(context.documents, reference.relativePath);
            // A file that is already gone is no error, so a repeated run gets past subtitles
            // removed earlier.
            if (existsAt(subtitle) && ::unlink(QFile::encodeName(subtitle).constData()) != 0)
                throwErrno(errno, QStringLiteral("remove %1").arg(subtitle));
        } catch (...) {
            // Only the first failure is kept for reporting; the remaining subtitles are still
            // tried.
            if (!leftover)
                leftover = std::current_exception();
        }
    }

    // Both marks are cleared, because recovery takes up an item that has either of them.
    item.pendingSourceID.reset();
    item.transition.reset();
    auto closed = store.update(item);
    co_await closed;
    if (leftover)
        std::rethrow_exception(leftover);
}

// Writes plain files into the documents folder, has the library adopt them and only then removes
// the vault copy. Recovery runs it again from the top, whichever phase was reached.
QCoro::Task<void> finishIntoPublic(PrivateMoveContext context, VaultItem item, VaultCancellation cancellation)
{
    VaultStore& store = *context.store;
    // The path depends on the item's id and extension alone, so a repeated attempt arrives at the
    // same place and can find the file from the earlier one.
    const QString relativePath = MediaLibraryService::relativeFilePath(item.id, videoExtension(item));
    const QString destination = joined(context.documents, relativePath);
    createFolders(QFileInfo(destination).absolutePath());

    // Stored before any plain byte is written, together with the path, so that an interrupted move
    // is found again and removedAfterAdoption knows where to look.
    item.transition = VaultTransition(VaultTransition::Direction::intoPublic, VaultTransition::Phase::preparing,
                                      relativePath);
    auto preparing = store.update(item);
    co_await preparing;

    QStringList written;
    MediaLibraryItem restored;
    try {
        auto exported = store.exportVerified(item.id, destination, cancellation);
        // The answer tells whether this call wrote the file. A copy found in place gives false and
        // stays off the list that the handler below deletes.
        if (co_await exported)
            written << destination;
        ensureCurrent(context, cancellation);

        // The date from the former library entry comes first, so the video keeps its place when
        // sorted by date.
        const QDateTime added = item.publicItem ? item.publicItem->added : item.added;
        restored = MediaLibraryItem(item.id, item.name, MediaLibraryItem::Source::file(relativePath), added);
        restored.duration = item.duration;
        restored.size = item.size;
        restored.resume = PortableResumeState(item.position, item.duration, item.rate, item.lastPlayed);
        restored.revisions = item.revisions;

        QList<MediaSubtitleReference> references;
        for (const VaultAttachment& attachment : item.subtitles) {
            // The file is named by the attachment's id: "English.vtt" becomes Media/, the id, then
            // ".vtt". Equal subtitle names therefore cannot collide.
            const QString path = QStringLiteral("Media/") + PersistedJson::uuidString(attachment.id) + QLatin1Char('.')
                                 + subtitleExtension(attachment.name);
            const QString target = joined(context.documents, path);
            auto subtitle = store.exportVerified(attachment.id, target, cancellation);
            if (co_await subtitle)
                written << target;
            references << MediaSubtitleReference(attachment.id, attachment.name, path);
        }
        restored.subtitles = references;
        ensureCurrent(context, cancellation);

        // Stored before the adoption. After a crash in between, this phase tells recovery that the
        // library may already have taken the video.
        item.transition->phase = VaultTransition::Phase::destinationVerified;
        auto verified = store.update(item);
        co_await verified;

        if (context.adoptPublicItem)
            context.adoptPublicItem(restored);
        else
            context.library->adoptRestoredPrivateItem(restored);
    } catch (...) {
        // Only what this attempt wrote; files found in place were verified and stay.
        for (const QString& path : written)
            removeTemporaryItem(path);
        // The transition stays stored in the vault item, so recovery can take the move up again.
        throw;
    }

    // Outside the try block on purpose: the library now owns the files, and a failure from here on
    // must not delete them.
    item.transition->phase = VaultTransition::Phase::publicCommitted;
    auto committed = store.update(item);
    co_await committed;
    // The vault copy goes last, once the committed phase is on record. A stop between the two
    // leaves a transition that recovery can still act on.
    auto removed = store.removeAfterPublicMove(item.id);
    co_await removed;
}

// Works through a list of the items taken at the start. A failure is confined to its item and
// reported as pending; a lock or cancel ends the whole run.
QCoro::Task<void> recoverPendingTransitions(PrivateMoveContext context, VaultCancellation cancellation)
{
    VaultStore& store = *context.store;
    auto listed = store.items();
    const QList<VaultItem> items = co_await listed;
    for (VaultItem item : items) {
        ensureCurrent(context, cancellation);
        bool failed = false;
        try {
            if (item.transition && item.transition->direction == VaultTransition::Direction::intoPublic) {
                if (removedAfterAdoption(context, item)) {
                    // The library took the video and the user deleted it since: exporting it
                    // again would undo that deletion. Only the vault copy is left to go.
                    item.transition->phase = VaultTransition::Phase::publicCommitted;
                    auto committed = store.update(item);
                    co_await committed;
                    auto removed = store.removeAfterPublicMove(item.id);
                    co_await removed;
                } else {
                    auto task = finishIntoPublic(context, item, cancellation);
                    co_await std::move(task);
                }
            } else if (item.transition) {
                auto task = finishIntoPrivate(context, item, cancellation);
                co_await std::move(task);
            } else if (item.pendingSourceID) {
                std::optional<MediaLibraryItem> entry;
                for (const MediaLibraryItem& candidate : context.library->entries()) {
                    if (candidate.id == *item.pendingSourceID) {
                        entry = candidate;
                        break;
                    }
                }
                // An entry deleted meanwhile leaves the copy the move took of it, if it got that
                // far; either way the verified vault copy is what the user has of the video now.
                if (entry) {
                    item.publicItem = entry;
                    for (const MediaSubtitleReference& reference :
                         entry->subtitles.value_or(QList<MediaSubtitleReference>())) {
                        bool present = false;
                        for (const VaultAttachment& attachment : item.subtitles)
                            present = present || attachment.id == reference.id;
                        // With subtitles A and B in the entry and A already in the vault, only B
                        // is added.
                        if (present)
                            continue;
                        const QString subtitle = documentFile(context.documents, reference.relativePath);
                        auto added = store.addSubtitle(subtitle, item.id, reference.id, reference.name, cancellation);
                        co_await added;
                    }
                    auto updated = store.update(item);
                    co_await updated;
                }
                // finishIntoPrivate starts by verifying, so the vault copy is checked here before
                // anything public is removed.
                auto task = finishIntoPrivate(context, item, cancellation);
                co_await std::move(task);
            }
        } catch (...) {
            failed = true;
        }
        if (failed) {
            // A lock or cancel drops the item's own error.
            ensureCurrent(context, cancellation);
            if (context.publishError)
                context.publishError(QStringLiteral("private_recovery_pending"));
        }
    }
}

const QSet<QString>& privateVideoExtensions()
{
    // Lower case only; importIntoVault lowers the suffix before looking it up, so "MP4" matches.
    static const QSet<QString> extensions{
        QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("mov"),  QStringLiteral("m4v"),
        QStringLiteral("avi"), QStringLiteral("webm"), QStringLiteral("ts"),  QStringLiteral("m2ts"),
        QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("mpg"),  QStringLiteral("mpeg"),
        QStringLiteral("ogv"), QStringLiteral("mts"), QStringLiteral("vob"),  QStringLiteral("3gp"),
    };
    return extensions;
}

// Files are taken one at a time, and an unlisted extension or any failure ends the batch; files
// imported before it stay in the vault.
QCoro::Task<void> importIntoVault(PrivateMoveContext context, QStringList files, std::optional<QUuid> group,
                                  VaultCancellation cancellation)
{
    VaultStore& store = *context.store;
    for (const QString& file : files) {
        ensureCurrent(context, cancellation);
        const QFileInfo info(file);
        if (!privateVideoExtensions().contains(info.suffix().toLower()))
            invalidFormat();
        auto imported = store.importFile(file, info.fileName(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         cancellation);
        const VaultItem item = co_await imported;
        auto verified = store.verify(item.id, cancellation);
        co_await verified;
        if (group) {
            // Read afresh for each file, since the group may have been deleted during the import.
            // In that case the video simply stays without a group.
            auto read = store.libraryState();
            VaultLibraryState state = co_await read;
            bool exists = false;
            for (const LibraryGroup& candidate : state.groups)
                exists = exists || candidate.id == *group;
            if (exists) {
                state.assignments.insert(item.id, *group);
                // The state read above is a local copy, so the assignment lasts only once it is
                // stored.
                auto stored = store.updateLibraryState(state);
                co_await stored;
            }
        }
    }
}

QString suggestedExportName(const VaultItem& item)
{
    // A name with an extension is used as it is. "Trip" with a former library file x.mkv becomes
    // "Trip.mkv", and without such a file it stays "Trip".
    if (!suffixOf(item.name).isEmpty())
        return item.name;
    const QString extension = item.publicItem && item.publicItem->source.isFile()
                                  ? suffixOf(item.publicItem->source.value)
                                  : QString();
    return extension.isEmpty() ? item.name : item.name + QLatin1Char('.') + extension;
}

QCoro::Task<void> exportVerifiedCopy(PrivateMoveContext context, QUuid id, QString destination,
                                     VaultCancellation cancellation)
{
    VaultStore& store = *context.store;
    // A hidden folder beside the destination: same volume, so the final rename cannot copy.
    QByteArray pattern = QFile::encodeName(QFileInfo(destination).absolutePath() + QStringLiteral("/.quorvel-export-XXXXXX"));
    // mkdtemp creates the folder for the owner only and writes the chosen name over the X
    // characters, which is why the pattern must be a writable buffer.
    if (!::mkdtemp(pattern.data()))
        throwErrno(errno, QStringLiteral("create a folder beside %1").arg(destination));
    const QString folder = QFile::decodeName(pattern);
    const QString temporary = folder + QStringLiteral("/verified-export");
    // Recorded before any plain byte is written, so that a crash leaves nothing for good.
    if (!context.exportRecord.isEmpty()) {
        // The list is read and extended rather than replaced, so folders recorded by other exports
        // stay known.
        const QStringList recorded = readExportRecord(context.exportRecord) << folder;
        // Without a record a crash could leave a plain copy that nobody finds, so the export does
        // not start and the empty folder is removed.
        if (const std::error_code error = writeExportRecord(context.exportRecord, recorded)) {
            removeTemporaryItem(folder);
            throw std::system_error(error, "write " + context.exportRecord.toStdString());
        }
    }
    const auto cleanUp = [&] {
        // The folder goes before its record entry. A crash in between leaves an entry with no
        // folder, while the other order could leave a folder with no entry.
        removeTemporaryItem(folder);
        if (!context.exportRecord.isEmpty()) {
            QStringList recorded = readExportRecord(context.exportRecord);
            recorded.removeAll(folder);
            writeExportRecord(context.exportRecord, recorded); // a stale entry is dropped later
        }
    };
    try {
        auto exported = store.exportPlain(id, temporary, cancellation);
        co_await exported;
        // The plain copy is checked under its temporary name, so an incomplete one never takes the
        // destination's name or replaces a file there.
        auto verified = store.verifyPlainFile(id, temporary, cancellation);
        co_await verified;
        ensureCurrent(context, cancellation);
        // An existing destination is replaced in one step by rename. If there was none, the move
        // refuses to overwrite, so a file that appears there meanwhile is kept.
        if (existsAt(destination)) {
            if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0)
                throwErrno(errno, QStringLiteral("replace %1").arg(destination));
        } else if (const std::error_code error = moveNoReplace(temporary, destination)) {
            throw std::system_error(error, "move to " + destination.toStdString());
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    // After success the plain copy has been moved out, so only the emptied folder and its record
    // entry are left to remove.
    cleanUp();
}

void removeTemporaryItem(const QString& path)
{
    // Errors are swallowed so that this can run inside catch blocks without hiding the first
    // exception; a caller that needs the outcome tests existsAt. A missing path is no error, and
    // links are removed without being followed.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

// Must not run while an export is under way: its folder is on the record too and would be removed
// with the copy in it.
void removeLeftoverExports(const QString& record)
{
    const QStringList recorded = readExportRecord(record);
    if (recorded.isEmpty())
        return;
    QStringList kept;
    for (const QString& folder : recorded) {
        // An entry whose name does not fit, or that exists but is no real folder, is dropped from
        // the record and nothing on disk is touched.
        if (!isExportFolder(folder)) {
            // Not there now: perhaps on a drive that is away, back later with the plain copy
            // in it. An entry stays until its folder is seen and removed.
            if (looksLikeExportFolder(folder) && !existsAt(folder))
                kept << folder;
            continue;
        }
        removeTemporaryItem(folder);
        // Since the removal reports nothing, a look at the disk decides whether the entry stays.
        if (existsAt(folder))
            kept << folder; // tried again next time
    }
    // If every folder is dealt with, the list is empty and this deletes the record itself.
    writeExportRecord(record, kept);
}

} // namespace quorvel::PrivateMoves
