// The backup file ("SRKBAK01"), the restore, and the verified plain export.
//
// Backup layout (integers u64 big-endian): magic "SRKBAK01" | C | the "credentials" bytes |
// M | manifest sealed with the master key (AAD: magic + credentials bytes) | the object files
// as stored, in manifest order.

#include "vault/VaultStore.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "data/MediaContentFingerprint.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"
#include "vault/FileIO.h"
#include "vault/VaultError.h"
#include "vault/VaultFile.h"
#include "vault/VaultReader.h"
#include "vault/VaultStoreSupport.h"

#include <QFileInfo>
#include <QJsonArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

using namespace vaultstore;
using namespace vaultio;

namespace {

// Saves the vault as one backup file, merges such a file back into a vault, and writes single
// objects out in plain form with a byte-by-byte check. The public methods at the end hand their
// work to perform, which runs the methods that do it. Because the manifest stands before the
// objects in the file, backupNow reads the objects once to describe them and again to copy them.
// performRestore reads the same layout strictly forwards, builds the new objects in a staging
// folder and commits the catalog last. exportVerifiedNow fills and checks a temporary file before
// it gives it the final name.
const QByteArray backupMagic = QByteArrayLiteral("SRKBAK01");
// The backup and staging loops hold at most this much of an object in memory, whatever the
// object's size.
constexpr qsizetype pieceSize = 1'048'576;
// Restore refuses a longer sealed manifest before allocating a buffer, because the length field in
// the file isn't covered by the seal.
constexpr quint64 manifestLimit = 16'777'216;

// Turns a cancel request into an exception, so the catch blocks of the callers clean up just as
// they do after an I/O error.
void checkCancel(const VaultCancellation& cancellation)
{
    if (cancellation.isCancelled()) {
        fail(VaultError::cancelled);
    }
}

// Defines the object order of the backup format: an item's own ID, then those of its subtitles.
// Item A with subtitles s1 and s2, followed by item B, yields A, s1, s2, B. Backup and restore
// both take the order from here, so changing it would make existing backups fail the comparison in
// performRestore.
QList<QUuid> objectList(const QList<VaultItem>& items)
{
    QList<QUuid> ids;
    for (const VaultItem& item : items) {
        ids.append(item.id);
        for (const VaultAttachment& a : item.subtitles) {
            ids.append(a.id);
        }
    }
    return ids;
}

// Reads a big-endian length and treats a short read as a damaged file. The bytes 00 00 00 00 00 00
// 01 2C give 1 * 256 + 44 = 300. The value comes straight from the file, so callers compare it
// with a limit before they pass it on.
quint64 readLength(int fd)
{
    unsigned char bytes[8];
    if (readFully(fd, bytes, 8) != 8) {
        fail(VaultError::invalidFormat);
    }
    quint64 value = 0;
    for (unsigned char b : bytes) {
        value = (value << 8) | b;
    }
    return value;
}

// Allocates the full size up front, so the caller must have bounded it already. The buffer can
// start uninitialised because a short read throws before the bytes are returned.
QByteArray readExactly(int fd, quint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (readFully(fd, reinterpret_cast<unsigned char*>(bytes.data()), size_t(size)) != size) {
        fail(VaultError::invalidFormat);
    }
    return bytes;
}

} // namespace

// The size passes through a signed 64-bit number, which is why fromJson has to refuse negative
// values.
QJsonObject VaultStore::BackupObject::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("size"), PersistedJson::encodeInt64(qint64(size))},
        {QStringLiteral("digest"), PersistedJson::encodeData(digest)},
    };
}

VaultStore::BackupObject VaultStore::BackupObject::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("objects"));
    BackupObject object;
    object.id = requireUuid(o, QStringLiteral("id"));
    const qint64 size = requireInt64(o, QStringLiteral("size"));
    // Without this test the cast below would turn -1 into 18446744073709551615.
    if (size < 0) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Number does not fit in UInt64 for key \"size\"."));
    }
    object.size = quint64(size);
    object.digest = requireData(o, QStringLiteral("digest"));
    return object;
}

QJsonObject VaultStore::BackupManifest::toJson() const
{
    QJsonArray itemArray;
    for (const VaultItem& item : items) {
        itemArray.append(item.toJson());
    }
    QJsonArray objectArray;
    for (const BackupObject& object : objects) {
        objectArray.append(object.toJson());
    }
    QJsonObject o{
        {QStringLiteral("version"), PersistedJson::encodeInt64(version)},
        {QStringLiteral("items"), itemArray},
        {QStringLiteral("objects"), objectArray},
    };
    // The key is left out when there is no library state, and fromJson reads an absent key as
    // none, so both cases survive the round trip.
    if (library) {
        o.insert(QStringLiteral("library"), library->toJson());
    }
    return o;
}

// Decodes the structure only. The version, the number of items, the ID order and the object sizes
// are judged in performRestore, which must happen before the manifest is acted on.
VaultStore::BackupManifest VaultStore::BackupManifest::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("manifest"));
    BackupManifest manifest;
    manifest.version = requireInt64(o, QStringLiteral("version"));
    for (const QJsonValue& v : toArray(require(o, QStringLiteral("items")), QStringLiteral("items"))) {
        manifest.items.append(VaultItem::fromJson(v));
    }
    for (const QJsonValue& v : toArray(require(o, QStringLiteral("objects")), QStringLiteral("objects"))) {
        manifest.objects.append(BackupObject::fromJson(v));
    }
    if (const QJsonValue v = o.value(QStringLiteral("library")); !isAbsent(v)) {
        manifest.library = VaultLibraryState::fromJson(v);
    }
    return manifest;
}

// Makes two passes over the object files: the first collects sizes and digests for the manifest,
// the second copies the stored bytes behind it. The second pass doesn't hash again, so a file that
// changed in between shows up only in the digest check of performRestore.
void VaultStore::backupNow(const QString& destination, const VaultCancellation& cancellation)
{
    const VaultKey master = requireMaster();
    // These exact bytes go into the backup, so a restore can get at the master key with the secret
    // alone, without the vault folder they came from.
    const QByteArray credentials = readFile(m_root + QStringLiteral("/credentials"), credentialsLimit);
    for (const VaultItem& item : m_catalog) {
        if (item.pendingSourceID || item.transition) {
            fail(VaultError::io); // never while a move is unfinished
        }
    }
    const QList<QUuid> ids = objectList(m_catalog);
    std::vector<char> piece(static_cast<size_t>(pieceSize));

    BackupManifest manifest;
    manifest.items = m_catalog;
    manifest.library = m_organization;
    for (const QUuid& id : ids) {
        Fd in(::open(nativePath(objectPath(id)).constData(), O_RDONLY | O_CLOEXEC));
        if (!in) {
            throw lastError("open");
        }
        checkCancel(cancellation);
        ContentHasher sha;
        quint64 size = 0;
        // An empty object leaves this loop at once and is recorded with size 0 and the digest of
        // no data.
        for (;;) {
            const size_t got = readFully(in.fd, reinterpret_cast<unsigned char*>(piece.data()), piece.size());
            if (got == 0) {
                break;
            }
            sha.add(piece.data(), got);
            size += got;
            checkCancel(cancellation);
        }
        manifest.objects.append(BackupObject{id, size, sha.finish().digest});
    }
    // The associated data ties the manifest to the header: if the credentials bytes in the file
    // were exchanged, the manifest would no longer open.
    const QByteArray sealed =
        VaultCrypto::seal(PersistedJson::toBytes(manifest.toJson()), master, backupMagic + credentials);

    const QByteArray target = nativePath(destination);
    // O_EXCL makes an existing destination an error. The open stands outside the try block, so the
    // unlink below can only hit a file that this call created.
    Fd out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        fail(VaultError::io);
    }
    try {
        // Each length comes directly before its bytes, because restore reads the file forwards and
        // must know a size before it can read the part.
        const QByteArray head = backupMagic + VaultFile::bigEndian64(quint64(credentials.size())) + credentials
            + VaultFile::bigEndian64(quint64(sealed.size())) + sealed;
        writeFully(out.fd, reinterpret_cast<const unsigned char*>(head.constData()), size_t(head.size()));
        for (const QUuid& id : ids) {
            Fd in(::open(nativePath(objectPath(id)).constData(), O_RDONLY | O_CLOEXEC));
            if (!in) {
                throw lastError("open");
            }
            checkCancel(cancellation);
            for (;;) {
                const size_t got = readFully(in.fd, reinterpret_cast<unsigned char*>(piece.data()), piece.size());
                if (got == 0) {
                    break;
                }
                writeFully(out.fd, reinterpret_cast<const unsigned char*>(piece.data()), got);
                checkCancel(cancellation);
            }
        }
        checkCancel(cancellation);
        // Data must reach the disk before success is reported; a failure here deletes the backup
        // like any other error.
        if (::fsync(out.fd) != 0) {
            throw lastError("fsync");
        }
        out.close();
    } catch (...) {
        // Also reached on a cancel, so no partial backup stays at the destination.
        out.close();
        ::unlink(target.constData());
        throw;
    }
}

// Adds the content of a backup to the present vault instead of replacing it. The header is checked
// first, then the objects are copied to staging and compared with their digests, then read through
// with their keys, and only then moved among the live objects. The catalog commit comes last, so
// an error before it leaves the catalog as it was, and the catch block removes the files.
void VaultStore::performRestore(const QString& source, const QString& secret, bool recovery,
                                const VaultCancellation& cancellation)
{
    // The returned key isn't needed here, but a restore changes the catalog and so must stop early
    // if the master key is unavailable.
    requireMaster();
    Fd in(openRegularFile(source, true));
    if (readExactly(in.fd, 8) != backupMagic) {
        fail(VaultError::invalidFormat);
    }
    const quint64 credentialsLength = readLength(in.fd);
    if (credentialsLength > quint64(credentialsLimit)) {
        fail(VaultError::invalidFormat);
    }
    const QByteArray credentialsBytes = readExactly(in.fd, credentialsLength);
    const VaultCredentials credentials = VaultCredentials::decode(credentialsBytes);
    // The key comes from the credentials inside the backup, so the secret must be one that fits
    // those, which may differ from the present vault's.
    const VaultKey backupKey = recovery ? credentials.recover(secret) : credentials.unlock(secret);
    const quint64 manifestLength = readLength(in.fd);
    if (manifestLength > manifestLimit) {
        fail(VaultError::invalidFormat);
    }
    const QByteArray sealed = readExactly(in.fd, manifestLength);
    const QByteArray plain = VaultCrypto::open(sealed, backupKey, backupMagic + credentialsBytes);
    const std::optional<QJsonObject> manifestObject = PersistedJson::objectFromBytes(plain);
    if (!manifestObject) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("The data isn't valid JSON."));
    }
    const BackupManifest manifest = BackupManifest::fromJson(*manifestObject);

    const QList<QUuid> expected = objectList(manifest.items);
    QList<QUuid> listed;
    for (const BackupObject& object : manifest.objects) {
        listed.append(object.id);
    }
    // Equal lists mean the object table holds just the IDs that the items imply, in the same
    // order, and the set comparison rules out duplicates. Later steps need both: objects are read
    // by position, and objectMap has room for one new ID per old one. The item limit counts
    // restored and present items together.
    if (manifest.version != 1 || manifest.items.size() + m_catalog.size() > maximumItems || expected.size() > 100'000
        || QSet<QUuid>(expected.cbegin(), expected.cend()).size() != expected.size() || listed != expected) {
        fail(VaultError::invalidFormat);
    }
    if (manifest.library) {
        QSet<QUuid> itemIDs;
        for (const VaultItem& item : manifest.items) {
            itemIDs.insert(item.id);
        }
        // Has to run with the backup's own item IDs, since the assignments still refer to them at
        // this point.
        manifest.library->validate(itemIDs);
    }
    quint64 total = 0;
    for (const BackupObject& object : manifest.objects) {
        // The running total is tested before the addition, so it stays below twice maximumLength.
        if (object.size > VaultFile::maximumLength || object.digest.size() != 32 || total >= VaultFile::maximumLength) {
            fail(VaultError::invalidFormat);
        }
        total += object.size;
    }
    // Comes before the staging folder is made, so a refusal leaves nothing to clean up.
    ensureCapacity(qint64(total));

    const QString staging = m_root + QStringLiteral("/staging/") + PersistedJson::uuidString(QUuid::createUuid());
    QMap<QUuid, QUuid> objectMap;
    QList<QString> moved;
    // Declared outside the try block so that the catch block can cancel a reader that was open
    // when a step failed.
    std::shared_ptr<VaultReader> reader;
    try {
        makeFolders(staging);
        std::vector<char> piece(static_cast<size_t>(pieceSize));
        for (const BackupObject& object : manifest.objects) {
            checkCancel(cancellation);
            // Fresh IDs keep restored objects apart from those already stored, so restoring the
            // same backup twice adds a second set instead of colliding with the first.
            const QUuid newID = QUuid::createUuid();
            objectMap.insert(object.id, newID);
            const QByteArray stagedPath = nativePath(staging + u'/' + PersistedJson::uuidString(newID));
            Fd out(::open(stagedPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out) {
                fail(VaultError::io);
            }
            ContentHasher sha;
            quint64 left = object.size;
            // An object of 2,500,000 bytes is read as 1,048,576, 1,048,576 and 402,848. The last
            // piece must not be larger, or it would swallow the start of the next object. Size 0
            // skips the loop and leaves an empty file.
            while (left > 0) {
                checkCancel(cancellation);
                const size_t want = size_t(std::min<quint64>(left, quint64(pieceSize)));
                if (readFully(in.fd, reinterpret_cast<unsigned char*>(piece.data()), want) != want) {
                    fail(VaultError::invalidFormat);
                }
                sha.add(piece.data(), want);
                writeFully(out.fd, reinterpret_cast<const unsigned char*>(piece.data()), want);
                left -= want;
            }
            if (sha.finish().digest != object.digest) {
                fail(VaultError::authentication);
            }
            syncAndClose(out);
        }
        unsigned char extra;
        // A byte after the last object means that the file holds more than the manifest lists.
        if (readFully(in.fd, &extra, 1) == 1) {
            fail(VaultError::invalidFormat);
        }

        QList<VaultItem> restored;
        for (const VaultItem& item : manifest.items) {
            // An item that carries its own key was encrypted with that one; the others use the
            // master key of the vault that was backed up.
            std::optional<VaultKey> key;
            if (item.inheritedKey) {
                key = VaultKey::fromBytes(*item.inheritedKey);
                if (!key) {
                    fail(VaultError::invalidFormat);
                }
            } else {
                key = backupKey;
            }
            QList<std::pair<QUuid, std::optional<QUuid>>> files{{item.id, item.fileID}};
            for (const VaultAttachment& a : item.subtitles) {
                files.append({a.id, a.fileID});
            }
            for (const auto& [oldID, fileID] : files) {
                // Reads the staged file through to its end and throws the content away, so an
                // object that can't be read with its key stops the restore while everything is
                // still in staging.
                reader = VaultReader::open(staging + u'/' + PersistedJson::uuidString(objectMap.value(oldID)), *key, fileID);
                quint64 offset = 0;
                while (offset < reader->length()) {
                    checkCancel(cancellation);
                    QByteArray bytes = reader->read(offset, VaultReader::maximumRead);
                    offset += quint64(bytes.size());
                    wipe(bytes);
                }
                reader->cancel();
                // Cleared after the cancel, so that the catch block doesn't cancel the same reader
                // again.
                reader.reset();
            }
            VaultItem copy = item;
            copy.id = objectMap.value(item.id);
            for (VaultAttachment& a : copy.subtitles) {
                a.id = objectMap.value(a.id);
            }
            // The objects stay encrypted as they were, and the present vault may have another
            // master key, so the key that fits is stored with the item in either case.
            copy.inheritedKey = key->bytes();
            copy.pendingSourceID.reset();
            copy.transition.reset();
            copy.publicItem.reset();
            restored.append(copy);
        }

        // Iterating over a QMap gives its values, which here are the new IDs.
        for (const QUuid& newID : objectMap) {
            checkCancel(cancellation);
            const QString to = objectPath(newID);
            check(moveNoReplace(staging + u'/' + PersistedJson::uuidString(newID), to));
            // Recorded only after the move has succeeded, so the rollback deletes just the files
            // that this restore put there.
            moved.append(to);
        }
        // The moved files should be durable in their folder before a catalog that names them is
        // committed.
        syncFolder(m_root + QStringLiteral("/objects"));

        VaultLibraryState merged = m_organization;
        if (manifest.library) {
            // The backup's layout is taken over only into a vault without items and groups;
            // otherwise the present layout wins.
            if (m_catalog.isEmpty() && m_organization.groups.isEmpty()) {
                merged.layout = manifest.library->layout;
            }
            QMap<QUuid, QUuid> groupMap;
            for (const LibraryGroup& group : manifest.library->groups) {
                LibraryGroup copy = group;
                // Groups get new IDs as well and are not merged by name or ID. groupMap keeps the
                // link from old to new for the assignments.
                copy.id = QUuid::createUuid();
                copy.revisions = MediaRevisions(0, 1, 0);
                groupMap.insert(group.id, copy.id);
                merged.groups.append(copy);
            }
            for (auto it = manifest.library->assignments.cbegin(); it != manifest.library->assignments.cend(); ++it) {
                // Assignments whose item or group has no new counterpart are dropped.
                if (objectMap.contains(it.key()) && groupMap.contains(it.value())) {
                    merged.assignments.insert(objectMap.value(it.key()), groupMap.value(it.value()));
                }
            }
        }
        // Advances the library's revision only if the merge changed something, so a backup without
        // groups or layout leaves it alone.
        if (merged.groups != m_organization.groups || merged.assignments != m_organization.assignments
            || merged.layout != m_organization.layout) {
            merged.revisions = advancingMetadata(merged.revisions);
        }
        const QList<VaultItem> items = m_catalog + restored;
        commitCatalog(items, merged);
    } catch (...) {
        if (reader) {
            reader->cancel();
        }
        // Undoes the moves as well as the staging folder, since files already under objects would
        // otherwise stay behind without a catalog entry.
        for (const QString& path : moved) {
            removeQuietly(path);
        }
        removeQuietly(staging);
        throw;
    }
    removeQuietly(staging);
}

// Compares a plain file with the decrypted object, piece by piece, and throws on the first
// difference. The reader has to be cancelled on each way out, which is why the early failures do
// it one by one before the try block takes over.
void VaultStore::verifyPlainFileNow(const QUuid& id, const QString& path, const VaultCancellation& cancellation)
{
    const Descriptor d = descriptorNow(id);
    VaultReader reader(d.url, d.key, d.identifier);
    const QByteArray native = nativePath(path);
    struct stat st {};
    // lstat doesn't follow a symbolic link, so a link at this path fails the regular-file test
    // below, even if its target would match.
    if (::lstat(native.constData(), &st) != 0) {
        reader.cancel();
        throw lastError("lstat");
    }
    if (!S_ISREG(st.st_mode)) {
        reader.cancel();
        fail(VaultError::invalidFormat);
    }
    Fd plain;
    try {
        plain.fd = openRegularFile(path, false);
    } catch (...) {
        reader.cancel();
        throw;
    }
    QByteArray actual(qsizetype(VaultReader::maximumRead), Qt::Uninitialized);
    try {
        quint64 offset = 0;
        while (offset < reader.length()) {
            checkCancel(cancellation);
            QByteArray expected = reader.read(offset, VaultReader::maximumRead);
            const size_t got = readFully(plain.fd, reinterpret_cast<unsigned char*>(actual.data()), size_t(expected.size()));
            // An empty piece before the end counts as a difference; otherwise offset would stand
            // still and the loop would not end.
            const bool same = !expected.isEmpty() && got == size_t(expected.size())
                && std::equal(expected.cbegin(), expected.cend(), actual.cbegin());
            // The comparison result and the size are taken before the buffers are wiped, and the
            // wipe comes before the throw so that no plain text is left in them.
            offset += quint64(expected.size());
            wipe(expected);
            wipe(actual);
            if (!same) {
                fail(VaultError::invalidFormat);
            }
        }
        checkCancel(cancellation);
        unsigned char extra;
        // The loop covers only the length of the object, so a file that matches but goes on longer
        // is found here.
        if (readFully(plain.fd, &extra, 1) == 1) {
            fail(VaultError::invalidFormat);
        }
    } catch (...) {
        wipe(actual);
        plain.close();
        reader.cancel();
        throw;
    }
    plain.close();
    reader.cancel();
}

// Returns true if this call created the destination and false if a matching file was already
// there. An existing file that differs raises an error and is left alone, so the call can be
// repeated after an interruption.
bool VaultStore::exportVerifiedNow(const QUuid& id, const QString& destination, const VaultCancellation& cancellation)
{
    checkCancel(cancellation);
    if (entryExists(destination)) {
        verifyPlainFileNow(id, destination, cancellation);
        return false;
    }
    const QFileInfo info(destination);
    // The name depends only on the ID, so a later run finds what an interrupted one left behind.
    // Using the destination's own folder lets the final move be a rename.
    const QString temporary =
        info.absolutePath() + QStringLiteral("/.private-move-") + PersistedJson::uuidString(id) + QStringLiteral(".partial");
    // A destination with the temporary name would make source and target of the move the same
    // file.
    if (QFileInfo(temporary).absoluteFilePath() == info.absoluteFilePath()) {
        fail(VaultError::invalidFormat);
    }
    // exportPlainNow creates its target with O_EXCL and would fail on a leftover.
    if (entryExists(temporary)) {
        removeEntry(temporary);
    }
    try {
        exportPlainNow(id, temporary, cancellation);
        verifyPlainFileNow(id, temporary, cancellation);
        checkCancel(cancellation);
        // Doesn't replace a file that appeared at the destination while the export was running;
        // that case ends as an error.
        check(moveNoReplace(temporary, destination));
        syncFolder(info.absolutePath());
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    removeQuietly(temporary);
    return true;
}

// The lambda copies its arguments, so the work doesn't depend on references that belong to the
// caller. The other public methods do the same.
QFuture<void> VaultStore::backup(const QString& destination, const VaultCancellation& cancellation)
{
    return perform([=, this] { backupNow(destination, cancellation); });
}

QFuture<void> VaultStore::restore(const QString& source, const QString& secret, bool recovery,
                                  const VaultCancellation& cancellation)
{
    // File coordination and security-scoped access are no-ops here; the body runs directly.
    return perform([=, this] { performRestore(source, secret, recovery, cancellation); });
}

QFuture<bool> VaultStore::exportVerified(const QUuid& id, const QString& destination,
                                         const VaultCancellation& cancellation)
{
    return perform([=, this] { return exportVerifiedNow(id, destination, cancellation); });
}

QFuture<void> VaultStore::verifyPlainFile(const QUuid& id, const QString& path, const VaultCancellation& cancellation)
{
    return perform([=, this] { verifyPlainFileNow(id, path, cancellation); });
}

} // namespace quorvel
