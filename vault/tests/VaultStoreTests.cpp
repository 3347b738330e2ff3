// The vault store on real folders and files: create, unlock, the catalog and its checks, the
// sweep, capacity, import, updates, removal, exports and the take-over of encrypted items.

#include "vault/tests/VaultStoreFixture.h"

#include "data/JsonDecodingError.h"
#include "platform/PersistedJson.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultReader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Seals a catalog text as the store does.
void writeCatalog(const QString& root, const VaultKey& key, const QByteArray& json)
{
    writeBytes(root + "/catalog", VaultCrypto::seal(json, key, VaultStore::catalogLabel()));
}

// The inverse of writeCatalog, with the same key and label, so a test can look at the JSON that
// the store itself sealed.
QByteArray readCatalog(const QString& root, const VaultKey& key)
{
    return VaultCrypto::open(readBytes(root + "/catalog"), key, VaultStore::catalogLabel());
}

} // namespace

// Follows one vault from an empty folder to a second instance. The order matters: the credentials,
// catalog and key recorded early are the references that the later steps compare with.
TEST_F(VaultStoreTest, CreateUnlockLockAndPermissions)
{
    VaultStore store(path("fresh"), nullptr);
    // The constructor alone makes the folder and gives it its mode; create() has not run yet.
    EXPECT_EQ(modeOf(path("fresh")), 0700u);
    EXPECT_FALSE(await(store.exists()));
    EXPECT_EQ(vaultCode([&] { await(store.create("12345")); }), VaultError::weakPassword);
    // A refused password must leave no vault behind, otherwise the create() with a good password
    // below would be turned down as a second one.
    EXPECT_FALSE(await(store.exists()));

    const QString code = await(store.create("sesame open"));
    EXPECT_EQ(code.size(), 44);
    EXPECT_TRUE(await(store.exists()));
    EXPECT_TRUE(await(store.items()).isEmpty());
    EXPECT_TRUE(await(store.recoveryNeedsConfirmation()));
    // Raw bytes, not parsed content: the comparison after the refused second create() would notice
    // even a re-encryption of the same data.
    const QByteArray credentials = readBytes(path("fresh/credentials"));
    const QByteArray catalog = readBytes(path("fresh/catalog"));

    // A second create never overwrites.
    EXPECT_EQ(vaultCode([&] { await(store.create("another one")); }), VaultError::invalidFormat);
    EXPECT_EQ(readBytes(path("fresh/credentials")), credentials);
    EXPECT_EQ(readBytes(path("fresh/catalog")), catalog);

    // Taken while the store is unlocked, because the same call fails with locked afterwards. The
    // new instance must arrive at this same key from the password.
    const QByteArray key = await(store.keyForBiometrics());
    await(store.lock());
    EXPECT_EQ(vaultCode([&] { await(store.items()); }), VaultError::locked);
    EXPECT_EQ(vaultCode([&] { await(store.libraryState()); }), VaultError::locked);
    EXPECT_EQ(vaultCode([&] { await(store.keyForBiometrics()); }), VaultError::locked);
    EXPECT_TRUE(await(store.exists()));

    // A new instance: a wrong password or key leaves it locked; the right one opens it.
    VaultStore again(path("fresh"), nullptr);
    // A wrong password and a wrong key give the same error, and neither may leave the instance
    // half open, which the items() call after them checks.
    EXPECT_EQ(vaultCode([&] { await(again.unlock(QString("sesame close"))); }), VaultError::authentication);
    EXPECT_EQ(vaultCode([&] { await(again.unlock(VaultKey::random())); }), VaultError::authentication);
    EXPECT_EQ(vaultCode([&] { await(again.items()); }), VaultError::locked);
    await(again.unlock(QString("sesame open")));
    EXPECT_EQ(await(again.keyForBiometrics()), key);

    // Everything the store wrote is owner-only.
    const VaultItem item = importBytes(again, pattern(5000));
    // The recovery code is not confirmed in this test, so recovery-pending still exists. A file
    // that is missing would show up as mode 0 instead of 0600.
    for (const QString& name : QStringList{"credentials", "catalog", "recovery-pending",
                                "objects/" + PersistedJson::uuidString(item.id)}) {
        EXPECT_EQ(modeOf(path("fresh/" + name)), 0600u) << name.toStdString();
    }
    // The empty name stands for the vault folder itself.
    for (const QString& name : QStringList{"", "/objects", "/staging"}) {
        EXPECT_EQ(modeOf(path("fresh") + name), 0700u) << name.toStdString();
    }
}

// The older catalog is a bare JSON array of items, without version or library state. Unlocking has
// to recognise it, complete the items and write it back as an object.
TEST_F(VaultStoreTest, LegacyCatalogIsUpgradedAndMissingFileIDsAreFilled)
{
    auto store = open(*vaultA);
    const VaultItem item = importBytes(*store, pattern(3000));
    await(store->lock());
    // Starting from a real item keeps its object file in place, so the removed fileID can be
    // recovered from that file and compared with the original.
    QJsonObject legacy = item.toJson();
    legacy.remove("fileID");
    // The blanks and the newline before the bracket check that the format is told apart by the
    // first character that is not white space, not by the first byte.
    writeCatalog(path("vault"), vaultA->masterKey(), "  \n[" + QJsonDocument(legacy).toJson(QJsonDocument::Compact) + "]");

    await(store->unlock(vaultA->masterKey()));
    const QList<VaultItem> items = await(store->items());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].fileID, item.fileID);
    // An array carries no organisation, so the library state comes out as the default one.
    EXPECT_EQ(await(store->libraryState()), VaultLibraryState());
    // Read from disk, not from the store: the upgrade must have been saved during unlock and not
    // just held in memory.
    const QJsonDocument rewritten = QJsonDocument::fromJson(readCatalog(path("vault"), vaultA->masterKey()));
    ASSERT_TRUE(rewritten.isObject());
    EXPECT_EQ(rewritten.object().value("version").toInt(), 1);

    // A missing object file fails the fill-in and the store stays locked.
    await(store->lock());
    // This item was never imported, so there is no object file to take a fileID from. The failure
    // surfaces as a system_error from the file access, not as a VaultError.
    QJsonObject orphan = VaultItem("gone").toJson();
    orphan.remove("fileID");
    writeCatalog(path("vault"), vaultA->masterKey(), "[" + QJsonDocument(orphan).toJson() + "]");
    EXPECT_THROW(await(store->unlock(vaultA->masterKey())), std::system_error);
    EXPECT_EQ(vaultCode([&] { await(store->items()); }), VaultError::locked);
}

// Each catalog here is sealed with the right key, so decryption succeeds and it is the validation
// of the content that has to refuse it.
TEST_F(VaultStoreTest, UnlockRefusesCatalogsThatNoSaveWouldAccept)
{
    auto store = open(*vaultA);
    const VaultItem item = importBytes(*store, pattern(100));
    await(store->lock());
    const VaultKey key = vaultA->masterKey();

    // Builds an otherwise valid catalog, with version 1 and a default library unless told
    // otherwise, so that a refusal can be traced to the one thing a case changes.
    auto envelope = [](const QJsonArray& items, qint64 version = 1) {
        return QJsonDocument(QJsonObject{{"version", version}, {"items", items}, {"library", VaultLibraryState().toJson()}})
            .toJson(QJsonDocument::Compact);
    };
    // Changes a copy, so the imported item stays valid for the next case.
    auto withItem = [&](const std::function<void(VaultItem&)>& change) {
        VaultItem copy = item;
        change(copy);
        return QJsonArray{copy.toJson()};
    };
    struct Case {
        const char* what;
        QByteArray json;
    };
    // Item and attachment ids share one space, hence the subtitle that reuses its item's id. The
    // fingerprint and the inherited key are one byte short of 32, and the revisions carry a
    // negative counter.
    const Case cases[] = {
        {"envelope version 2", envelope(QJsonArray{item.toJson()}, 2)},
        {"duplicate item ids", envelope(QJsonArray{item.toJson(), item.toJson()})},
        {"attachment id equal to an item id",
         envelope(withItem([&](VaultItem& i) { i.subtitles.append(VaultAttachment(i.id, "a.srt")); }))},
        {"negative size", envelope(withItem([](VaultItem& i) { i.size = -1; }))},
        {"bad fingerprint", envelope(withItem([](VaultItem& i) {
             i.contentFingerprint = MediaContentFingerprint("sha256", QByteArray(31, 'x'));
         }))},
        {"bad revisions", envelope(withItem([](VaultItem& i) { i.revisions = MediaRevisions(0, -1, 0); }))},
        {"inherited key of 31 bytes", envelope(withItem([](VaultItem& i) { i.inheritedKey = QByteArray(31, 'k'); }))},
    };
    for (const Case& c : cases) {
        writeCatalog(path("vault"), key, c.json);
        // The store is locked before each round and must still be locked after it, so a refused
        // catalog cannot leave items in memory for the next case.
        EXPECT_EQ(vaultCode([&] { await(store->unlock(key)); }), VaultError::invalidFormat) << c.what;
        EXPECT_EQ(vaultCode([&] { await(store->items()); }), VaultError::locked) << c.what;
    }

    // Size limits of the catalog file: 16 MiB is read (and then does not open), one byte more is refused.
    writeBytes(path("vault/catalog"), QByteArray(VaultStore::catalogLimit, 'x'));
    EXPECT_EQ(vaultCode([&] { await(store->unlock(key)); }), VaultError::authentication);
    writeBytes(path("vault/catalog"), QByteArray(VaultStore::catalogLimit + 1, 'x'));
    EXPECT_EQ(vaultCode([&] { await(store->unlock(key)); }), VaultError::invalidFormat);
}

// Cleaning happens in two steps. Staging is emptied as soon as a store is constructed, but objects
// are swept at unlock, when the catalog can tell which files belong to an item.
TEST_F(VaultStoreTest, SweepAndStagingCleanup)
{
    auto store = open(*vaultA);
    const VaultItem item = importBytes(*store, pattern(10));
    await(store->lock());
    const QString id = PersistedJson::uuidString(item.id);
    // The item's own id in lower case is a stray as well: the sweep keeps exact file names, not
    // ids that merely parse to the same value.
    writeBytes(path("vault/objects/" + id.toLower()), "stray");
    writeBytes(path("vault/objects/.hidden"), "stray");
    // A folder with another one inside it, so removing single files or empty folders is not
    // enough.
    QDir().mkpath(path("vault/objects/folder/inner"));
    writeBytes(path("vault/staging/leftover"), "half");
    QDir().mkpath(path("vault/staging/dir"));
    // Names that are not UTF-8 go as well.
    const QByteArray strayName = "stray-\xff\xfe";
    const QByteArray objectStray = QFile::encodeName(path("vault/objects/")) + strayName;
    const QByteArray stagingStray = QFile::encodeName(path("vault/staging/")) + strayName;
    // Made with the system call on raw bytes, because a QString may not carry such a name through
    // unchanged. For the same reason access() checks their removal below, beside the listing.
    for (const QByteArray& stray : {objectStray, stagingStray}) {
        const int fd = ::open(stray.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    VaultStore reopened(path("vault"), nullptr);
    // Checked before unlock on purpose: staged files are unfinished work whatever the catalog
    // says, so no key is needed to drop them.
    EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
    EXPECT_NE(::access(stagingStray.constData(), F_OK), 0);
    await(reopened.unlock(vaultA->masterKey()));
    // The imported item's object survives, which shows that the sweep removes strays and not
    // simply everything.
    EXPECT_EQ(entries(path("vault/objects")), QStringList{id});
    EXPECT_NE(::access(objectStray.constData(), F_OK), 0);
}

// Finds the exact number of free bytes at which an import is allowed, by trying the limit and one
// byte less.
TEST_F(VaultStoreTest, CapacityTable)
{
    auto store = open(*vaultA);
    const QString empty = plainFile("empty", {});
    const QString mebibyte = plainFile("mib", pattern(1048576));
    struct Case {
        QString file;
        std::optional<qint64> free;
        bool passes;
    };
    const qint64 margin = 1048576;
    // An empty file needs 65552 + 1048576 = 1114128 bytes free, so 1114127 fails. The file of 1
    // MiB needs 1048576 + 16 more, 2162720 in total. An unknown or negative amount of free space
    // does not block the import.
    const Case cases[] = {
        {empty, 65552 + margin, true},
        {empty, 65552 + margin - 1, false},
        {mebibyte, 1048576 + 16 + 65552 + margin, true},
        {mebibyte, 1048576 + 16 + 65552 + margin - 1, false},
        {mebibyte, std::nullopt, true},
        {mebibyte, -5, true},
    };
    for (const Case& c : cases) {
        // The store's callback reads this field, so the next import sees the new value without
        // reopening the vault.
        freeSpace = c.free;
        try {
            const VaultItem item = await(store->importFile(c.file, "x", std::nullopt, std::nullopt, std::nullopt,
                                                           std::nullopt, VaultCancellation()));
            EXPECT_TRUE(c.passes) << c.free.value_or(-1);
        } catch (const VaultOutOfSpaceError& e) {
            EXPECT_FALSE(c.passes) << c.free.value_or(-1);
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::no_space_on_device));
        }
    }
    // Both outcomes must leave staging empty: a refused import makes no file there, and a
    // successful one moves it to the objects.
    EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
}

// Passes every optional argument once, then imports with the defaults, then tries arguments that
// must be refused.
TEST_F(VaultStoreTest, ImportReadsBackAndFingerprints)
{
    auto store = open(*vaultA);
    // Two full chunks of 1 MiB and a last one of 123 bytes, so the export below also checks the
    // joins and a short final chunk.
    const QByteArray bytes = pattern(2 * 1048576 + 123);
    const QUuid source = QUuid::createUuid();
    const QDateTime added = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const VaultItem item = await(store->importFile(plainFile("video", bytes), QString(1500, 'n'), source, source,
                                                   MediaRevisions(4, 5, 6), added, VaultCancellation()));
    EXPECT_EQ(item.id, source);
    EXPECT_EQ(item.pendingSourceID, source);
    // The item keeps the id it was given, but its file gets an identifier of its own. The two must
    // not be mixed up: the object's name follows the id, while the descriptor reports the fileID.
    EXPECT_NE(item.fileID, item.id);
    // A name of 1500 characters is cut to 1024 and not refused.
    EXPECT_EQ(item.name.size(), 1024);
    EXPECT_EQ(item.added, added);
    EXPECT_EQ(item.revisions, MediaRevisions(4, 5, 6));
    EXPECT_EQ(item.size, bytes.size());
    // The fingerprint covers the plain bytes, so the same content can be found again whatever key
    // it is stored under.
    EXPECT_EQ(item.contentFingerprint, MediaContentFingerprint("sha256", sha256(bytes)));
    EXPECT_EQ(await(store->items()), QList<VaultItem>{item});
    EXPECT_EQ(await(store->item(item.id)), item);
    EXPECT_EQ(await(store->item(*item.contentFingerprint)), item);
    EXPECT_EQ(exported(*store, item.id), bytes);
    EXPECT_NO_THROW(await(store->verify(item.id, VaultCancellation())));

    // Empty file; defaults without revisions.
    const VaultItem empty = importBytes(*store, {});
    EXPECT_EQ(empty.size, 0);
    // An import without revisions starts the content counter at 1 and the other two at 0.
    EXPECT_EQ(empty.revisions, MediaRevisions(1, 0, 0));
    EXPECT_EQ(empty.contentFingerprint->digest, sha256({}));

    // Refusals before anything is written.
    const QString src = plainFile("small", "abc");
    // Returns the error of one import, leaving out the arguments that do not matter for the
    // refusals.
    auto importCode = [&](const QString& file, std::optional<QUuid> id, std::optional<MediaRevisions> revisions) {
        return vaultCode([&] {
            await(store->importFile(file, "n", std::nullopt, id, revisions, std::nullopt, VaultCancellation()));
        });
    };
    EXPECT_EQ(importCode(src, item.id, std::nullopt), VaultError::invalidFormat);
    EXPECT_EQ(importCode(src, std::nullopt, MediaRevisions(0, -1, 0)), VaultError::invalidFormat);
    // A counter needs room to advance, so the largest qint64 is refused just like a negative
    // value.
    EXPECT_EQ(importCode(src, std::nullopt, MediaRevisions(0, 0, std::numeric_limits<qint64>::max())),
              VaultError::invalidFormat);
    QDir().mkpath(path("folder"));
    EXPECT_EQ(importCode(path("folder"), std::nullopt, std::nullopt), VaultError::invalidFormat);
    // The digest has the 32 bytes that sha256 takes, so the refusal is due to the algorithm name
    // alone.
    EXPECT_EQ(vaultCode([&] {
                  await(store->item(MediaContentFingerprint("md5", QByteArray(32, 'x'))));
              }),
              VaultError::invalidFormat);
    EXPECT_EQ(await(store->items()).size(), 2);
    // Two items and two objects, from the two imports that succeeded: no refused call added to
    // either.
    EXPECT_EQ(entries(path("vault/objects")).size(), 2);
}

TEST_F(VaultStoreTest, ImportRefusesALinkToARegularFile)
{
    auto store = open(*vaultA);
    // The target is an ordinary file that would import on its own, so the refusal is about the
    // link. The store must not follow it, even though its content is readable.
    ASSERT_TRUE(QFile::link(plainFile("real.mp4", pattern(2000)), path("link.mp4")));
    EXPECT_EQ(vaultCode([&] {
                  await(store->importFile(path("link.mp4"), "n", std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, VaultCancellation()));
              }),
              VaultError::invalidFormat);
    EXPECT_TRUE(await(store->items()).isEmpty());
    EXPECT_TRUE(entries(path("vault/objects")).isEmpty());
    EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
}

// Two limits are tested: the size of the catalog's JSON and the number of items. In both cases the
// old catalog must stay byte for byte, since a catalog that unlock refuses would shut the user
// out.
TEST_F(VaultStoreTest, CatalogsOverTheLimitsAreNeverWritten)
{
    auto store = open(*vaultA);
    const QByteArray catalog = readBytes(path("vault/catalog"));

    // An organisation whose catalog would be larger than any unlock reads back.
    VaultLibraryState proposal;
    // The largest counters have the most digits, which makes each tombstone as long as it can be
    // in the JSON.
    const MediaRevisions large(MediaRevisions::largestCounter, MediaRevisions::largestCounter,
                               MediaRevisions::largestCounter);
    for (int i = 0; i < VaultLibraryState::maximumTombstones; ++i) {
        proposal.tombstones.insert(QUuid::createUuid(), large);
    }
    QString name;
    // This character takes four bytes in UTF-8, so 80 of them stay within the limit for a group
    // name but need 320 bytes.
    for (int i = 0; i < 80; ++i) {
        name += QString::fromUtf8("\xf0\x9f\x8e\xac");
    }
    for (int i = 0; i < VaultLibraryState::maximumGroups; ++i) {
        proposal.groups.append(LibraryGroup(QUuid::createUuid(), name, LibraryGroup::Icon::film));
    }
    // Each part keeps to its own limit, so only the total can be the reason for the refusal. If
    // this fails, the proposal is too small to test anything.
    ASSERT_GT(PersistedJson::toBytes(proposal.toJson()).size(), VaultStore::maximumCatalogJson);
    EXPECT_EQ(vaultCode([&] { await(store->updateLibraryState(proposal)); }), VaultError::invalidFormat);
    EXPECT_EQ(readBytes(path("vault/catalog")), catalog);
    // The copy in memory has to stay as it was too, or the refused state would be written by the
    // next successful save.
    EXPECT_EQ(await(store->libraryState()), VaultLibraryState());

    // A full catalog takes no further item, and the new object goes again.
    await(store->lock());
    QJsonArray items;
    for (int i = 0; i < VaultStore::maximumItems; ++i) {
        // These items have no object files. They carry a fileID, so unlock has nothing to fill in
        // and accepts them, which is far quicker than importing so many.
        items.append(VaultItem("full").toJson());
    }
    writeCatalog(path("vault"), vaultA->masterKey(),
                 QJsonDocument(QJsonObject{{"version", 1}, {"items", items}, {"library", VaultLibraryState().toJson()}})
                     .toJson(QJsonDocument::Compact));
    await(store->unlock(vaultA->masterKey()));
    // Read after unlock, so that the comparison covers just the import and not anything unlock may
    // have written.
    const QByteArray full = readBytes(path("vault/catalog"));
    EXPECT_EQ(vaultCode([&] { importBytes(*store, pattern(100)); }), VaultError::invalidFormat);
    EXPECT_EQ(readBytes(path("vault/catalog")), full);
    EXPECT_EQ(await(store->items()).size(), VaultStore::maximumItems);
    EXPECT_TRUE(entries(path("vault/objects")).isEmpty());
    EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
}

// Stops an import at different stages, then changes its source while it runs. Whatever the stage,
// no staged file, object or catalog entry may remain.
TEST_F(VaultStoreTest, CancelledImportsLeaveNothing)
{
    auto store = open(*vaultA);
    const QString src = plainFile("video", pattern(3 * 1048576));
    // Polls: 1 before work, 2 the writer's start, 3-9 the three chunks sealed, the three read
    // back (which fingerprints) and the one before the sync, interleaved; 10 after the copy.
    for (const int poll : {1, 4, 8, 10}) {
        // A new object for each round, because the polls are counted per cancellation and a
        // cancelled one cannot serve the next import.
        VaultCancellation cancellation;
        cancellation.cancelAtPollForTesting(poll);
        EXPECT_EQ(vaultCode([&] {
                      await(store->importFile(src, "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              cancellation));
                  }),
                  VaultError::cancelled)
            << poll;
        EXPECT_TRUE(entries(path("vault/staging")).isEmpty()) << poll;
        EXPECT_TRUE(entries(path("vault/objects")).isEmpty()) << poll;
    }
    EXPECT_TRUE(await(store->items()).isEmpty());

    // A source that grows or shrinks while it is encrypted.
    for (const bool grow : {true, false}) {
        VaultCancellation cancellation;
        cancellation.setPollObserverForTesting([&](int poll) {
            // By poll 4 the import has started and taken the size of the source, but has not
            // finished. One byte more or less must be noticed, otherwise the item would hold a mix
            // of two versions.
            if (poll == 4) {
                QFile file(src);
                file.open(QIODevice::ReadWrite);
                file.resize(grow ? file.size() + 1 : file.size() - 1);
            }
        });
        // The round before left the file one byte longer or shorter, so it is written anew. The
        // observer is set by now but runs only once the import polls.
        writeBytes(src, pattern(3 * 1048576));
        EXPECT_EQ(vaultCode([&] {
                      await(store->importFile(src, "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              cancellation));
                  }),
                  VaultError::io)
            << grow;
        EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
        EXPECT_TRUE(entries(path("vault/objects")).isEmpty());
    }
}

namespace {

// A Linux thread name has at most 15 characters and a final zero, hence the 16 bytes. The array is
// zeroed, so a failed call gives an empty name.
QByteArray threadName()
{
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// A file size limit for this process while it lives: a write past it fails with EFBIG (its
// signal ignored meanwhile), as a full disk would fail it.
struct FileSizeLimit {
    rlimit before {};
    void (*handler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &before);
        // SIGXFSZ ends the process by default. With the signal ignored, write() returns an error
        // that the store can handle.
        handler = ::signal(SIGXFSZ, SIG_IGN);
        // Copied so that the hard limit stays the same. Only the soft limit is lowered, which an
        // ordinary process may raise again later.
        rlimit limit = before;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first and the handler second. The other way round, a write between the
    // two calls could still raise the signal with its default action.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, handler);
    }
};

} // namespace

// Sealing, writing and reading back run side by side. This test breaks one stage at a time and
// counts polls to see that the other stages stop early instead of working through all 32 chunks.
TEST_F(VaultStoreTest, AFailingStageStopsTheOthersAndLeavesNothing)
{
    auto store = open(*vaultA);
    const QByteArray catalog = readBytes(path("vault/catalog"));
    constexpr int chunks = 32;
    const QString src = plainFile("video", pattern(chunks * 1048576));
    // Polls: 1 before work, 2 the writer's start, one per chunk sealed, one before the sync and
    // one per chunk read back, the last three kinds interleaved.
    constexpr int complete = 2 * chunks + 3;
    // Atomic because the observer is called from several of the import's threads.
    std::atomic<int> polls = 0;
    // Runs one import of the large source and counts its polls before handing each one on, so a
    // poll that the observer holds up is already counted.
    auto import = [&](const std::function<void(int)>& observe) {
        polls = 0;
        VaultCancellation cancellation;
        cancellation.setPollObserverForTesting([&](int poll) {
            ++polls;
            observe(poll);
        });
        await(store->importFile(src, "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, cancellation));
    };
    // Compares memory, both folders and the catalog's bytes, because a failed stage could leave
    // traces in any of them.
    auto expectNothingLeft = [&] {
        EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
        EXPECT_TRUE(entries(path("vault/objects")).isEmpty());
        EXPECT_TRUE(await(store->items()).isEmpty());
        EXPECT_EQ(readBytes(path("vault/catalog")), catalog);
    };

    // Writing fails past 4 MiB (the limit set once the staged file is there, at the first
    // chunk's poll) while chunks are still being sealed and read back: both stop there, long
    // before the end of the source.
    std::optional<std::error_code> writeError;
    {
        // Declared outside the try block and filled in by the callback. It ends with the enclosing
        // block, so the limit is lifted before the checks that follow.
        std::optional<FileSizeLimit> limit;
        try {
            import([&](int poll) {
                // Just one poll has this number, so the limit is set once. Set any earlier, it
                // could hit the import before its staged file exists.
                if (poll == 3) {
                    limit.emplace(4 * 1048576);
                }
            });
        } catch (const std::system_error& e) {
            writeError = e.code();
        }
    }
    // Comparing error codes includes the category, so the store must report the errno value under
    // generic_category.
    EXPECT_EQ(writeError, std::error_code(EFBIG, std::generic_category()));
    // The bound is 3 + 16 = 19 polls, while a complete copy needs at least 67. It leaves room for
    // chunks already under way when the write fails, around the fourth one.
    EXPECT_LT(polls, 3 + chunks / 2);
    expectNothingLeft();

    // A chunk damaged on disk after it was written and before it is read back (the read-back
    // is held until the writing is done): opening it fails beside the sync, and the chunks
    // after it are not all read back.
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by the mutex, since one thread sets it while another waits for it.
    bool damaged = false;
    std::thread::id storeThread;
    // Needs no lock: the short-circuit below lets only the store's thread reach the increment.
    int storePolls = 0;
    EXPECT_EQ(vaultCode([&] {
                  import([&](int poll) {
                      // Reading back runs on a thread of this name. Waiting on the flag, not just
                      // on the notification, also covers a wake-up that was sent before the wait
                      // began.
                      if (threadName() == "vault-open") {
                          std::unique_lock guard(lock);
                          changed.wait(guard, [&] { return damaged; });
                          return;
                      }
                      // The first poll comes before the work is handed to other threads, so they
                      // can read storeThread later without a race.
                      if (poll == 1) {
                          storeThread = std::this_thread::get_id();
                      }
                      // The store's own polls: before work, the writer's start, before the sync.
                      if (std::this_thread::get_id() == storeThread && ++storePolls == 3) {
                          // At this poll the writing is done, so the staged file has its full
                          // length and the damage cannot be overwritten.
                          const QStringList staged = entries(path("vault/staging"));
                          // Not an ASSERT, which would leave the callback without releasing the
                          // waiting thread. If nothing is staged, value(0) is empty and the open
                          // below fails and is reported.
                          EXPECT_EQ(staged.size(), 1);
                          QFile file(path("vault/staging/") + staged.value(0));
                          if (file.open(QIODevice::ReadWrite)) {
                              // A quarter of the way in, at about 8 MiB of 32. Many chunks come
                              // after it, so stopping at the damaged one leaves a clear gap in the
                              // poll count.
                              const qint64 offset = file.size() / 4;
                              file.seek(offset);
                              const char byte = file.read(1).at(0);
                              // Reading moved the position by one byte, so it has to go back
                              // before the changed byte is written to the same place.
                              file.seek(offset);
                              EXPECT_EQ(file.write(QByteArray(1, char(byte ^ 1))), 1);
                              // In the file before the read-back goes on (QFile buffers writes).
                              file.close();
                              EXPECT_EQ(file.error(), QFileDevice::NoError) << "the chunk is damaged";
                          } else {
                              ADD_FAILURE() << "the staged file opens for the damage";
                          }
                          // Released in any case, so that a failure here cannot hang the test.
                          {
                              std::lock_guard guard(lock);
                              damaged = true;
                          }
                          // Sent after the lock is released, so the woken thread can take it at
                          // once.
                          changed.notify_all();
                      }
                  });
              }),
              VaultError::authentication);
    // The complete count is 2 * 32 + 3 = 67: one poll before work, one at the writer's start, 32
    // sealed, one before the sync and 32 read back. Fewer means that reading back stopped at the
    // damage.
    EXPECT_LT(polls, complete);
    expectNothingLeft();
}

// Each change to the vault goes through saveCatalog. When that fails, the memory, the catalog file
// and the objects must all still describe the state before the call.
TEST_F(VaultStoreTest, FailedCatalogWriteChangesNothing)
{
    copyFolder(vaultA->path(), path("vault"));
    // Built by hand because the fixture's open() returns a plain VaultStore.
    FailingStore store(path("vault"), nullptr);
    await(store.unlock(vaultA->masterKey()));
    const VaultItem kept = importBytes(store, pattern(10));
    const QByteArray catalog = readBytes(path("vault/catalog"));
    // Switched on only now, so the kept item was saved normally and there is something to rename
    // and remove.
    store.failSaves = true;

    EXPECT_THROW(importBytes(store, pattern(20)), std::system_error);
    VaultItem renamed = kept;
    renamed.name = "other";
    EXPECT_THROW(await(store.update(renamed)), std::system_error);
    EXPECT_THROW(await(store.remove({kept.id})), std::system_error);
    VaultLibraryState state;
    state.layout = VaultLibraryState::Layout::list;
    EXPECT_THROW(await(store.updateLibraryState(state)), std::system_error);

    EXPECT_EQ(await(store.items()), QList<VaultItem>{kept});
    EXPECT_EQ(await(store.libraryState()), VaultLibraryState());
    EXPECT_EQ(readBytes(path("vault/catalog")), catalog);
    // Covers two orders at once. The object of the failed import has been taken away again, and
    // the failed removal has not deleted the kept one: a file may go only after the catalog
    // without it is saved.
    EXPECT_EQ(entries(path("vault/objects")), QStringList{PersistedJson::uuidString(kept.id)});
}

// A subtitle is stored as an object of its own, with an id and a fileID like a video, so
// descriptor() and exportPlain() accept its id too.
TEST_F(VaultStoreTest, SubtitlesAndDescriptors)
{
    auto store = open(*vaultA);
    const VaultItem item = importBytes(*store, pattern(1000));
    const VaultAttachment sub = await(store->addSubtitle(plainFile("english.srt", "1\n00:00 --> 00:01\nHi\n"), item.id,
                                                        std::nullopt, std::nullopt, VaultCancellation()));
    // No name was passed, so the name of the source file is used.
    EXPECT_EQ(sub.name, "english.srt");
    const VaultItem stored = *await(store->item(item.id));
    EXPECT_EQ(stored.subtitles, QList<VaultAttachment>{sub});
    // A new subtitle counts as a change of content: the counter goes from 1 to 2 and the other two
    // stay at 0.
    EXPECT_EQ(stored.revisions, MediaRevisions(2, 0, 0));
    const VaultStore::Descriptor d = await(store->descriptor(sub.id));
    EXPECT_EQ(d.url, path("vault/objects/") + PersistedJson::uuidString(sub.id));
    EXPECT_EQ(d.identifier, sub.fileID);
    EXPECT_EQ(exported(*store, sub.id), QByteArray("1\n00:00 --> 00:01\nHi\n"));

    // The first refusal is for an item that does not exist, the second for a subtitle id that is
    // already in use.
    EXPECT_EQ(vaultCode([&] {
                  await(store->addSubtitle(plainFile("x.srt", "x"), QUuid::createUuid(), std::nullopt, std::nullopt,
                                           VaultCancellation()));
              }),
              VaultError::invalidFormat);
    EXPECT_EQ(vaultCode([&] {
                  await(store->addSubtitle(plainFile("x.srt", "x"), item.id, sub.id, std::nullopt, VaultCancellation()));
              }),
              VaultError::invalidFormat);

    // A missing subtitle file fails verification.
    QFile::remove(d.url);
    // verify() takes in the subtitles and not just the video, whose own file is still intact here.
    // A missing file is a system_error, whereas an unknown id is invalidFormat.
    EXPECT_THROW(await(store->verify(item.id, VaultCancellation())), std::system_error);
    EXPECT_EQ(vaultCode([&] { await(store->descriptor(QUuid::createUuid())); }), VaultError::invalidFormat);
}

// The store works out the counters by comparing a proposal with the stored item. It also decides
// which fields a caller may change at all.
TEST_F(VaultStoreTest, UpdateCounterRules)
{
    auto store = open(*vaultA);
    const VaultItem item = importBytes(*store, pattern(10));
    // Reads the item afresh each time, so a proposal differs from the stored one only in what the
    // lambda changes, and the counters build up from call to call.
    auto updated = [&](const std::function<void(VaultItem&)>& change) {
        VaultItem proposal = *await(store->item(item.id));
        change(proposal);
        await(store->update(proposal));
        return *await(store->item(item.id));
    };
    // The position advances the resume counter, the name advances the metadata counter, and an
    // unchanged item advances neither: (1, 0, 1), then (1, 1, 1) twice.
    EXPECT_EQ(updated([](VaultItem& i) { i.position = 12; }).revisions, MediaRevisions(1, 0, 1));
    EXPECT_EQ(updated([](VaultItem& i) { i.name = "renamed"; }).revisions, MediaRevisions(1, 1, 1));
    EXPECT_EQ(updated([](VaultItem&) {}).revisions, MediaRevisions(1, 1, 1));

    // Values out of range are corrected and not refused: position -5 and an infinite duration
    // become 0, and rate 3 becomes 2. Size, fileID and subtitles are kept from the stored item,
    // whatever the proposal says.
    const VaultItem cleaned = updated([](VaultItem& i) {
        i.position = -5;
        i.duration = std::numeric_limits<double>::infinity();
        i.rate = 3;
        i.size = 99;
        i.fileID = QUuid::createUuid();
        i.subtitles.append(VaultAttachment(QUuid::createUuid(), "x"));
    });
    EXPECT_EQ(cleaned.position, 0);
    EXPECT_EQ(cleaned.duration, 0);
    EXPECT_EQ(cleaned.rate, 2);
    EXPECT_EQ(cleaned.size, item.size);
    EXPECT_EQ(cleaned.fileID, item.fileID);
    EXPECT_TRUE(cleaned.subtitles.isEmpty());
    // The lower end of the range is 0.25. A rate that is not a number has no nearest limit, so it
    // falls back to 1.
    EXPECT_EQ(updated([](VaultItem& i) { i.rate = 0.1; }).rate, 0.25);
    EXPECT_EQ(updated([](VaultItem& i) { i.rate = std::nan(""); }).rate, 1);

    // Ending an into-private move records it; an into-public entry cleared records nothing.
    updated([](VaultItem& i) { i.transition = VaultTransition(VaultTransition::Direction::intoPrivate, VaultTransition::Phase::destinationVerified); });
    updated([](VaultItem& i) { i.transition.reset(); });
    const auto completed = await(store->libraryState()).completedTransitions;
    // The map is optional and must exist before it is read. An ASSERT ends the test here instead
    // of letting it read an empty optional.
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->value(item.id), PortableTransition("intoPrivate", "completed"));

    EXPECT_EQ(vaultCode([&] { await(store->update(VaultItem("unknown"))); }), VaultError::invalidFormat);
}

// An item can leave the vault by a finished move or by deletion. A move is recorded as a completed
// transition and a deletion as a tombstone, and the two must not be confused.
TEST_F(VaultStoreTest, RemovalsAndMovesOut)
{
    auto store = open(*vaultA);
    const VaultItem a = importBytes(*store, pattern(10));
    const VaultItem b = importBytes(*store, pattern(20));
    const VaultItem c = importBytes(*store, pattern(30));
    const VaultItem d = importBytes(*store, pattern(40));
    VaultLibraryState state = await(store->libraryState());
    const LibraryGroup group(QUuid::createUuid(), "Holidays", LibraryGroup::Icon::star);
    state.groups.append(group);
    // Only b gets a group, so the two moves below differ in just this respect.
    state.assignments.insert(b.id, group.id);
    await(store->updateLibraryState(state));

    // A move out ends the same way for a grouped and an ungrouped item; only dropping a group
    // assignment is a change of the organisation.
    struct MoveOut {
        const char* what;
        QUuid id;
        // How far the library's metadata counter is expected to rise: 1 if the move drops an
        // assignment, 0 if there was none.
        qint64 metadataRaise;
    };
    for (const MoveOut& m : {MoveOut{"grouped", b.id, 1}, MoveOut{"ungrouped", d.id, 0}}) {
        SCOPED_TRACE(m.what);
        // Read again in each round, because the first move has already advanced the library's
        // counters.
        const MediaRevisions before = *await(store->libraryState()).revisions;
        VaultItem moving = *await(store->item(m.id));
        moving.transition = VaultTransition(VaultTransition::Direction::intoPublic, VaultTransition::Phase::destinationVerified);
        await(store->update(moving));
        // Removal is refused while the phase is destinationVerified. Until publicCommitted is
        // stored, the vault's copy has to stay, or an interrupted move could lose the video.
        EXPECT_EQ(vaultCode([&] { await(store->removeAfterPublicMove(m.id)); }), VaultError::invalidFormat);
        EXPECT_TRUE(await(store->item(m.id)).has_value());
        moving.transition->phase = VaultTransition::Phase::publicCommitted;
        await(store->update(moving));
        await(store->removeAfterPublicMove(m.id));
        const VaultLibraryState after = await(store->libraryState());
        EXPECT_FALSE(await(store->item(m.id)).has_value());
        EXPECT_FALSE(after.assignments.contains(m.id));
        // The item lives on outside the vault, so a tombstone, which marks a deletion, would be
        // wrong here.
        EXPECT_FALSE(after.tombstones.contains(m.id));
        EXPECT_EQ(after.completedTransitions->value(m.id), PortableTransition("intoPublic", "completed"));
        EXPECT_EQ(after.revisions, MediaRevisions(before.content, before.metadata + m.metadataRaise, before.resume));
        EXPECT_FALSE(entries(path("vault/objects")).contains(PersistedJson::uuidString(m.id)));
    }

    // Removal leaves tombstones with content + 1.
    VaultItem counted = *await(store->item(c.id));
    // The unknown id in the list is passed over and does not stop the removal of c. With its
    // revisions at (1, 0, 0), the tombstone for c becomes (2, 0, 0).
    await(store->remove({c.id, QUuid::createUuid()}));
    EXPECT_EQ(await(store->libraryState()).tombstones.value(c.id),
              MediaRevisions(counted.revisions->content + 1, counted.revisions->metadata, counted.revisions->resume));
    // b and d were moved out and c was removed, so a is the one object left. An empty list, tried
    // next, changes nothing.
    EXPECT_EQ(entries(path("vault/objects")), QStringList{PersistedJson::uuidString(a.id)});
    await(store->remove({}));
    EXPECT_EQ(await(store->items()).size(), 1);

    // An item that comes back loses its tombstone.
    const VaultItem back = await(store->importFile(plainFile("again", "x"), "n", std::nullopt, c.id, std::nullopt,
                                                   std::nullopt, VaultCancellation()));
    // A living item must not have a tombstone: validate() refuses such a state, so the import has
    // to drop the old entry when it reuses the id.
    EXPECT_FALSE(await(store->libraryState()).tombstones.contains(back.id));
}

// A caller proposes a whole library state and the store decides what has changed. It works out the
// counters itself, so a caller cannot set them or turn them back. The steps build on each other,
// and the expected numbers depend on their order.
TEST_F(VaultStoreTest, LibraryStateAcceptance)
{
    auto store = open(*vaultA);
    const VaultItem item = importBytes(*store, pattern(10));
    const LibraryGroup g1(QUuid::createUuid(), "One", LibraryGroup::Icon::folder);
    const LibraryGroup g2(QUuid::createUuid(), "Two", LibraryGroup::Icon::heart);

    VaultLibraryState proposal = await(store->libraryState());
    proposal.groups = {g1, g2};
    proposal.groups[0].revisions = MediaRevisions(50, 50, 50); // ignored
    await(store->updateLibraryState(proposal));
    VaultLibraryState state = await(store->libraryState());
    // A new group starts at metadata 1 whatever the proposal says. Adding two groups in one call
    // advances the library once, not twice.
    EXPECT_EQ(state.groups[0].revisions, MediaRevisions(0, 1, 0));
    EXPECT_EQ(state.revisions, MediaRevisions(0, 1, 0));
    // Keeps the counters at (0, 1, 0) for the test with old revisions below.
    const VaultLibraryState stale = state;

    // Rename one group: it and the library advance.
    state.groups[0].name = "Uno";
    await(store->updateLibraryState(state));
    state = await(store->libraryState());
    // The renamed group and the library go from 1 to 2, while the group that did not change stays
    // at 1.
    EXPECT_EQ(state.groups[0].revisions, MediaRevisions(0, 2, 0));
    EXPECT_EQ(state.groups[1].revisions, MediaRevisions(0, 1, 0));
    EXPECT_EQ(state.revisions, MediaRevisions(0, 2, 0));

    // Re-saving unchanged advances nothing; a stale copy never rolls counters back.
    await(store->updateLibraryState(state));
    EXPECT_EQ(await(store->libraryState()).revisions, MediaRevisions(0, 2, 0));
    VaultLibraryState staleSame = state;
    // The content is current and only the counters are old. The store has to keep its own (0, 2,
    // 0), as taking over the proposal's would make later changes look older than they are.
    staleSame.revisions = stale.revisions;
    await(store->updateLibraryState(staleSame));
    EXPECT_EQ(await(store->libraryState()).revisions, MediaRevisions(0, 2, 0));

    // Reorder: only the library advances.
    state = await(store->libraryState());
    std::swap(state.groups[0], state.groups[1]);
    await(store->updateLibraryState(state));
    state = await(store->libraryState());
    EXPECT_EQ(state.revisions, MediaRevisions(0, 3, 0));
    // After the swap, index 1 holds the renamed group. Its counter is still 2, because the order
    // belongs to the library and not to a group.
    EXPECT_EQ(state.groups[1].revisions, MediaRevisions(0, 2, 0));

    // Moving an item into a group advances the item's metadata counter.
    state.assignments.insert(item.id, g1.id);
    await(store->updateLibraryState(state));
    // The item was imported at (1, 0, 0), and its group counts as part of its metadata.
    EXPECT_EQ((*await(store->item(item.id))).revisions, MediaRevisions(1, 1, 0));

    // Deleting a group that still holds items fails; with the assignment gone it leaves a tombstone.
    state = await(store->libraryState());
    // The item is still assigned to g1, so this proposal would leave an assignment that points to
    // no group.
    state.groups.removeIf([&](const LibraryGroup& g) { return g.id == g1.id; });
    EXPECT_EQ(vaultCode([&] { await(store->updateLibraryState(state)); }), VaultError::invalidFormat);
    state.assignments.clear();
    state.completedTransitions = QMap<QUuid, PortableTransition>{{QUuid::createUuid(), PortableTransition("intoPublic", "completed")}};
    await(store->updateLibraryState(state));
    state = await(store->libraryState());
    // The tombstone is one step past the group's last metadata counter, 2 + 1 = 3, so the deletion
    // counts as newer than the rename.
    EXPECT_EQ(state.groupTombstones->value(g1.id), MediaRevisions(0, 3, 0));
    EXPECT_FALSE(state.completedTransitions); // only the store records finished moves

    // Validation table.
    struct Case {
        const char* what;
        std::function<void(VaultLibraryState&)> change;
    };
    // g2 is the only group left by now, so groups[0] means g2. Each case breaks one rule. The name
    // in the second length case is a blank and 80 letters, which shows that the blank counts
    // towards the limit.
    const Case invalid[] = {
        {"version 2", [](VaultLibraryState& s) { s.version = 2; }},
        {"blank group name", [](VaultLibraryState& s) { s.groups[0].name = " \n "; }},
        {"81 characters", [](VaultLibraryState& s) { s.groups[0].name = " " + QString(80, 'g'); }},
        {"duplicate group id", [](VaultLibraryState& s) { s.groups.append(s.groups[0]); }},
        {"assignment of an unknown item", [&](VaultLibraryState& s) { s.assignments.insert(QUuid::createUuid(), g2.id); }},
        {"assignment to an unknown group", [&](VaultLibraryState& s) { s.assignments.insert(item.id, QUuid::createUuid()); }},
        {"tombstone of a living item", [&](VaultLibraryState& s) { s.tombstones.insert(item.id, MediaRevisions()); }},
        {"group tombstone of a living group", [&](VaultLibraryState& s) { s.groupTombstones = QMap<QUuid, MediaRevisions>{{g2.id, MediaRevisions()}}; }},
        {"unfinished completed move", [&](VaultLibraryState& s) { s.completedTransitions = QMap<QUuid, PortableTransition>{{item.id, PortableTransition("intoPublic", "publicCommitted")}}; }},
    };
    for (const Case& c : invalid) {
        // Fetched again for each case, so that one broken rule does not carry over to the next.
        VaultLibraryState s = await(store->libraryState());
        c.change(s);
        // Calls validate() directly with the ids of the living items, so nothing is saved and the
        // store keeps its valid state.
        EXPECT_EQ(vaultCode([&] { s.validate({item.id}); }), VaultError::invalidFormat) << c.what;
    }
    VaultLibraryState eighty = await(store->libraryState());
    // The longest name that is allowed. It also shows that the state used for the cases is valid
    // apart from what each one breaks.
    eighty.groups[0].name = QString(80, 'g');
    EXPECT_NO_THROW(eighty.validate({item.id}));
}

// A bundle is a new folder with the video, its subtitles and a hidden file that lists them; a
// plain export is a single file. Neither may replace anything that exists.
TEST_F(VaultStoreTest, ExportsAndBundleNames)
{
    auto store = open(*vaultA);
    const QByteArray video = pattern(1048576 + 5);
    const VaultItem item = importBytes(*store, video, "Holiday.mov");
    const VaultAttachment a = await(store->addSubtitle(plainFile("a.srt", "A"), item.id, std::nullopt, std::nullopt, VaultCancellation()));
    const VaultAttachment b = await(store->addSubtitle(plainFile("b.ass", "B"), item.id, std::nullopt, std::nullopt, VaultCancellation()));

    // The parent folder does not exist yet and is made as well. The call returns the name that the
    // video got.
    EXPECT_EQ(await(store->exportBundle(item.id, path("bundle/inner"), VaultCancellation())), "Holiday.mov");
    EXPECT_EQ(readBytes(path("bundle/inner/Holiday.mov")), video);
    // Subtitle files are named by id and keep just the extension, so two subtitles of the same
    // name cannot collide in the folder.
    const QString aName = PersistedJson::uuidString(a.id) + ".srt";
    const QString bName = PersistedJson::uuidString(b.id) + ".ass";
    EXPECT_EQ(readBytes(path("bundle/inner/") + aName), "A");
    // The list is a JSON array in the order in which the subtitles were added.
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(path("bundle/inner/.serkal-subtitles"))).array(),
              (QJsonArray{aName, bName}));
    EXPECT_EQ(vaultCode([&] { await(store->exportBundle(item.id, path("bundle/inner"), VaultCancellation())); }),
              VaultError::invalidFormat);
    // A cancelled bundle leaves no folder.
    VaultCancellation cancel;
    cancel.cancelAtPollForTesting(3);
    EXPECT_EQ(vaultCode([&] { await(store->exportBundle(item.id, path("bundle2"), cancel)); }), VaultError::cancelled);
    EXPECT_FALSE(QFile::exists(path("bundle2")));

    // Plain exports never touch an existing file or a link.
    writeBytes(path("taken"), "keep");
    // An existing target is an io error here, while an existing bundle folder above is
    // invalidFormat. Callers that tell the two apart depend on this.
    EXPECT_EQ(vaultCode([&] { await(store->exportPlain(item.id, path("taken"), VaultCancellation())); }), VaultError::io);
    EXPECT_EQ(readBytes(path("taken")), "keep");
    // The link points to nothing, so a plain test for existence would call the target free.
    // Opening it without care would then create the file at the other end, which the check on that
    // path rules out.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("link")));
    EXPECT_EQ(vaultCode([&] { await(store->exportPlain(item.id, path("link"), VaultCancellation())); }), VaultError::io);
    EXPECT_FALSE(QFile::exists(path("nowhere")));
    VaultCancellation half;
    // By the second poll the export has begun, so the unfinished plain file must be removed again.
    half.cancelAtPollForTesting(2);
    EXPECT_EQ(vaultCode([&] { await(store->exportPlain(item.id, path("half"), half)); }), VaultError::cancelled);
    EXPECT_FALSE(QFile::exists(path("half")));
    // With no content to write, the file must still be created, and with the same owner-only mode.
    await(store->exportPlain(importBytes(*store, {}).id, path("empty"), VaultCancellation()));
    EXPECT_EQ(modeOf(path("empty")), 0600u);

    // Names.
    EXPECT_EQ(VaultStore::bundleVideoName(".."), "video");
    EXPECT_EQ(VaultStore::bundleVideoName(""), "video");
    // This is the name of the subtitle list, which a video of the same name would collide with.
    // Like an empty name, it is replaced by "video".
    EXPECT_EQ(VaultStore::bundleVideoName(".serkal-subtitles"), "video");
    EXPECT_EQ(VaultStore::bundleVideoName("dir/clip.mp4"), "clip.mp4");
    const QString longName = QString(300, QChar(0x00E9)) + ".mkv"; // 600 bytes before the extension
    const QString cut = VaultStore::bundleVideoName(longName);
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_TRUE(cut.endsWith(".mkv"));
    // The limit is 255 bytes, not characters. The extension takes 4, which leaves 251, and each
    // letter takes 2: 125 letters make 250 bytes and a total of 254, while one more would make
    // 256.
    EXPECT_EQ(cut, QString(125, QChar(0x00E9)) + ".mkv");
    auto subName = [](const QString& name) {
        return VaultStore::bundleSubtitleName(VaultAttachment(QUuid("{11111111-2222-3333-4444-555555555555}"), name));
    };
    // Characters other than plain letters and digits are dropped from the extension, so the hyphen
    // goes. If nothing is left, as with the umlaut, the dot goes too. A long extension is cut to
    // 12 characters.
    EXPECT_EQ(subName("x.sub-titles"), "11111111-2222-3333-4444-555555555555.subtitles");
    EXPECT_EQ(subName(QString::fromUtf8("x.ü")), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(subName("x"), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(subName("x.abcdefghijklmnop"), "11111111-2222-3333-4444-555555555555.abcdefghijkl");

    // A long name exports.
    VaultItem renamed = *await(store->item(item.id));
    // The vault itself keeps this name of 304 characters, so the shortening applies to the
    // exported file and not to the item.
    renamed.name = longName;
    await(store->update(renamed));
    EXPECT_EQ(await(store->exportBundle(item.id, path("bundle3"), VaultCancellation())), cut);
}

// The snapshot has to agree with the items and the library state at the moment it is taken, so the
// test changes both first and then compares field by field.
TEST_F(VaultStoreTest, SnapshotDescribesTheLibrary)
{
    auto store = open(*vaultA);
    VaultItem item = importBytes(*store, pattern(10));
    const VaultItem grouped = importBytes(*store, pattern(20));
    const VaultItem removed = importBytes(*store, pattern(30));
    // The move is committed but not finished: the item is still in the vault, so it must appear in
    // the media and in the transitions alike.
    item.transition = VaultTransition(VaultTransition::Direction::intoPublic, VaultTransition::Phase::publicCommitted);
    await(store->update(item));
    VaultLibraryState state = await(store->libraryState());
    const LibraryGroup group(QUuid::createUuid(), "Trips", LibraryGroup::Icon::airplane);
    state.groups.append(group);
    state.assignments.insert(grouped.id, group.id);
    await(store->updateLibraryState(state));
    await(store->remove({removed.id}));
    // Read again after the removal, because that added a tombstone and the earlier copy does not
    // have it.
    state = await(store->libraryState());
    ASSERT_EQ(state.tombstones.size(), 1);

    const PortableLibrarySnapshot snapshot = await(store->snapshot());
    EXPECT_EQ(snapshot.scope, PortableLibrarySnapshot::Scope::privateSpace);
    // The removed item is missing from the media and shows up only as a tombstone.
    ASSERT_EQ(snapshot.media.size(), 2);
    EXPECT_EQ(snapshot.media[0].id, item.id);
    EXPECT_EQ(snapshot.media[0].size, 10);
    EXPECT_EQ(snapshot.transitions.value(item.id), PortableTransition("intoPublic", "publicCommitted"));
    // The organisation travels with it: who is in which group, and what was deleted.
    EXPECT_EQ(snapshot.groups, (QList<PortableLibrarySnapshot::Group>{PortableLibrarySnapshot::Group(state.groups[0])}));
    EXPECT_EQ(snapshot.assignments, (QMap<QUuid, QUuid>{{grouped.id, group.id}}));
    EXPECT_EQ(snapshot.tombstones, state.tombstones);
    EXPECT_TRUE(snapshot.tombstones.contains(removed.id));
    EXPECT_EQ(snapshot.organizationRevisions, state.revisions);
}

// Takes an item over from a vault with another key. The files are opened with that key and sealed
// again with this vault's own, and the item keeps its ids.
TEST_F(VaultStoreTest, TakeOverOfAnEncryptedItem)
{
    auto source = open(*vaultB, "other");
    const QByteArray video = pattern(1048576 + 9, 11);
    const VaultItem original = importBytes(*source, video);
    const VaultAttachment s1 = await(source->addSubtitle(plainFile("s1.srt", "one"), original.id, std::nullopt, std::nullopt, VaultCancellation()));
    const VaultAttachment s2 = await(source->addSubtitle(plainFile("s2.srt", "two"), original.id, std::nullopt, std::nullopt, VaultCancellation()));
    // Fetched after the subtitles were added, since the copy returned by the import does not list
    // them.
    VaultItem given = *await(source->item(original.id));
    given.size = 5; // wrong on purpose: the stored size comes from the file
    // A key carried by the item must not come along: what is stored here depends on this vault's
    // key alone.
    given.inheritedKey = QByteArray(32, 'z');
    const QString objects = path("other/objects/");
    // The files are found through this map and not through the item, so it needs an entry for each
    // subtitle.
    const QMap<QUuid, QString> subtitles{{s1.id, objects + PersistedJson::uuidString(s1.id)},
                                         {s2.id, objects + PersistedJson::uuidString(s2.id)}};
    const QString videoFile = objects + PersistedJson::uuidString(original.id);

    auto store = open(*vaultA);
    // A wrong key for the second subtitle leaves nothing behind.
    QMap<QUuid, QString> broken = subtitles;
    broken[s2.id] = videoFile; // another file: its identifier does not match
    // The fault is in the second subtitle, the last of three files. The two staged before it have
    // to be removed as well, so the files are taken over together or not at all.
    EXPECT_EQ(vaultCode([&] { await(store->importEncryptedItem(given, videoFile, vaultB->masterKey(), broken, VaultCancellation())); }),
              VaultError::authentication);
    EXPECT_TRUE(entries(path("vault/objects")).isEmpty());
    EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
    // Cancelled after staging, before the moves.
    VaultCancellation cancel;
    // Polls: 1 before work; per file one before it, the writer's start, each chunk, before the
    // sync, each read-back step (video 2 chunks: 7, each subtitle: 5); 19 comes before the moves.
    cancel.cancelAtPollForTesting(19);
    // One poll before work, then 7 for the video and 5 for each subtitle, make 18. The next one,
    // 19, is the last chance to stop while the files are still in staging.
    EXPECT_EQ(vaultCode([&] { await(store->importEncryptedItem(given, videoFile, vaultB->masterKey(), subtitles, cancel)); }),
              VaultError::cancelled);
    EXPECT_TRUE(entries(path("vault/objects")).isEmpty());
    EXPECT_TRUE(entries(path("vault/staging")).isEmpty());
    // A missing map entry and a used id are refused first.
    EXPECT_EQ(vaultCode([&] { await(store->importEncryptedItem(given, videoFile, vaultB->masterKey(), {{s1.id, subtitles[s1.id]}}, VaultCancellation())); }),
              VaultError::invalidFormat);

    const VaultItem taken = await(store->importEncryptedItem(given, videoFile, vaultB->masterKey(), subtitles, VaultCancellation()));
    EXPECT_EQ(taken.id, original.id);
    // The content is encrypted anew, so its file gets a new identifier although the item's id
    // stays the same.
    EXPECT_NE(taken.fileID, original.fileID);
    EXPECT_FALSE(taken.inheritedKey);
    // Measured while copying: 1048585 bytes, not the 5 that the given item claims.
    EXPECT_EQ(taken.size, video.size());
    EXPECT_EQ(taken.contentFingerprint->digest, sha256(video));
    EXPECT_EQ(exported(*store, taken.id), video);
    EXPECT_EQ(exported(*store, s2.id), "two");
    // The same call again is refused because the ids are now in use, so repeating a take-over
    // cannot create a second copy.
    EXPECT_EQ(vaultCode([&] { await(store->importEncryptedItem(given, videoFile, vaultB->masterKey(), subtitles, VaultCancellation())); }),
              VaultError::invalidFormat);
}
