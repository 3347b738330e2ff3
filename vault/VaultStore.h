#pragma once
// The vault store: an actor that owns the vault folder. Every operation runs on the store's
// own single-thread executor, one at a time and to its end, and answers with a QFuture; an
// operation's failure comes out of its future. A VaultCancellation is the only way to stop a
// running operation.
//
// Folder: "credentials" (VaultCredentials JSON), "catalog" (a sealed CatalogEnvelope),
// "objects" (one "SRKFILE1" file per item or subtitle, named by its upper-case UUID),
// "staging" (files being written) and the marker "recovery-pending". The folder is 0700, every
// file in it 0600.

#include "data/MediaContentFingerprint.h"
#include "data/MediaRevisions.h"
#include "data/PortableLibrarySnapshot.h"
#include "platform/SerialExecutor.h"
#include "vault/VaultCancellation.h"
#include "vault/VaultCredentials.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultFile.h"
#include "vault/VaultItem.h"
#include "vault/VaultLibraryState.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class VaultReader;

class VaultStore {
public:
    // Free bytes of the volume that holds a path; nothing when the volume does not say. May
    // throw; called on the store's executor.
    using CapacityFunction = std::function<std::optional<qint64>(const QString& path)>;

    static constexpr qsizetype credentialsLimit = 16'384;
    static constexpr qsizetype catalogLimit = 16'777'216;
    static constexpr qsizetype maximumItems = 10'000;
    static constexpr qsizetype maximumCatalogJson = 15'999'999;
    static constexpr qint64 capacityMargin = 1'048'576;

    struct Descriptor {
        QString url;
        VaultKey key;
        std::optional<QUuid> identifier;
    };

    struct BackupObject {
        QUuid id;
        quint64 size = 0;
        QByteArray digest;
        friend bool operator==(const BackupObject&, const BackupObject&) = default;
        QJsonObject toJson() const;
        static BackupObject fromJson(const QJsonValue& value);
    };

    struct BackupManifest {
        qint64 version = 1;
        QList<VaultItem> items;
        QList<BackupObject> objects;
        std::optional<VaultLibraryState> library;
        friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
        QJsonObject toJson() const;
        // Throws JsonDecodingError.
        static BackupManifest fromJson(const QJsonValue& value);
    };

    // Creates the folder (0700) with "objects" and "staging", and empties "staging"; the store
    // starts locked. Without a capacity function the volume's free space (statvfs) is asked.
    // Throws std::system_error.
    VaultStore(const QString& root, CapacityFunction availableCapacity);
    virtual ~VaultStore();
    VaultStore(const VaultStore&) = delete;
    VaultStore& operator=(const VaultStore&) = delete;

    QString root() const { return m_root; }

    QFuture<bool> exists();
    QFuture<QString> create(const QString& password);
    QFuture<void> unlock(const QString& password);
    QFuture<void> unlock(const VaultKey& key);
    // The 32 raw bytes of the master key. On Linux nothing stores them outside the vault.
    QFuture<QByteArray> keyForBiometrics();
    QFuture<void> lock();
    QFuture<QList<VaultItem>> items();
    QFuture<VaultLibraryState> libraryState();
    QFuture<void> updateLibraryState(const VaultLibraryState& proposal);

    QFuture<VaultItem> importFile(const QString& source, const QString& name, const std::optional<QUuid>& pendingSourceID,
                                  const std::optional<QUuid>& logicalID,
                                  const std::optional<MediaRevisions>& initialRevisions,
                                  const std::optional<QDateTime>& added, const VaultCancellation& cancellation);
    QFuture<std::optional<VaultItem>> item(const QUuid& id);
    QFuture<std::optional<VaultItem>> item(const MediaContentFingerprint& contentFingerprint);
    QFuture<void> verify(const QUuid& id, const VaultCancellation& cancellation);
    QFuture<PortableLibrarySnapshot> snapshot();
    QFuture<VaultItem> importEncryptedItem(const VaultItem& item, const QString& source, const VaultKey& key,
                                           const QMap<QUuid, QString>& subtitles,
                                           const VaultCancellation& cancellation);
    QFuture<Descriptor> descriptor(const QUuid& id);
    QFuture<void> update(const VaultItem& item);
    QFuture<void> removeAfterPublicMove(const QUuid& id);
    QFuture<VaultAttachment> addSubtitle(const QString& source, const QUuid& itemID,
                                         const std::optional<QUuid>& logicalID, const std::optional<QString>& name,
                                         const VaultCancellation& cancellation);
    QFuture<void> remove(const QSet<QUuid>& ids);

    // With a recovery code: the reset of a forgotten password. Without one the store must be
    // unlocked and `currentPassword` must open the password wrap (VaultError::authentication
    // otherwise): the key in memory alone is no proof of who sits at the session.
    QFuture<void> changePassword(const QString& newPassword, const std::optional<QString>& recoveryCode,
                                 const std::optional<QString>& currentPassword = std::nullopt);
    QFuture<bool> recoveryNeedsConfirmation();
    QFuture<QString> rotateRecoveryCode();
    QFuture<void> confirmRecoveryCode();

    QFuture<QString> exportBundle(const QUuid& id, const QString& folder, const VaultCancellation& cancellation);
    QFuture<void> exportPlain(const QUuid& id, const QString& target, const VaultCancellation& cancellation);

    QFuture<void> backup(const QString& destination, const VaultCancellation& cancellation);
    QFuture<void> restore(const QString& source, const QString& secret, bool recovery,
                          const VaultCancellation& cancellation);
    QFuture<bool> exportVerified(const QUuid& id, const QString& destination, const VaultCancellation& cancellation);
    QFuture<void> verifyPlainFile(const QUuid& id, const QString& path, const VaultCancellation& cancellation);

    // Blocks until every call queued so far has run (tests, shutdown).
    void waitForIdle() { m_executor.waitForIdle(); }

    // A catalog's plain text: the envelope (version 1), or the older bare list of items, which
    // `legacy` reports and which has the empty organisation. Makes the checks of every save.
    // Throws VaultError::invalidFormat or JsonDecodingError.
    struct Catalog {
        QList<VaultItem> items;
        VaultLibraryState library;
        bool legacy = false;
    };
    static Catalog decodeCatalog(const QByteArray& plain);
    // The envelope's JSON, unchecked.
    static QByteArray encodeCatalog(const QList<VaultItem>& items, const VaultLibraryState& library);

    // Reads at most `limit` bytes; VaultError::invalidFormat for a longer or an empty file,
    // std::system_error when it cannot be opened or read.
    static QByteArray readFile(const QString& path, qsizetype limit);
    // SHA-256 over every plain byte of the reader, 1 MiB at a time, with cancellation checks.
    static MediaContentFingerprint fingerprintContent(VaultReader& reader, const VaultCancellation& cancellation);
    // The name of an exported bundle's video: the last path component of the item's name
    // ("video" for nothing, ".", ".." or the hidden list's name), cut at a character boundary
    // to fit 255 bytes, keeping its extension.
    static QString bundleVideoName(const QString& itemName);
    static QString bundleSubtitleName(const VaultAttachment& attachment);
    // The 22-byte associated data of the sealed catalog.
    static const QByteArray& catalogLabel();

protected:
    // Overridable members; they run on the store's executor.
    virtual void saveCatalog(const QList<VaultItem>& items, const VaultKey& key,
                             const std::optional<VaultLibraryState>& library);
    virtual VaultKey fileKey(const VaultItem& item, const VaultKey& master);
    virtual void ensureCapacity(qint64 bytes);

private:
    template <typename F>
    auto perform(F function)
    {
        return m_executor.run(std::move(function));
    }

    bool existsNow() const;
    QString createNow(const QString& password);
    void unlockWithKey(const VaultKey& key);
    void lockNow();
    const VaultKey& requireMaster() const;
    VaultCredentials readCredentials() const;
    void commitItems(const QList<VaultItem>& items);
    // Writes the catalog, then adopts it: the store's own state follows only a write that worked.
    void commitCatalog(const QList<VaultItem>& items, const VaultLibraryState& organisation);
    void sweepObjects();
    void ensureCapacityForFile(const QString& path);
    QSet<QUuid> usedIdentifiers() const;
    QString objectPath(const QUuid& id) const;
    QString stagingPath(const QUuid& id) const;
    VaultFile::ReadBack encryptSourceFile(const QString& source, const QString& staging, const VaultKey& key,
                                          const QUuid& identifier, const VaultCancellation& cancellation,
                                          bool fingerprint);

    VaultItem importFileNow(const QString& source, const QString& name, const std::optional<QUuid>& pendingSourceID,
                            const std::optional<QUuid>& logicalID, const std::optional<MediaRevisions>& initialRevisions,
                            const std::optional<QDateTime>& added, const VaultCancellation& cancellation);
    VaultAttachment addSubtitleNow(const QString& source, const QUuid& itemID, const std::optional<QUuid>& logicalID,
                                   const std::optional<QString>& name, const VaultCancellation& cancellation);
    void verifyNow(const QUuid& id, const VaultCancellation& cancellation);
    std::optional<VaultItem> itemNow(const QUuid& id) const;
    std::optional<VaultItem> itemNow(const MediaContentFingerprint& fingerprint) const;
    Descriptor descriptorNow(const QUuid& id);
    void updateLibraryStateNow(const VaultLibraryState& proposal);
    void updateNow(const VaultItem& item);
    void removeAfterPublicMoveNow(const QUuid& id);
    void removeNow(const QSet<QUuid>& ids);
    void changePasswordNow(const QString& newPassword, const std::optional<QString>& recoveryCode,
                           const std::optional<QString>& currentPassword);
    QString rotateRecoveryCodeNow();
    void confirmRecoveryCodeNow();
    void exportPlainNow(const QUuid& id, const QString& target, const VaultCancellation& cancellation);
    QString exportBundleNow(const QUuid& id, const QString& folder, const VaultCancellation& cancellation);
    PortableLibrarySnapshot snapshotNow() const;
    VaultItem importEncryptedItemNow(const VaultItem& item, const QString& source, const VaultKey& key,
                                     const QMap<QUuid, QString>& subtitles, const VaultCancellation& cancellation);
    void backupNow(const QString& destination, const VaultCancellation& cancellation);
    void performRestore(const QString& source, const QString& secret, bool recovery,
                        const VaultCancellation& cancellation);
    bool exportVerifiedNow(const QUuid& id, const QString& destination, const VaultCancellation& cancellation);
    void verifyPlainFileNow(const QUuid& id, const QString& path, const VaultCancellation& cancellation);

    const QString m_root;
    const CapacityFunction m_capacity;
    std::optional<VaultKey> m_master;
    QList<VaultItem> m_catalog;
    VaultLibraryState m_organization;
    const QByteArray m_context;
    // Last: destroyed first, so queued calls finish while the fields still exist.
    SerialExecutor m_executor;
};

} // namespace quorvel
