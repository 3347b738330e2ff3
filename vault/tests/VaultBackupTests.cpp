// Backup and restore between vaults, the verified plain export, and credential changes.

#include "vault/tests/VaultStoreFixture.h"

#include "data/JsonDecodingError.h"
#include "platform/PersistedJson.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct BackupLayout {
    qsizetype manifestStart = 0; // offset of the sealed manifest
    qsizetype objectsStart = 0;
};

BackupLayout layoutOf(const QByteArray& backup)
{
    const qsizetype c = qsizetype(qFromBigEndian<quint64>(backup.constData() + 8));
    const qsizetype m = qsizetype(qFromBigEndian<quint64>(backup.constData() + 16 + c));
    return BackupLayout{24 + c, 24 + c + m};
}

QByteArray bigEndian64(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The backup with its manifest changed by `change` and sealed again under the backed-up vault's
// key, as only its owner could; `change` may also rearrange the object files that follow it.
QByteArray rewritten(const QByteArray& backup, const VaultKey& key,
                     const std::function<void(QJsonObject& manifest, QList<QByteArray>& objects)>& change)
{
    const BackupLayout layout = layoutOf(backup);
    const QByteArray head = backup.left(layout.manifestStart - 8); // magic, C, credentials
    const QByteArray context = backup.left(8) + backup.mid(16, layout.manifestStart - 24);
    QJsonObject manifest = QJsonDocument::fromJson(VaultCrypto::open(
        backup.mid(layout.manifestStart, layout.objectsStart - layout.manifestStart), key, context)).object();
    QList<QByteArray> objects;
    qsizetype at = layout.objectsStart;
    for (const QJsonValue object : manifest.value("objects").toArray()) {
        const qsizetype size = qsizetype(object.toObject().value("size").toInteger());
        objects << backup.mid(at, size);
        at += size;
    }
    change(manifest, objects);
    const QByteArray sealed = VaultCrypto::seal(QJsonDocument(manifest).toJson(QJsonDocument::Compact), key, context);
    QByteArray result = head + bigEndian64(quint64(sealed.size())) + sealed;
    for (const QByteArray& object : objects) {
        result += object;
    }
    return result;
}

} // namespace

class VaultBackupTest : public VaultStoreTest {
protected:
    // Vault A with two items (one with two subtitles, both in a group) backed up to "backup".
    void makeBackup()
    {
        source = open(*vaultA, "source");
        first = importBytes(*source, videoA, "first.mp4");
        await(source->addSubtitle(plainFile("a.srt", "sub a"), first.id, std::nullopt, std::nullopt, VaultCancellation()));
        await(source->addSubtitle(plainFile("b.srt", "sub b"), first.id, std::nullopt, std::nullopt, VaultCancellation()));
        second = importBytes(*source, videoB, "second.mp4");
        VaultLibraryState state = await(source->libraryState());
        state.groups.append(LibraryGroup(QUuid::createUuid(), "Trips", LibraryGroup::Icon::airplane));
        state.assignments.insert(first.id, state.groups[0].id);
        state.layout = VaultLibraryState::Layout::list;
        await(source->updateLibraryState(state));
        await(source->backup(path("backup"), VaultCancellation()));
    }

    const QByteArray videoA = pattern(2 * 1048576 + 17, 21);
    const QByteArray videoB = pattern(3000, 22);
    std::unique_ptr<VaultStore> source;
    VaultItem first;
    VaultItem second;
};

TEST_F(VaultBackupTest, RestoreIntoAnotherVaultAddsCopiesWithNewIdentifiers)
{
    makeBackup();
    const QByteArray backup = readBytes(path("backup"));
    EXPECT_EQ(backup.left(8), "SRKBAK01");
    EXPECT_EQ(modeOf(path("backup")), 0600u);

    auto target = open(*vaultB, "target");
    const VaultItem own = importBytes(*target, pattern(10));
    await(target->restore(path("backup"), vaultA->password, false, VaultCancellation()));
    const QList<VaultItem> items = await(target->items());
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], own);
    const VaultItem& a = items[1];
    EXPECT_NE(a.id, first.id);
    EXPECT_EQ(a.name, "first.mp4");
    EXPECT_EQ(a.inheritedKey, vaultA->key);
    EXPECT_EQ(a.contentFingerprint, first.contentFingerprint);
    ASSERT_EQ(a.subtitles.size(), 2);
    EXPECT_NE(a.subtitles[0].id, first.subtitles.value(0).id);
    EXPECT_EQ(exported(*target, a.id), videoA);
    EXPECT_EQ(exported(*target, a.subtitles[1].id), "sub b");
    EXPECT_EQ(exported(*target, items[2].id), videoB);
    EXPECT_NO_THROW(await(target->verify(a.id, VaultCancellation())));

    const VaultLibraryState state = await(target->libraryState());
    ASSERT_EQ(state.groups.size(), 1);
    EXPECT_EQ(state.groups[0].name, "Trips");
    EXPECT_EQ(state.groups[0].revisions, MediaRevisions(0, 1, 0));
    EXPECT_EQ(state.assignments.value(a.id), state.groups[0].id);
    EXPECT_EQ(state.layout, VaultLibraryState::Layout::grid); // the vault had items: its layout stays
    EXPECT_TRUE(entries(path("target/staging")).isEmpty());

    // Survives a new instance; a second restore (by recovery code) adds a second copy.
    await(target->restore(path("backup"), "  " + vaultA->recoveryCode + "\n", true, VaultCancellation()));
    EXPECT_EQ(await(target->items()).size(), 5);
    VaultStore reopened(path("target"), nullptr);
    await(reopened.unlock(vaultB->masterKey()));
    EXPECT_EQ(exported(reopened, await(reopened.items())[3].id), videoA);
}

TEST_F(VaultBackupTest, SubtitlesOfRestoredItemsUseTheItemsOwnKey)
{
    makeBackup();
    auto target = open(*vaultB, "target");
    await(target->restore(path("backup"), vaultA->password, false, VaultCancellation()));
    const VaultItem restored = await(target->items()).value(1);
    ASSERT_EQ(restored.inheritedKey, vaultA->key);

    const VaultAttachment added = await(target->addSubtitle(plainFile("c.srt", "sub c"), restored.id, std::nullopt,
                                                            std::nullopt, VaultCancellation()));
    EXPECT_NO_THROW(await(target->verify(restored.id, VaultCancellation())));
    EXPECT_EQ(exported(*target, added.id), "sub c");
    // On disk, under the key the item's other files have, not under this vault's.
    VaultReader reader(path("target/objects/") + PersistedJson::uuidString(added.id), vaultA->masterKey(), added.fileID);
    EXPECT_EQ(reader.read(0, 100), "sub c");
}

TEST_F(VaultBackupTest, DamagedBackupsAreRefusedWithNothingAdded)
{
    makeBackup();
    const QByteArray backup = readBytes(path("backup"));
    const BackupLayout layout = layoutOf(backup);
    auto target = open(*vaultB, "target");
    const QByteArray catalog = readBytes(path("target/catalog"));

    struct Case {
        const char* what;
        QByteArray bytes;
        QString secret;
        bool recovery;
        VaultError::Code expected;
    };
    auto flipped = [&](qsizetype at) {
        QByteArray b = backup;
        b[at] = char(b[at] ^ 0x01);
        return b;
    };
    const Case cases[] = {
        {"flipped manifest byte", flipped(layout.manifestStart + 30), vaultA->password, false, VaultError::authentication},
        {"wrong password", backup, "not the password", false, VaultError::authentication},
        {"recovery code given as password", backup, vaultA->recoveryCode, false, VaultError::authentication},
        {"wrong recovery code", backup, vaultB->recoveryCode, true, VaultError::authentication},
        {"object byte changed", flipped(layout.objectsStart + 1000), vaultA->password, false, VaultError::authentication},
        {"truncated inside an object", backup.chopped(100), vaultA->password, false, VaultError::invalidFormat},
        {"one byte appended", backup + "x", vaultA->password, false, VaultError::invalidFormat},
        {"wrong magic", flipped(0), vaultA->password, false, VaultError::invalidFormat},
    };
    for (const Case& c : cases) {
        writeBytes(path("damaged"), c.bytes);
        EXPECT_EQ(vaultCode([&] { await(target->restore(path("damaged"), c.secret, c.recovery, VaultCancellation())); }),
                  c.expected)
            << c.what;
        EXPECT_TRUE(await(target->items()).isEmpty()) << c.what;
        EXPECT_TRUE(entries(path("target/objects")).isEmpty()) << c.what;
        EXPECT_TRUE(entries(path("target/staging")).isEmpty()) << c.what;
        EXPECT_EQ(readBytes(path("target/catalog")), catalog) << c.what;
    }

    // Cancelled while the staged objects are verified (polls 1-10 copy them, 11.. verify).
    VaultCancellation cancel;
    cancel.cancelAtPollForTesting(12);
    EXPECT_EQ(vaultCode([&] { await(target->restore(path("backup"), vaultA->password, false, cancel)); }),
              VaultError::cancelled);
    EXPECT_TRUE(entries(path("target/objects")).isEmpty());
    EXPECT_TRUE(entries(path("target/staging")).isEmpty());
}

// Manifests sealed with the right key that still do not describe their objects: every check
// of its own is reached, since each object still decrypts and the restore would otherwise succeed.
TEST_F(VaultBackupTest, AManifestMustListItsObjectsInOrderWithTheirDigests)
{
    makeBackup();
    const QByteArray backup = readBytes(path("backup"));
    auto target = open(*vaultB, "target");
    const QByteArray catalog = readBytes(path("target/catalog"));
    struct Case {
        const char* what;
        std::function<void(QJsonObject&, QList<QByteArray>&)> change;
        VaultError::Code expected;
    };
    const Case cases[] = {
        // The video and its first subtitle swapped, in the list and in the file alike.
        {"objects out of order",
         [](QJsonObject& manifest, QList<QByteArray>& objects) {
             QJsonArray list = manifest.value("objects").toArray();
             const QJsonValue video = list[0];
             list[0] = list[1];
             list[1] = video;
             manifest["objects"] = list;
             objects.swapItemsAt(0, 1);
         },
         VaultError::invalidFormat},
        // The second subtitle's digest is another file's; its bytes are intact.
        {"digest of an intact object differs",
         [](QJsonObject& manifest, QList<QByteArray>&) {
             QJsonArray list = manifest.value("objects").toArray();
             QJsonObject object = list[2].toObject();
             object["digest"] = QString::fromLatin1(
                 QCryptographicHash::hash("another file", QCryptographicHash::Sha256).toBase64());
             list[2] = object;
             manifest["objects"] = list;
         },
         VaultError::authentication},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("changed"), rewritten(backup, vaultA->masterKey(), c.change));
        EXPECT_EQ(vaultCode([&] { await(target->restore(path("changed"), vaultA->password, false, VaultCancellation())); }),
                  c.expected);
        EXPECT_TRUE(await(target->items()).isEmpty());
        EXPECT_TRUE(entries(path("target/objects")).isEmpty());
        EXPECT_TRUE(entries(path("target/staging")).isEmpty());
        EXPECT_EQ(readBytes(path("target/catalog")), catalog);
    }

    // Sealed again unchanged, the same backup restores.
    writeBytes(path("resealed"), rewritten(backup, vaultA->masterKey(), [](QJsonObject&, QList<QByteArray>&) {}));
    await(target->restore(path("resealed"), vaultA->password, false, VaultCancellation()));
    EXPECT_EQ(await(target->items()).size(), 2);
}

TEST_F(VaultStoreTest, RestoreFromAFifoIsRefusedWithoutHoldingTheStore)
{
    auto target = open(*vaultB, "target");
    const QByteArray fifo = QFile::encodeName(path("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QFuture<void> restore = target->restore(path("fifo"), vaultA->password, false, VaultCancellation());
    QFuture<void> locked = target->lock();
    if (const std::optional<std::string> why = whyUnfinished(locked)) {
        // Let the waiting open go, so the test ends instead of hanging.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        ADD_FAILURE() << "the restore held the store: the lock did not finish: " << *why;
    }
    EXPECT_EQ(vaultCode([&] { await(restore); }), VaultError::invalidFormat);
    EXPECT_EQ(vaultCode([&] { await(target->items()); }), VaultError::locked);
    EXPECT_TRUE(entries(path("target/staging")).isEmpty());
}

TEST_F(VaultBackupTest, BackupRefusals)
{
    makeBackup();
    // An existing destination is kept.
    EXPECT_EQ(vaultCode([&] { await(source->backup(path("backup"), VaultCancellation())); }), VaultError::io);
    // Cancelled during the copy pass (polls 1-10 are the digest pass): the partial file goes.
    VaultCancellation cancel;
    cancel.cancelAtPollForTesting(12);
    EXPECT_EQ(vaultCode([&] { await(source->backup(path("cancelled"), cancel)); }), VaultError::cancelled);
    EXPECT_FALSE(QFile::exists(path("cancelled")));
    // Not while a move is open: one on its way out, or one on its way in whose source is still
    // in the library. Once it ends, the backup goes ahead.
    struct OpenMove {
        const char* what;
        std::function<void(VaultItem&)> mark;
    };
    const OpenMove moves[] = {
        {"transition", [](VaultItem& i) { i.transition = VaultTransition(VaultTransition::Direction::intoPublic, VaultTransition::Phase::preparing); }},
        {"pendingSourceID", [](VaultItem& i) { i.pendingSourceID = QUuid::createUuid(); }},
    };
    for (const OpenMove& m : moves) {
        SCOPED_TRACE(m.what);
        VaultItem moving = *await(source->item(first.id));
        m.mark(moving);
        await(source->update(moving));
        EXPECT_EQ(vaultCode([&] { await(source->backup(path("during-move"), VaultCancellation())); }), VaultError::io);
        EXPECT_FALSE(QFile::exists(path("during-move")));
        moving.transition.reset();
        moving.pendingSourceID.reset();
        await(source->update(moving));
    }
    await(source->backup(path("after-move"), VaultCancellation()));
    EXPECT_TRUE(QFile::exists(path("after-move")));
    await(source->lock());
    EXPECT_EQ(vaultCode([&] { await(source->backup(path("locked"), VaultCancellation())); }), VaultError::locked);

    // An empty vault restores into an empty vault and takes its layout.
    auto empty = open(*vaultB, "emptysource");
    VaultLibraryState state = await(empty->libraryState());
    state.layout = VaultLibraryState::Layout::list;
    await(empty->updateLibraryState(state));
    await(empty->backup(path("empty-backup"), VaultCancellation()));
    auto target = open(*vaultA, "target");
    await(target->restore(path("empty-backup"), vaultB->password, false, VaultCancellation()));
    EXPECT_EQ(await(target->libraryState()).layout, VaultLibraryState::Layout::list);
}

TEST_F(VaultStoreTest, VerifiedExport)
{
    auto store = open(*vaultA);
    const QByteArray video = pattern(3 * 1048576 + 3, 5);
    const VaultItem item = importBytes(*store, video);
    const QString temporary = path(".private-move-" + PersistedJson::uuidString(item.id) + ".partial");

    // A stale temporary file is replaced, and nothing of its name remains.
    writeBytes(temporary, "stale");
    EXPECT_TRUE(await(store->exportVerified(item.id, path("dest"), VaultCancellation())));
    EXPECT_EQ(readBytes(path("dest")), video);
    EXPECT_FALSE(QFile::exists(temporary));

    // An identical destination is accepted untouched.
    struct utimbuf old {1'000'000, 1'000'000};
    ::utime(QFile::encodeName(path("dest")).constData(), &old);
    EXPECT_FALSE(await(store->exportVerified(item.id, path("dest"), VaultCancellation())));
    EXPECT_EQ(QFileInfo(path("dest")).lastModified().toSecsSinceEpoch(), 1'000'000);

    // One byte more or less, another byte, or a link: refused and kept.
    const QByteArray variants[] = {video + "x", video.chopped(1), [&] { QByteArray v = video; v[2 * 1048576] = 'q'; return v; }()};
    for (const QByteArray& variant : variants) {
        writeBytes(path("other"), variant);
        EXPECT_EQ(vaultCode([&] { await(store->exportVerified(item.id, path("other"), VaultCancellation())); }),
                  VaultError::invalidFormat);
        EXPECT_EQ(readBytes(path("other")), variant);
    }
    ASSERT_TRUE(QFile::link(path("dest"), path("link")));
    EXPECT_EQ(vaultCode([&] { await(store->exportVerified(item.id, path("link"), VaultCancellation())); }),
              VaultError::invalidFormat);
    EXPECT_EQ(vaultCode([&] { await(store->verifyPlainFile(item.id, path("link"), VaultCancellation())); }),
              VaultError::invalidFormat);

    // The destination's own name is the temporary name.
    EXPECT_EQ(vaultCode([&] { await(store->exportVerified(item.id, temporary, VaultCancellation())); }),
              VaultError::invalidFormat);

    // Cancelled mid-compare: neither the temporary file nor a destination remains.
    VaultCancellation cancel;
    cancel.cancelAtPollForTesting(8); // 1 at the start, 2-6 the export, 7.. the comparison
    EXPECT_EQ(vaultCode([&] { await(store->exportVerified(item.id, path("cancelled"), cancel)); }),
              VaultError::cancelled);
    EXPECT_FALSE(QFile::exists(path("cancelled")));
    EXPECT_FALSE(QFile::exists(temporary));

    // An empty object gives an empty file.
    const VaultItem empty = importBytes(*store, {});
    EXPECT_TRUE(await(store->exportVerified(empty.id, path("empty"), VaultCancellation())));
    EXPECT_EQ(QFileInfo(path("empty")).size(), 0);
}

TEST_F(VaultStoreTest, PasswordChangesAndRecoveryCodes)
{
    auto store = open(*vaultA);
    // Without a recovery code the current password is the proof.
    EXPECT_EQ(vaultCode([&] { await(store->changePassword("brand new pass", std::nullopt)); }), VaultError::authentication);
    EXPECT_EQ(vaultCode([&] { await(store->changePassword("brand new pass", std::nullopt, QString("guess"))); }),
              VaultError::authentication);
    await(store->changePassword("brand new pass", std::nullopt, vaultA->password));

    // A reset by recovery code on a locked store unlocks it; the code stays valid.
    await(store->lock());
    EXPECT_EQ(vaultCode([&] { await(store->changePassword("x", std::nullopt, QString("brand new pass"))); }),
              VaultError::locked);
    EXPECT_EQ(vaultCode([&] { await(store->changePassword("reset password", QString("bad code"))); }),
              VaultError::authentication);
    await(store->changePassword("reset password", vaultA->recoveryCode));
    EXPECT_NO_THROW(await(store->items()));
    await(store->lock());
    EXPECT_EQ(vaultCode([&] { await(store->unlock(QString("brand new pass"))); }), VaultError::authentication);
    await(store->unlock(QString("reset password")));

    // Rotation: marker first, then the new code; the old code stops working.
    await(store->confirmRecoveryCode());
    EXPECT_FALSE(await(store->recoveryNeedsConfirmation()));
    const QString code = await(store->rotateRecoveryCode());
    EXPECT_TRUE(await(store->recoveryNeedsConfirmation()));
    const VaultCredentials credentials = VaultCredentials::decode(readBytes(path("vault/credentials")));
    EXPECT_TRUE(credentials.recover(code) == vaultA->masterKey());
    EXPECT_EQ(vaultCode([&] { credentials.recover(vaultA->recoveryCode); }), VaultError::authentication);
    await(store->lock());
    EXPECT_TRUE(await(store->recoveryNeedsConfirmation()));
    EXPECT_EQ(vaultCode([&] { await(store->confirmRecoveryCode()); }), VaultError::locked);
    EXPECT_EQ(vaultCode([&] { await(store->rotateRecoveryCode()); }), VaultError::locked);
    EXPECT_EQ(modeOf(path("vault/credentials")), 0600u);
}

TEST_F(VaultStoreTest, UnlockDerivesWithTheRecordsOwnRounds)
{
    auto store = open(*vaultA);
    await(store->lock());
    VaultCredentials record = VaultCredentials::decode(readBytes(path("vault/credentials")));
    record.rounds = VaultCredentials::defaultRounds + 1;
    const VaultKey derived = VaultCredentials::derivePasswordKey("counted twice", record.salt, record.rounds, false);
    record.passwordKey = VaultCrypto::seal(vaultA->key, derived, VaultCredentials::keyWrapLabel() + record.salt);
    writeBytes(path("vault/credentials"), record.encoded());

    await(store->unlock(QString("counted twice")));
    EXPECT_EQ(await(store->keyForBiometrics()), vaultA->key);
    await(store->changePassword("written again", std::nullopt, QString("counted twice")));
    EXPECT_EQ(VaultCredentials::decode(readBytes(path("vault/credentials"))).rounds, VaultCredentials::defaultRounds);
}

TEST_F(VaultStoreTest, CredentialsAreWrittenLast)
{
    // A create whose catalog write fails leaves no vault: "credentials" comes after the catalog.
    FailingStore fresh(path("fresh"), nullptr);
    fresh.failSaves = true;
    EXPECT_THROW(await(fresh.create("sesame open")), std::system_error);
    EXPECT_FALSE(await(fresh.exists()));
    EXPECT_FALSE(QFile::exists(path("fresh/credentials")));
    fresh.failSaves = false;
    EXPECT_EQ(await(fresh.create("sesame open")).size(), 44);

    // A new recovery code whose marker cannot be written changes nothing: the code in use
    // stays valid, and no code is issued that was never shown.
    auto store = open(*vaultA);
    const QByteArray credentials = readBytes(path("vault/credentials"));
    ASSERT_TRUE(QFile::remove(path("vault/recovery-pending")));
    ASSERT_TRUE(QDir().mkdir(path("vault/recovery-pending")));
    EXPECT_THROW(await(store->rotateRecoveryCode()), std::system_error);
    EXPECT_EQ(readBytes(path("vault/credentials")), credentials);
    EXPECT_TRUE(VaultCredentials::decode(credentials).recover(vaultA->recoveryCode) == vaultA->masterKey());
}

TEST(VaultBackupManifest, LibraryIsOptional)
{
    VaultStore::BackupManifest manifest;
    manifest.objects.append(VaultStore::BackupObject{QUuid::createUuid(), 12, QByteArray(32, 'd')});
    const QJsonObject json = manifest.toJson();
    EXPECT_FALSE(json.contains("library"));
    EXPECT_EQ(VaultStore::BackupManifest::fromJson(json), manifest);
    manifest.library = VaultLibraryState();
    EXPECT_EQ(VaultStore::BackupManifest::fromJson(manifest.toJson()), manifest);
}
