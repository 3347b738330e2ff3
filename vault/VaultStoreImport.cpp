// Import, subtitles, verification, lookups and the take-over of an encrypted item.

#include "vault/VaultStore.h"

#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"
#include "vault/FileIO.h"
#include "vault/VaultError.h"
#include "vault/VaultFile.h"
#include "vault/VaultReader.h"
#include "vault/VaultStoreSupport.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

using namespace vaultstore;
using namespace vaultio;

namespace {

// Security-scoped access is a counted no-op on Linux; the pair is kept for its shape.
struct ScopedAccess {
    explicit ScopedAccess(const QString&) {}
};

} // namespace

// Checks the source, measures it through an open descriptor, encrypts from that same descriptor
// into staging and measures it again. Both paths must be absolute and the source a regular file,
// otherwise invalidFormat. The caller gets the writer's read-back, and after a failure past the
// second measurement no staging file is left.
VaultFile::ReadBack VaultStore::encryptSourceFile(const QString& source, const QString& staging, const VaultKey& key,
                                                  const QUuid& identifier, const VaultCancellation& cancellation,
                                                  bool fingerprint)
{
    const QByteArray native = nativePath(source);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        throw lastError("lstat");
    }
    // A link is not a regular file, as the platform's own check has it.
    if (!S_ISREG(st.st_mode) || !source.startsWith(u'/') || !staging.startsWith(u'/')) {
        fail(VaultError::invalidFormat);
    }
    // From here on the descriptor is what counts: the length comes from seeking in it and not from
    // the lstat above, so it describes the very file the writer reads.
    Fd in(openRegularFile(source, false));
    const off_t size = ::lseek(in.fd, 0, SEEK_END);
    if (size < 0) {
        throw lastError("lseek");
    }
    // The cast is sound only because a negative size has already thrown.
    if (quint64(size) > VaultFile::maximumLength) {
        fail(VaultError::invalidFormat);
    }
    // Finding the size left the offset at the end of the file, so it goes back to the start before
    // the writer gets the descriptor.
    if (::lseek(in.fd, 0, SEEK_SET) < 0) {
        throw lastError("lseek");
    }
    VaultFile::ReadBack readBack =
        VaultFile::writeEncryptedFile(quint64(size), staging, key, identifier, cancellation, in.fd, fingerprint);
    // A source that grew or shrank while it was being read is refused: with 1000 bytes before and
    // 1200 after, the staging file goes and the import fails with io.
    const off_t after = ::lseek(in.fd, 0, SEEK_END);
    if (after != size) {
        // Taken before the removal, whose own system calls could overwrite errno. It is thrown
        // only if the seek itself failed; a mere change of length ends in io.
        const std::system_error seekError = lastError("lseek");
        removeQuietly(staging);
        if (after < 0) {
            throw seekError;
        }
        fail(VaultError::io);
    }
    return readBack;
}

// Runs in a fixed order: validate, encrypt into staging, move into objects, sync that folder,
// commit the catalog. The catalog comes last, so it never names an object that has not been put in
// place. A failure at any step removes what this import wrote and rethrows the error.
VaultItem VaultStore::importFileNow(const QString& source, const QString& name,
                                    const std::optional<QUuid>& pendingSourceID, const std::optional<QUuid>& logicalID,
                                    const std::optional<MediaRevisions>& initialRevisions,
                                    const std::optional<QDateTime>& added, const VaultCancellation& cancellation)
{
    const VaultKey master = requireMaster();
    if (cancellation.isCancelled()) {
        fail(VaultError::cancelled);
    }
    if (initialRevisions && !initialRevisions->isValid()) {
        fail(VaultError::invalidFormat);
    }
    VaultItem item(prefixCharacters(name, VaultItem::maximumNameLength));
    // A given logical id replaces the generated one, and the file identifier is drawn anew until
    // it differs from it.
    if (logicalID) {
        item.id = *logicalID;
        while (item.fileID == item.id) {
            item.fileID = QUuid::createUuid();
        }
    }
    if (added) {
        item.added = *added;
    }
    item.pendingSourceID = pendingSourceID;
    // Without given revisions a new item starts at (1, 0, 0); given ones were checked for validity
    // above.
    item.revisions = initialRevisions.value_or(MediaRevisions(1, 0, 0));
    // Both paths below are built from the id, so a second use of it would point at the files of an
    // existing entry. It is refused before anything is written.
    if (usedIdentifiers().contains(item.id)) {
        fail(VaultError::invalidFormat);
    }
    const QString staging = stagingPath(item.id);
    const QString object = objectPath(item.id);
    const ScopedAccess access(source);
    // Tells the handler whether the object file belongs to this import. If the move fails because
    // the name is taken, it stays false and the file already there is left alone.
    bool moved = false;
    try {
        ensureCapacityForFile(source);
        // The writer's read-back opens the staged file expecting the item's file identifier and
        // hashes every chunk as it authenticates it: one pass gives the proof, the size and the
        // fingerprint.
        const VaultFile::ReadBack readBack =
            encryptSourceFile(source, staging, master, *item.fileID, cancellation, true);
        // Catches a cancel that arrived as the writer was finishing. This is the last check: once
        // the object is moved, the import runs through to the commit.
        if (cancellation.isCancelled()) {
            fail(VaultError::cancelled);
        }
        // Size and fingerprint come from reading back the encrypted file, so they describe what
        // was stored.
        item.size = qint64(readBack.length);
        item.contentFingerprint = readBack.fingerprint;
        check(moveNoReplace(staging, object));
        moved = true;
        // The folder is synced before the commit, so that the object's new name is on disk by the
        // time the catalog refers to it.
        syncFolder(m_root + QStringLiteral("/objects"));
        // The new list is built in a copy, so a throw before the commit leaves m_catalog as it
        // was.
        QList<VaultItem> items = m_catalog;
        items.append(item);
        commitItems(items);
    } catch (...) {
        if (moved) {
            removeQuietly(object);
        }
        // After a successful move nothing is left at this path, and removeQuietly ignores that.
        removeQuietly(staging);
        throw;
    }
    return item;
}

// Follows the same path as importFileNow, with three differences: the file is encrypted under the
// owning item's key, no fingerprint is asked for, and the commit changes an existing item instead
// of adding one.
VaultAttachment VaultStore::addSubtitleNow(const QString& source, const QUuid& itemID,
                                           const std::optional<QUuid>& logicalID, const std::optional<QString>& name,
                                           const VaultCancellation& cancellation)
{
    const VaultKey master = requireMaster();
    if (cancellation.isCancelled()) {
        fail(VaultError::cancelled);
    }
    // The iterator points into m_catalog, so it may be used only until the commit; its last use is
    // the key lookup below.
    const auto owner = std::find_if(m_catalog.cbegin(), m_catalog.cend(), [&](const VaultItem& i) { return i.id == itemID; });
    if (owner == m_catalog.cend()) {
        fail(VaultError::invalidFormat);
    }
    // Without a given name the source's file name is taken, so "/films/en.srt" gives "en.srt".
    const QString attachmentName = prefixCharacters(name ? *name : QFileInfo(source).fileName(), VaultItem::maximumNameLength);
    VaultAttachment attachment(logicalID.value_or(QUuid::createUuid()), attachmentName);
    if (usedIdentifiers().contains(attachment.id)) {
        fail(VaultError::invalidFormat);
    }
    const QString staging = stagingPath(attachment.id);
    const QString object = objectPath(attachment.id);
    const ScopedAccess access(source);
    bool moved = false;
    try {
        ensureCapacityForFile(source);
        // The key is derived from the owner as descriptorNow does it, which is what lets the
        // subtitle be opened later.
        const VaultKey key = fileKey(*owner, master);
        encryptSourceFile(source, staging, key, *attachment.fileID, cancellation, false);
        if (cancellation.isCancelled()) {
            fail(VaultError::cancelled);
        }
        check(moveNoReplace(staging, object));
        moved = true;
        syncFolder(m_root + QStringLiteral("/objects"));
        QList<VaultItem> items = m_catalog;
        for (VaultItem& item : items) {
            if (item.id == itemID) {
                item.subtitles.append(attachment);
                // An item without revisions counts as (0, 0, 0). A new subtitle advances the
                // item's content revision; if that cannot go any further the call fails, and the
                // handler takes back the object already moved.
                MediaRevisions revisions = item.revisions.value_or(MediaRevisions(0, 0, 0));
                const std::optional<qint64> content = MediaRevisions::advanced(revisions.content);
                if (!content) {
                    fail(VaultError::invalidFormat);
                }
                revisions.content = *content;
                item.revisions = revisions;
                break;
            }
        }
        commitItems(items);
    } catch (...) {
        if (moved) {
            removeQuietly(object);
        }
        removeQuietly(staging);
        throw;
    }
    return attachment;
}

// Reads the item's object and those of its subtitles from start to end, and discards the plain
// bytes. There is no result value: returning normally means that each piece could be read, and any
// failure arrives as an exception.
void VaultStore::verifyNow(const QUuid& id, const VaultCancellation& cancellation)
{
    const auto found = std::find_if(m_catalog.cbegin(), m_catalog.cend(), [&](const VaultItem& i) { return i.id == id; });
    if (found == m_catalog.cend()) {
        fail(VaultError::invalidFormat);
    }
    QList<QUuid> ids{found->id};
    for (const VaultAttachment& a : found->subtitles) {
        ids.append(a.id);
    }
    for (const QUuid& objectID : ids) {
        const Descriptor d = descriptorNow(objectID);
        VaultReader reader(d.url, d.key, d.identifier);
        quint64 offset = 0;
        // The offset moves by what was returned, so a piece shorter than maximumRead is fine. For
        // an empty object the loop does not run, and opening the reader is the whole test.
        while (offset < reader.length()) {
            if (cancellation.isCancelled()) {
                fail(VaultError::cancelled);
            }
            QByteArray piece = reader.read(offset, VaultReader::maximumRead);
            offset += quint64(piece.size());
            // The piece holds decrypted content, so it is cleared before its memory is released.
            wipe(piece);
        }
        // The loop looks at the token only before a read, so this catches a cancel during the last
        // one, and covers empty objects too.
        if (cancellation.isCancelled()) {
            fail(VaultError::cancelled);
        }
        reader.cancel();
    }
}

std::optional<VaultItem> VaultStore::itemNow(const QUuid& id) const
{
    // Called for its effect alone; the lookup does not need the key.
    requireMaster();
    for (const VaultItem& item : m_catalog) {
        if (item.id == id) {
            return item;
        }
    }
    return std::nullopt;
}

std::optional<VaultItem> VaultStore::itemNow(const MediaContentFingerprint& fingerprint) const
{
    requireMaster();
    // An invalid fingerprint is an error of the caller and is not answered with "not found".
    if (!fingerprint.isValid()) {
        fail(VaultError::invalidFormat);
    }
    // Items without a fingerprint never match; among several with the same one, the first in
    // catalog order is returned.
    for (const VaultItem& item : m_catalog) {
        if (item.contentFingerprint && *item.contentFingerprint == fingerprint) {
            return item;
        }
    }
    return std::nullopt;
}

// Takes the id of an item or of a subtitle. A subtitle has its own object and file identifier but
// shares the key of the item that holds it. An unknown id throws, unlike in itemNow.
VaultStore::Descriptor VaultStore::descriptorNow(const QUuid& id)
{
    const VaultKey& master = requireMaster();
    for (const VaultItem& item : m_catalog) {
        if (item.id == id) {
            return Descriptor{objectPath(id), fileKey(item, master), item.fileID};
        }
        for (const VaultAttachment& a : item.subtitles) {
            if (a.id == id) {
                return Descriptor{objectPath(id), fileKey(item, master), a.fileID};
            }
        }
    }
    fail(VaultError::invalidFormat);
}

// Decrypts each file with the given key and encrypts it again under this vault's master key. It
// works in phases: all files are staged, then all are moved, then the stored video is
// fingerprinted, then the catalog is committed. So a file that cannot be converted stops the
// import before objects is touched.
VaultItem VaultStore::importEncryptedItemNow(const VaultItem& given, const QString& source, const VaultKey& key,
                                             const QMap<QUuid, QString>& subtitles,
                                             const VaultCancellation& cancellation)
{
    const VaultKey master = requireMaster();
    // Index 0 is the video, and index i from 1 on is given.subtitles[i - 1]; the loop below relies
    // on this order.
    QList<QUuid> ids{given.id};
    for (const VaultAttachment& a : given.subtitles) {
        ids.append(a.id);
    }
    const QSet<QUuid> existing = usedIdentifiers();
    if (cancellation.isCancelled()) {
        fail(VaultError::cancelled);
    }
    QSet<QUuid> seen;
    for (const QUuid& id : ids) {
        // Refuses ids the vault already uses as well as repeats within the record, such as a
        // subtitle with the video's id: both would lead to the same staging and object paths.
        if (seen.contains(id) || existing.contains(id)) {
            fail(VaultError::invalidFormat);
        }
        seen.insert(id);
    }
    for (const VaultAttachment& a : given.subtitles) {
        // Without this, value() would later answer a missing path with an empty string. Extra
        // entries in the map are ignored.
        if (!subtitles.contains(a.id)) {
            fail(VaultError::invalidFormat);
        }
    }
    VaultItem item = given;
    // The new files get new identifiers. They go into the copy, because the old ones in given are
    // still needed to open the sources.
    item.fileID = QUuid::createUuid();
    for (VaultAttachment& a : item.subtitles) {
        a.fileID = QUuid::createUuid();
    }
    // The objects are written under master, so the record must not bring along a key from its
    // former place, nor that place's pending source, transition or public item.
    item.inheritedKey.reset();
    item.pendingSourceID.reset();
    item.transition.reset();
    item.publicItem.reset();

    QList<std::pair<QString, QString>> staged; // staging, object
    QList<QString> movedObjects;
    std::shared_ptr<VaultReader> reader;
    try {
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (cancellation.isCancelled()) {
                fail(VaultError::cancelled);
            }
            const bool video = i == 0;
            const QString from = video ? source : subtitles.value(ids[i]);
            const std::optional<QUuid> oldID = video ? given.fileID : given.subtitles[i - 1].fileID;
            const QUuid newID = video ? *item.fileID : *item.subtitles[i - 1].fileID;
            reader = VaultReader::open(from, key, oldID);
            const qint64 length = qint64(reader->length());
            // Reserves the length, 16 bytes for each whole MiB and 65,536 on top: for 10 MiB that
            // is 10,485,760 + 160 + 65,536 = 10,551,456. The division drops a partial last MiB,
            // which the fixed part covers.
            ensureCapacity(length + 16 * (length / 1'048'576) + 65'536);
            // Recorded before the write, so that the handler also removes a file that was only
            // partly written.
            staged.append({stagingPath(ids[i]), objectPath(ids[i])});
            VaultFile::writeReencryptedFile(reader->length(), staged.last().first, master, newID, cancellation, *reader);
            if (video) {
                // The size is what the file holds, not what the given record says.
                item.size = length;
            }
            reader->cancel();
            // An empty pointer tells the handler that there is no reader left to cancel.
            reader.reset();
        }
        if (cancellation.isCancelled()) {
            fail(VaultError::cancelled);
        }
        for (const auto& [from, to] : staged) {
            check(moveNoReplace(from, to));
            // Added only after the move succeeded, so the handler never deletes an object it did
            // not put there.
            movedObjects.append(to);
        }
        syncFolder(m_root + QStringLiteral("/objects"));
        // Opens the video from its final place with the new key and identifier, just as later
        // reads will, so the fingerprint also shows that the stored object can be read.
        reader = VaultReader::open(objectPath(item.id), master, item.fileID);
        item.contentFingerprint = fingerprintContent(*reader, cancellation);
        QList<VaultItem> items = m_catalog;
        items.append(item);
        commitItems(items);
        reader->cancel();
    } catch (...) {
        if (reader) {
            reader->cancel();
        }
        for (const QString& path : movedObjects) {
            removeQuietly(path);
        }
        for (const auto& pair : staged) {
            removeQuietly(pair.first);
        }
        throw;
    }
    for (const auto& pair : staged) {
        removeQuietly(pair.first);
    }
    return item;
}

QFuture<VaultItem> VaultStore::importFile(const QString& source, const QString& name,
                                          const std::optional<QUuid>& pendingSourceID,
                                          const std::optional<QUuid>& logicalID,
                                          const std::optional<MediaRevisions>& initialRevisions,
                                          const std::optional<QDateTime>& added, const VaultCancellation& cancellation)
{
    // The arguments are captured by value, since the caller's references may be gone by the time
    // the store's thread runs this. What importFileNow throws reaches the caller through the
    // future.
    return perform([=, this] {
        return importFileNow(source, name, pendingSourceID, logicalID, initialRevisions, added, cancellation);
    });
}

QFuture<VaultAttachment> VaultStore::addSubtitle(const QString& source, const QUuid& itemID,
                                                 const std::optional<QUuid>& logicalID,
                                                 const std::optional<QString>& name,
                                                 const VaultCancellation& cancellation)
{
    return perform([=, this] { return addSubtitleNow(source, itemID, logicalID, name, cancellation); });
}

QFuture<void> VaultStore::verify(const QUuid& id, const VaultCancellation& cancellation)
{
    return perform([=, this] { verifyNow(id, cancellation); });
}

QFuture<std::optional<VaultItem>> VaultStore::item(const QUuid& id)
{
    // Lookups go through perform as well, because they read the m_catalog that the imports work
    // on.
    return perform([=, this] { return itemNow(id); });
}

QFuture<std::optional<VaultItem>> VaultStore::item(const MediaContentFingerprint& contentFingerprint)
{
    return perform([=, this] { return itemNow(contentFingerprint); });
}

QFuture<VaultStore::Descriptor> VaultStore::descriptor(const QUuid& id)
{
    return perform([=, this] { return descriptorNow(id); });
}

QFuture<VaultItem> VaultStore::importEncryptedItem(const VaultItem& item, const QString& source, const VaultKey& key,
                                                   const QMap<QUuid, QString>& subtitles,
                                                   const VaultCancellation& cancellation)
{
    // The closure holds its own copies of the record, the key and the path map until it has run.
    return perform([=, this] { return importEncryptedItemNow(item, source, key, subtitles, cancellation); });
}

} // namespace quorvel
