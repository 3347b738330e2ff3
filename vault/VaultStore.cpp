/*
 * Keeps a vault's credentials and its encrypted catalog in one folder, and holds the master key
 * and the decoded catalog in memory while unlocked. The public calls at the end only queue work on
 * the executor; the functions they queue share the key, the item list and the library state
 * without a lock, because that executor runs one call at a time. An unlock goes from credentials
 * to key, to the opened and checked catalog, and then to memory. A catalog change goes the other
 * way: it is checked, sealed and written to disk first, and adopted in memory only once the write
 * has worked. Object files that the catalog does not name are deleted at unlock.
 */
#include "vault/VaultStore.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "data/MediaFileStorage.h"
#include "platform/AtomicFile.h"
#include "platform/PersistedJson.h"
#include "vault/FileIO.h"
#include "vault/VaultError.h"
#include "vault/VaultReader.h"
#include "vault/VaultStoreSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

using namespace vaultstore;
using namespace vaultio;

namespace vaultstore {

namespace {
// nftw() stops at the first non-zero return and hands that value back, so the errno of the entry
// that failed reaches removeEntry() as a positive number.
int removeVisit(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path) == 0 ? 0 : errno;
}
} // namespace

void removeEntry(const QString& path)
{
    removeEntry(nativePath(path));
}

void removeEntry(const QByteArray& native)
{
    struct stat st {};
    // lstat() makes a symbolic link count as itself: the link is removed and its target stays. A
    // missing path throws here.
    if (::lstat(native.constData(), &st) != 0) {
        throw lastError("lstat");
    }
    if (S_ISDIR(st.st_mode)) {
        // FTW_DEPTH visits a folder after its contents, since remove() fails on a folder that is
        // not empty. FTW_PHYS keeps the walk from following links out of the tree. 16 caps the
        // directories held open at once.
        const int result = ::nftw(native.constData(), removeVisit, 16, FTW_DEPTH | FTW_PHYS);
        if (result != 0) {
            // A positive result is the errno from removeVisit(); -1 is a failure of nftw() itself,
            // which left its reason in errno.
            throw std::system_error(result > 0 ? result : errno, std::generic_category(), "remove");
        }
        return;
    }
    if (::unlink(native.constData()) != 0) {
        throw lastError("unlink");
    }
}

QList<QByteArray> entryNames(const QByteArray& nativeFolder)
{
    // The smart pointer closes the folder on the throwing paths too.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(nativeFolder.constData()), ::closedir);
    if (!folder) {
        throw lastError("opendir");
    }
    QList<QByteArray> names;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (!entry) {
            if (errno != 0) {
                throw lastError("readdir");
            }
            return names;
        }
        // Copied at once, because the next readdir() may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(name);
        }
    }
}

// For cleanup: a missing path is no error, and a removal that fails is swallowed, so the caller
// cannot tell whether the entry is gone.
void removeQuietly(const QString& path)
{
    try {
        if (entryExists(path)) {
            removeEntry(path);
        }
    } catch (...) {
    }
}

// A link whose target is missing still counts as existing. Any lstat() failure, a denied
// permission included, reads as absent.
bool entryExists(const QString& path)
{
    struct stat st {};
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

// Climbs from the path to the nearest ancestor that exists, then creates downwards. With only /a
// present, /a/b/c collects /a/b and /a/b/c in that order; /a/b gets 0777 less the umask and /a/b/c
// gets 0700. A folder that already exists keeps its mode.
void makeFolders(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    QString current = clean;
    while (!current.isEmpty() && current != QLatin1String("/") && !entryExists(current)) {
        missing.prepend(current);
        current = QFileInfo(current).path();
    }
    for (const QString& folder : missing) {
        // Parents as any folder; the folder asked for is owner-only.
        const mode_t mode = folder == missing.last() ? 0700 : 0777;
        // EEXIST is let through because another process may have made the entry since the climb;
        // the stat() below settles whether it is a folder.
        if (::mkdir(nativePath(folder).constData(), mode) != 0 && errno != EEXIST) {
            throw lastError("mkdir");
        }
    }
    struct stat st {};
    // stat() follows links, so a link to a folder is accepted as the folder.
    if (::stat(nativePath(clean).constData(), &st) != 0) {
        throw lastError("stat");
    }
    if (!S_ISDIR(st.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory));
    }
}

} // namespace vaultstore

namespace {

QList<VaultItem> decodeItems(const QJsonValue& value)
{
    QList<VaultItem> items;
    for (const QJsonValue& v : libraryjson::toArray(value, QStringLiteral("items"))) {
        items.append(VaultItem::fromJson(v));
    }
    return items;
}

[[noreturn]] void notJson()
{
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("The data isn't valid JSON."));
}

// The checks every catalog passes, at save and (since a catalog that no save would accept
// leaves a vault that opens but can never change) at unlock as well.
void checkItems(const QList<VaultItem>& items, const VaultLibraryState& library)
{
    QSet<QUuid> itemIDs;
    for (const VaultItem& item : items) {
        itemIDs.insert(item.id);
    }
    library.validate(itemIDs);
    // Items and subtitles share one set because both are stored under "objects" by their id: a
    // subtitle with the id of an item would name the same file.
    QSet<QUuid> all;
    for (const VaultItem& item : items) {
        if (all.contains(item.id)) {
            fail(VaultError::invalidFormat);
        }
        all.insert(item.id);
        for (const VaultAttachment& a : item.subtitles) {
            if (all.contains(a.id)) {
                fail(VaultError::invalidFormat);
            }
            all.insert(a.id);
        }
        // These fields are optional and pass when absent. A size of 0 passes, -1 does not.
        if ((item.revisions && !item.revisions->isValid())
            || (item.contentFingerprint && !item.contentFingerprint->isValid()) || (item.size && *item.size < 0)) {
            fail(VaultError::invalidFormat);
        }
    }
}

} // namespace

// Sealing and opening the catalog both take these bytes as associated data, so changing one of
// them would make existing catalogs fail to open.
const QByteArray& VaultStore::catalogLabel()
{
    static const QByteArray label = QByteArrayLiteral("Quorvel vault catalog1");
    // sizeof counts the closing NUL, hence the -1.
    static_assert(sizeof("Quorvel vault catalog1") - 1 == 22);
    return label;
}

VaultStore::VaultStore(const QString& root, CapacityFunction availableCapacity)
    : m_root(QDir::cleanPath(root)), m_capacity(availableCapacity ? std::move(availableCapacity) : MediaFileStorage::volumeAvailableCapacity),
      m_context(catalogLabel()), m_executor(QStringLiteral("VaultStore"))
{
    makeFolders(m_root);
    // What a rewrite cut short by a kill left (an older catalog, sealed with a key a password
    // change does not replace); nothing of this store writes before it is made.
    for (const char* name : {"catalog", "credentials", "recovery-pending"}) {
        removeReplaceLeftovers(m_root + u'/' + QLatin1String(name));
    }
    // Excluded from backups: nothing to mark on Linux.
    makeFolders(m_root + QStringLiteral("/objects"));
    makeFolders(m_root + QStringLiteral("/staging"));
    const QByteArray staging = nativePath(m_root + QStringLiteral("/staging"));
    // No operation of this store can run before the constructor ends, so whatever lies here is
    // left over. "objects" cannot be cleaned yet: which files to keep is known only from the
    // unlocked catalog.
    for (const QByteArray& name : entryNames(staging)) {
        removeEntry(staging + '/' + name);
    }
}

VaultStore::~VaultStore()
{
    // Queued calls hold a plain pointer to this store and use its fields, so they must finish
    // first.
    m_executor.waitForIdle();
}

// sweepObjects() builds the names to keep with the same uuidString() and deletes everything else,
// so the two must change together.
QString VaultStore::objectPath(const QUuid& id) const
{
    return m_root + QStringLiteral("/objects/") + PersistedJson::uuidString(id);
}

QString VaultStore::stagingPath(const QUuid& id) const
{
    return m_root + QStringLiteral("/staging/") + PersistedJson::uuidString(id);
}

// The reference points into m_master and ends with the next lockNow(). An empty m_master is what
// "locked" means.
const VaultKey& VaultStore::requireMaster() const
{
    if (!m_master) {
        fail(VaultError::locked);
    }
    return *m_master;
}

QByteArray VaultStore::readFile(const QString& path, qsizetype limit)
{
    Fd file(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        throw lastError("open");
    }
    // One byte more than the limit tells a file that just fits from one that is too long: with a
    // limit of 16,384, a count of 16,384 passes and 16,385 fails, without reading the rest.
    QByteArray bytes(limit + 1, Qt::Uninitialized);
    const size_t got = readFully(file.fd, reinterpret_cast<unsigned char*>(bytes.data()), size_t(limit + 1));
    bytes.truncate(qsizetype(got));
    if (got == 0 || qsizetype(got) > limit) {
        fail(VaultError::invalidFormat);
    }
    return bytes;
}

MediaContentFingerprint VaultStore::fingerprintContent(VaultReader& reader, const VaultCancellation& cancellation)
{
    ContentHasher hasher;
    quint64 offset = 0;
    while (offset < reader.length()) {
        if (cancellation.isCancelled()) {
            fail(VaultError::cancelled);
        }
        QByteArray piece = reader.read(offset, VaultReader::maximumRead);
        hasher.add(piece.constData(), size_t(piece.size()));
        // Advances by what came back, not by what was asked: a file of 2.5 MiB yields pieces of 1,
        // 1 and 0.5 MiB.
        offset += quint64(piece.size());
        wipe(piece);
    }
    // Catches a cancel that came during the last piece, and one for an empty file, where the loop
    // does not run.
    if (cancellation.isCancelled()) {
        fail(VaultError::cancelled);
    }
    return hasher.finish();
}

VaultCredentials VaultStore::readCredentials() const
{
    return VaultCredentials::decode(readFile(m_root + QStringLiteral("/credentials"), credentialsLimit));
}

bool VaultStore::existsNow() const
{
    return entryExists(m_root + QStringLiteral("/credentials"));
}

// The credentials file is what existsNow() looks for, so it is written last: a run cut short
// before it leaves no vault, and create can be called again over the leftovers. The marker goes
// first, so the recovery code already counts as unconfirmed when the vault comes into being.
// Memory changes only after all three writes.
QString VaultStore::createNow(const QString& password)
{
    if (existsNow()) {
        fail(VaultError::invalidFormat);
    }
    VaultCredentials::Created created = VaultCredentials::create(password);
    check(atomicReplace(m_root + QStringLiteral("/recovery-pending"), QByteArray(), 0600));
    saveCatalog({}, created.key, VaultLibraryState());
    check(atomicReplace(m_root + QStringLiteral("/credentials"), created.credentials.encoded(), 0600));
    m_master = created.key;
    m_catalog.clear();
    m_organization = VaultLibraryState();
    return created.recoveryCode;
}

VaultStore::Catalog VaultStore::decodeCatalog(const QByteArray& plain)
{
    Catalog catalog;
    // Leading white space is skipped by the parser; a bare list is the older form.
    const QJsonDocument document = QJsonDocument::fromJson(plain);
    // The older form carries no library, so the default one stays, and `legacy` makes
    // unlockWithKey() write the envelope.
    if (document.isArray()) {
        catalog.items = decodeItems(document.array());
        catalog.legacy = true;
    } else if (document.isObject()) {
        const QJsonObject envelope = document.object();
        const qint64 version = libraryjson::requireInt64(envelope, QStringLiteral("version"));
        catalog.items = decodeItems(libraryjson::require(envelope, QStringLiteral("items")));
        catalog.library = VaultLibraryState::fromJson(libraryjson::require(envelope, QStringLiteral("library")));
        if (version != 1) {
            fail(VaultError::invalidFormat);
        }
    } else {
        // Text that does not parse gives a null document, which is neither array nor object, so
        // syntax errors end here too.
        notJson();
    }
    QSet<QUuid> ids;
    for (const VaultItem& item : catalog.items) {
        ids.insert(item.id);
    }
    catalog.library.validate(ids);
    // The set drops repeats, so a difference in size reveals them: ids A, B, A give 2 against 3
    // items.
    if (catalog.items.size() > maximumItems || ids.size() != catalog.items.size()) {
        fail(VaultError::invalidFormat);
    }
    checkItems(catalog.items, catalog.library);
    return catalog;
}

// decodeCatalog() accepts version 1 only, so a new number here needs a change there.
QByteArray VaultStore::encodeCatalog(const QList<VaultItem>& items, const VaultLibraryState& library)
{
    QJsonArray array;
    for (const VaultItem& item : items) {
        array.append(item.toJson());
    }
    return PersistedJson::toBytes(QJsonObject{
        {QStringLiteral("version"), 1},
        {QStringLiteral("items"), array},
        {QStringLiteral("library"), library.toJson()},
    });
}


// Opens the catalog, fills in file identifiers that are absent, saves if anything changed, and
// only then adopts key, items and library. A failure before that point leaves the fields as they
// were; a failed sweep locks the store.
void VaultStore::unlockWithKey(const VaultKey& key)
{
    const QByteArray sealed = readFile(m_root + QStringLiteral("/catalog"), catalogLimit);
    QByteArray plain = VaultCrypto::open(sealed, key, m_context);
    Catalog catalog;
    try {
        catalog = decodeCatalog(plain);
    } catch (...) {
        // The plain text can hold the inherited keys of items, so it is wiped on the failing path
        // as well.
        wipe(plain);
        throw;
    }
    wipe(plain);
    QList<VaultItem>& items = catalog.items;
    const VaultLibraryState& library = catalog.library;
    bool rewrite = catalog.legacy;
    for (VaultItem& item : items) {
        std::optional<VaultKey> itemKey;
        if (item.inheritedKey) {
            itemKey = VaultKey::fromBytes(*item.inheritedKey);
            if (!itemKey) {
                fail(VaultError::invalidFormat);
            }
        } else {
            itemKey = key;
        }
        if (!item.fileID) {
            // There is no identifier to compare with yet, so none is expected and the one in the
            // file is recorded. Once saved, the next unlock skips this step. An object file that
            // cannot be opened fails the whole unlock.
            VaultReader reader(objectPath(item.id), *itemKey, std::nullopt);
            item.fileID = reader.identifier();
            reader.cancel();
            rewrite = true;
        }
        for (VaultAttachment& attachment : item.subtitles) {
            if (!attachment.fileID) {
                VaultReader reader(objectPath(attachment.id), *itemKey, std::nullopt);
                attachment.fileID = reader.identifier();
                reader.cancel();
                rewrite = true;
            }
        }
    }
    if (rewrite) {
        // The library is passed explicitly because m_organization does not hold it yet.
        saveCatalog(items, key, library);
    }
    m_master = key;
    m_catalog = items;
    m_organization = library;
    try {
        // Must follow the assignment of m_catalog, which decides what is kept. On failure the
        // store is locked again, so an unlock that reports an error does not leave it open.
        sweepObjects();
    } catch (...) {
        lockNow();
        throw;
    }
}

void VaultStore::lockNow()
{
    m_master.reset();
    m_catalog.clear();
    m_organization = VaultLibraryState();
}

// Without a library the current m_organization is written. Only the disk changes here; adopting
// the new state is up to the caller.
void VaultStore::saveCatalog(const QList<VaultItem>& items, const VaultKey& key,
                             const std::optional<VaultLibraryState>& library)
{
    const VaultLibraryState& organisation = library ? *library : m_organization;
    checkItems(items, organisation);
    QByteArray json = encodeCatalog(items, organisation);
    // The JSON limit lies below the limit for reading the file back: 16,777,216 - 15,999,999
    // leaves 777,217 bytes for what sealing adds.
    if (items.size() > maximumItems || json.size() > maximumCatalogJson) {
        wipe(json);
        fail(VaultError::invalidFormat);
    }
    const QByteArray sealed = VaultCrypto::seal(json, key, m_context);
    wipe(json);
    check(atomicReplace(m_root + QStringLiteral("/catalog"), sealed, 0600));
}

// An id that is in the catalog must not stay listed as a tombstone. The edit is made on a copy, so
// a failed write leaves m_organization as it was.
void VaultStore::commitItems(const QList<VaultItem>& items)
{
    VaultLibraryState organisation = m_organization;
    for (const VaultItem& item : items) {
        organisation.tombstones.remove(item.id);
    }
    commitCatalog(items, organisation);
}

void VaultStore::commitCatalog(const QList<VaultItem>& items, const VaultLibraryState& organisation)
{
    // A locked store throws here, before anything is written.
    saveCatalog(items, requireMaster(), organisation);
    m_catalog = items;
    m_organization = organisation;
}

// unlockWithKey() makes the same choice inline, so an override of this method does not affect it.
VaultKey VaultStore::fileKey(const VaultItem& item, const VaultKey& master)
{
    if (item.inheritedKey) {
        std::optional<VaultKey> key = VaultKey::fromBytes(*item.inheritedKey);
        if (!key) {
            fail(VaultError::invalidFormat);
        }
        return *key;
    }
    return master;
}

// Deletes every entry of "objects" that m_catalog does not name, so it must run only with the
// catalog loaded: an empty list would clear the folder. A new object file has to be in the saved
// catalog before the next unlock, or it goes.
void VaultStore::sweepObjects()
{
    QSet<QByteArray> keep;
    for (const VaultItem& item : m_catalog) {
        keep.insert(PersistedJson::uuidString(item.id).toLatin1());
        for (const VaultAttachment& a : item.subtitles) {
            keep.insert(PersistedJson::uuidString(a.id).toLatin1());
        }
    }
    // Names as bytes: a stray name that is not valid UTF-8 goes too.
    const QByteArray objects = nativePath(m_root + QStringLiteral("/objects"));
    for (const QByteArray& name : entryNames(objects)) {
        if (!keep.contains(name)) {
            removeEntry(objects + '/' + name);
        }
    }
}

void VaultStore::ensureCapacityForFile(const QString& path)
{
    struct stat st {};
    if (::stat(nativePath(path).constData(), &st) != 0) {
        throw lastError("stat");
    }
    const qint64 size = qint64(st.st_size);
    // Adds 16 bytes for each full 1,048,576 and a flat 65,552: a file of 10,485,760 bytes asks for
    // 10,485,760 + 160 + 65,552 = 10,551,472.
    ensureCapacity(size + 16 * (size / 1'048'576) + 65'552);
}

void VaultStore::ensureCapacity(qint64 bytes)
{
    const std::optional<qint64> available = m_capacity(m_root);
    // An unknown amount of free space does not block the operation.
    if (!available || *available < 0) {
        return;
    }
    // The margin must stay free on top: a need of 10,551,472 bytes passes from 11,600,048
    // available.
    if (*available >= bytes + capacityMargin) {
        return;
    }
    throw VaultOutOfSpaceError();
}

QSet<QUuid> VaultStore::usedIdentifiers() const
{
    QSet<QUuid> ids;
    for (const VaultItem& item : m_catalog) {
        ids.insert(item.id);
        for (const VaultAttachment& a : item.subtitles) {
            ids.insert(a.id);
        }
    }
    return ids;
}

// Items and state come out of accept() together and go into one catalog write, so neither can
// reach the disk without the other.
void VaultStore::updateLibraryStateNow(const VaultLibraryState& proposal)
{
    VaultLibraryState::Accepted accepted = VaultLibraryState::accept(m_organization, m_catalog, proposal);
    commitCatalog(accepted.items, accepted.state);
}

// The key comes from the recovery code or from the current password, even when the store already
// holds it. Only the credentials file is rewritten: the master key stays the same, so the catalog
// and objects need no new encryption.
void VaultStore::changePasswordNow(const QString& newPassword, const std::optional<QString>& recoveryCode,
                                   const std::optional<QString>& currentPassword)
{
    const VaultCredentials credentials = readCredentials();
    std::optional<VaultKey> key;
    if (recoveryCode) {
        key = credentials.recover(*recoveryCode);
    } else {
        if (!m_master) {
            fail(VaultError::locked);
        }
        if (!currentPassword) {
            fail(VaultError::authentication);
        }
        key = credentials.unlock(*currentPassword);
    }
    if (!m_master) {
        // Comes before the write, so a key that cannot open the catalog leaves the old credentials
        // in place. A reset by recovery code thus leaves the store unlocked.
        unlockWithKey(*key);
    }
    const VaultCredentials changed = credentials.changingPassword(newPassword, *key);
    check(atomicReplace(m_root + QStringLiteral("/credentials"), changed.encoded(), 0600));
}

QString VaultStore::rotateRecoveryCodeNow()
{
    const VaultCredentials credentials = readCredentials();
    const VaultKey& master = requireMaster();
    const VaultCredentials::Rotated rotated = credentials.rotatingRecoveryCode(master);
    // The marker goes before the credentials. A stop between the two leaves the old code working
    // and merely asks for a confirmation; the other order could leave a new code with no sign that
    // it is unconfirmed.
    check(atomicReplace(m_root + QStringLiteral("/recovery-pending"), QByteArray(), 0600));
    check(atomicReplace(m_root + QStringLiteral("/credentials"), rotated.credentials.encoded(), 0600));
    return rotated.code;
}

void VaultStore::confirmRecoveryCodeNow()
{
    // Called only for its throw on a locked store. Confirming twice does no harm, since a missing
    // marker is skipped.
    requireMaster();
    const QString marker = m_root + QStringLiteral("/recovery-pending");
    if (entryExists(marker)) {
        removeEntry(marker);
    }
}

// The actor's doors: each call runs on the executor.

QFuture<bool> VaultStore::exists()
{
    return perform([this] { return existsNow(); });
}

QFuture<QString> VaultStore::create(const QString& password)
{
    // The password is captured by value, because the caller's reference may be gone by the time
    // the call runs.
    return perform([this, password] { return createNow(password); });
}

QFuture<void> VaultStore::unlock(const QString& password)
{
    return perform([this, password] {
        const VaultKey key = readCredentials().unlock(password);
        unlockWithKey(key);
    });
}

QFuture<void> VaultStore::unlock(const VaultKey& key)
{
    return perform([this, key] { unlockWithKey(key); });
}

QFuture<QByteArray> VaultStore::keyForBiometrics()
{
    return perform([this] { return requireMaster().bytes(); });
}

// Takes its turn in the queue: operations queued earlier still run unlocked.
QFuture<void> VaultStore::lock()
{
    return perform([this] { lockNow(); });
}

QFuture<QList<VaultItem>> VaultStore::items()
{
    return perform([this] {
        // lockNow() empties the list, so without this check a locked vault would look like an
        // empty one.
        requireMaster();
        return m_catalog;
    });
}

QFuture<VaultLibraryState> VaultStore::libraryState()
{
    return perform([this] {
        requireMaster();
        return m_organization;
    });
}

QFuture<void> VaultStore::updateLibraryState(const VaultLibraryState& proposal)
{
    return perform([this, proposal] { updateLibraryStateNow(proposal); });
}

QFuture<void> VaultStore::changePassword(const QString& newPassword, const std::optional<QString>& recoveryCode,
                                         const std::optional<QString>& currentPassword)
{
    // `=` copies the three arguments into the queued call; `this` is named because C++20
    // deprecates capturing it through `=`.
    return perform([=, this] { changePasswordNow(newPassword, recoveryCode, currentPassword); });
}

QFuture<bool> VaultStore::recoveryNeedsConfirmation()
{
    // Needs no key, so it answers for a locked store too, unlike the confirmation itself.
    return perform([this] { return entryExists(m_root + QStringLiteral("/recovery-pending")); });
}

QFuture<QString> VaultStore::rotateRecoveryCode()
{
    return perform([this] { return rotateRecoveryCodeNow(); });
}

QFuture<void> VaultStore::confirmRecoveryCode()
{
    return perform([this] { confirmRecoveryCodeNow(); });
}

} // namespace quorvel
