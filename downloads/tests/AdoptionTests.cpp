// Torrent file adoption and local import through the coordinator, with a catalog that can be
// made to fail, so each step can be interrupted and the next call seen to finish the work.

#include "data/DownloadCatalog.h"
#include "data/LibraryFailure.h"
#include "data/MediaLibraryItem.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/PayloadFile.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "platform/PersistedJson.h"
#include "platform/testsupport/TaskSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Runs a DownloadCoordinator over a temporary directory tree, a list-backed catalog and a fake
// engine, and checks which file moves, journal saves and catalog saves each adoption or import
// leaves behind. Failures enter at two points: the catalog's save flag and the journal writer that
// start() installs. The fixture owns the catalog, the engine and the directories, so they outlive
// a coordinator; a test restarts by awaiting shutdown() and then calling start(), and the new
// coordinator has to work from the journal on disk and the items already stored.
class MemoryCatalog : public DownloadCatalog {
public:
    QList<MediaLibraryItem> stored;
    bool failSaves = false;

    QList<MediaLibraryItem> items() override { return stored; }
    void save(const MediaLibraryItem& item) override
    {
        // The throw comes before the list is touched, so a failed save leaves the stored items
        // exactly as they were.
        if (failSaves) {
            throw std::runtime_error("the catalog is unavailable");
        }
        // Dropping an entry with the same id first makes a save insert or replace: the list holds
        // one item per id, and an item saved again moves to the end.
        stored.removeIf([&](const MediaLibraryItem& i) { return i.id == item.id; });
        stored.append(item);
    }
    void saveAll(const QList<MediaLibraryItem>& items) override
    {
        // Counts calls, not items, and counts them before the base class runs, so a batch that
        // throws part way is included.
        ++batches;
        DownloadCatalog::saveAll(items);
    }
    void remove(const QUuid& id) override { stored.removeIf([&](const MediaLibraryItem& i) { return i.id == id; }); }
    int batches = 0;
};

// Forty lower-case hex digits are the form a key needs; Refusals shows that upper case and a
// length of 39 are both turned down.
const QString hash = QString(40, u'a');
// The length matches the default size of adopt(), so a test gets a mismatch simply by announcing
// 999. The content is no real video, and adoption accepts it all the same.
const QByteArray payloadBytes(1000, 'p');

class AdoptionTest : public ::testing::Test {
protected:
    // Has to stay the first member: the path members below call dir.path() in their initialisers,
    // and members are initialised in declaration order.
    QTemporaryDir dir;
    QString documents = dir.path() + "/documents";
    QString downloads = dir.path() + "/support/Downloads";
    QString jobFolder = dir.path() + "/support/Torrents/job";
    MemoryCatalog catalog;
    FakeDownloadEngine engine;
    // Declared after the catalog and the engine, so it is destroyed before the two objects it was
    // constructed with.
    std::unique_ptr<DownloadCoordinator> coordinator;
    std::atomic<int> writes = 0; // counted on the journal's writer thread
    // An empty function lets every write through. Otherwise it is asked before each write, on the
    // writer thread, so change it only while no journal write is under way.
    std::function<std::error_code()> writeFailure;

    void SetUp() override { start(); }
    void TearDown() override
    {
        // Has to finish before the members go: the writer uses writes and writeFailure, which are
        // declared after the coordinator and therefore destroyed before it. Tests that have
        // already shut down run a second shutdown here, which must be harmless.
        runTask(coordinator->shutdown());
    }

    void start()
    {
        // The new coordinator is built before the assignment destroys the old one, so a restarting
        // test shuts the old one down first; otherwise two would be at work on one journal.
        coordinator = std::make_unique<DownloadCoordinator>(downloads, documents, catalog, engine);
        // Installed once the constructor has returned, so whatever the constructor saves is
        // neither counted nor made to fail.
        coordinator->setJournalWriterForTesting([this](const QString& path, const QByteArray& bytes) {
            // Counts attempts: the number goes up even when the write is then refused. An
            // unchanged count therefore proves that no save was even tried.
            ++writes;
            if (writeFailure) {
                // An error code converts to true only when it is non-zero, so a writeFailure that
                // returns an empty code falls through to the real write.
                if (const std::error_code error = writeFailure()) {
                    return error;
                }
            }
            writeFile(path, bytes);
            return std::error_code();
        });
    }

    QString payload(int index = 0)
    {
        const QString path = jobFolder + "/payload/" + QString::number(index) + ".mp4";
        writeFile(path, payloadBytes);
        return path;
    }

    // The defaults describe the file payload(0) creates, so a test can spoil one property at a
    // time. The key is "bt:", the hash and the index, for example "bt:aaaa…:4" for index 4.
    QUuid adopt(const QString& file, const QUuid& id, int index = 0, qint64 size = 1000)
    {
        return coordinator->adoptTorrentFile(file, jobFolder, id, "bt:" + hash + ":" + QString::number(index),
                                             QStringLiteral("Movie"), size, 12.5, QDateTime::currentDateTimeUtc(),
                                             std::nullopt);
    }

    QStringList mediaFiles() { return QDir(documents + "/Media").entryList(QDir::Files); }
};

} // namespace

TEST_F(AdoptionTest, EachInterruptedStepIsFinishedByTheNextCall)
{
    // The same id is used for each attempt. The saved origin ties the key to it, and a retry under
    // a fresh id would be refused as torrent_duplicate.
    const QUuid id = QUuid::createUuid();
    const QString key = "bt:" + hash + ":0";
    const QString file = payload();
    const QString target = "Media/" + PersistedJson::uuidString(id) + ".mp4";

    // The origin cannot be saved: nothing has moved.
    writeFailure = [] { return std::make_error_code(std::errc::io_error); };
    EXPECT_NE(codeOf([&] { adopt(file, id); }), "success");
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(coordinator->originID(key));
    writeFailure = nullptr;

    // The catalog fails after the move: the origin stays and the file is in place.
    catalog.failSaves = true;
    EXPECT_NE(codeOf([&] { adopt(file, id); }), "success");
    EXPECT_EQ(coordinator->originID(key), id);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(mediaFiles(), QStringList{PersistedJson::uuidString(id) + ".mp4"});
    // The two queries part ways at this half-way point. The source does not count as adopted while
    // its item is missing, but the file does, because the origin and a 1000-byte .mp4 are in
    // place. The extension is compared with its case and the size exactly, so "MP4" and 999 both
    // miss.
    EXPECT_FALSE(coordinator->containsAdoptedSource(key));
    EXPECT_TRUE(coordinator->hasAdoptedFile(key, "mp4", 1000));
    EXPECT_FALSE(coordinator->hasAdoptedFile(key, "MP4", 1000));
    EXPECT_FALSE(coordinator->hasAdoptedFile(key, "mp4", 999));
    catalog.failSaves = false;

    // After a restart the same call checks the file in place and saves the item.
    runTask(coordinator->shutdown());
    start();
    // The payload path is already empty here, so this call can succeed only from the file in the
    // media folder and the origin read back from the journal.
    EXPECT_EQ(adopt(file, id), id);
    ASSERT_EQ(catalog.stored.size(), 1);
    EXPECT_EQ(catalog.stored[0].source, MediaLibraryItem::Source::file(target));
    EXPECT_EQ(catalog.stored[0].duration, 12.5);
    EXPECT_EQ(coordinator->items().size(), 1);

    // A complete adoption answers at once and touches neither files nor journal.
    const int before = writes;
    EXPECT_EQ(adopt(file, id), id);
    EXPECT_EQ(writes, before);
    EXPECT_EQ(catalog.stored.size(), 1);
    EXPECT_EQ(coordinator->journal().origins.size(), 1);
    EXPECT_TRUE(coordinator->containsAdoptedSource(key));
}

// A batch goes file by file up to the first refusal: the files before it are adopted with one
// journal save for their origins and one catalog save for their items; the refused file and
// those after it are left as they were.
TEST_F(AdoptionTest, ABatchAdoptsTheFilesBeforeTheFirstRefusal)
{
    const auto key = [](int index) { return "bt:" + hash + ":" + QString::number(index); };
    QList<DownloadCoordinator::TorrentAdoption> batch;
    for (int index = 0; index < 5; ++index) {
        // Entry 3 announces 999 bytes for a 1000-byte file and is the one to be refused. Entry 4
        // is sound, so finding it untouched shows that the batch stops there instead of skipping
        // the bad entry.
        batch.append({payload(index), jobFolder, QUuid::createUuid(), key(index), "Movie " + QString::number(index),
                      index == 3 ? 999 : 1000, 12.5, QDateTime::currentDateTimeUtc(), std::nullopt});
    }
    adopt(batch[0].file, batch[0].id, 0); // already in the library
    // Both counts are taken after the single adoption above, so its own saves do not blur the
    // one-save-per-batch checks.
    const int writesBefore = writes;
    const int batchesBefore = catalog.batches;

    const DownloadCoordinator::AdoptionOutcome outcome = *runTask(coordinator->adoptTorrentFiles(batch));
    // Entries 0, 1 and 2 count: one that was in the library beforehand is reported as adopted too.
    EXPECT_EQ(outcome.adopted, 3);
    // The batch hands its refusal back beside the count instead of throwing. Rethrowing it lets
    // codeOf read the code, and std::rethrow_exception requires a non-null pointer.
    EXPECT_EQ(codeOf([&] { std::rethrow_exception(outcome.failure); }), "invalid_media");
    EXPECT_EQ(writes, writesBefore + 1);
    EXPECT_EQ(catalog.batches, batchesBefore + 1);
    QSet<QUuid> ids;
    for (const MediaLibraryItem& item : coordinator->items()) {
        ids.insert(item.id);
    }
    EXPECT_EQ(ids, QSet<QUuid>({batch[0].id, batch[1].id, batch[2].id}));
    EXPECT_EQ(mediaFiles().size(), 3);
    for (int index = 0; index < 5; ++index) {
        // File and origin are opposites: 0 to 2 have an origin and no payload left, 3 and 4 still
        // have the payload and no origin.
        EXPECT_EQ(QFileInfo::exists(batch[index].file), index >= 3) << index;
        EXPECT_EQ(coordinator->originID(key(index)).has_value(), index < 3) << index;
    }
}

TEST_F(AdoptionTest, Refusals)
{
    const QString file = payload();
    // Each call takes a fresh id and the same payload, so the key is all that differs between the
    // three malformed cases: upper-case hash, short hash and negative index.
    const auto adoptKey = [&](const QString& key) {
        return codeOf([&] { coordinator->adoptTorrentFile(file, jobFolder, QUuid::createUuid(), key, "n", 1000, {}, {}, {}); });
    };
    EXPECT_EQ(adoptKey("bt:" + QString(40, u'A') + ":0"), "invalid_media");
    EXPECT_EQ(adoptKey("bt:" + QString(39, u'a') + ":0"), "invalid_media");
    EXPECT_EQ(adoptKey("bt:" + hash + ":-1"), "invalid_media");
    // The counter includes failed attempts, so zero means a malformed key is turned down before
    // the journal is involved.
    EXPECT_EQ(writes, 0);

    writeFile(jobFolder + "/payload/1.MP4", payloadBytes);
    EXPECT_EQ(codeOf([&] { adopt(jobFolder + "/payload/1.MP4", QUuid::createUuid(), 1); }), "invalid_media");
    writeFile(dir.path() + "/elsewhere/2.mp4", payloadBytes);
    EXPECT_EQ(codeOf([&] { adopt(dir.path() + "/elsewhere/2.mp4", QUuid::createUuid(), 2); }), "invalid_media");
    const QUuid owner = QUuid::createUuid();
    // This refusal must leave no trace of the owner id, because the same id and file are used
    // again below and have to get as far as the catalog.
    EXPECT_EQ(codeOf([&] { adopt(file, owner, 0, 999); }), "invalid_media");
    EXPECT_TRUE(QFileInfo::exists(file));
    QDir().mkpath(jobFolder + "/real");
    writeFile(jobFolder + "/real/3.mp4", payloadBytes);
    // The path through the link still begins with the job folder and ends in a regular file of the
    // right size; the linked directory on the way is what gets it refused.
    QFile::link(jobFolder + "/real", jobFolder + "/linked");
    EXPECT_EQ(codeOf([&] { adopt(jobFolder + "/linked/3.mp4", QUuid::createUuid(), 3); }), "invalid_media");

    // The key adopted under another item, or the id owned by another source.
    catalog.failSaves = true; // the key is recorded, the item is not saved
    EXPECT_NE(codeOf([&] { adopt(file, owner, 0); }), "success");
    catalog.failSaves = false;
    EXPECT_EQ(coordinator->originID("bt:" + hash + ":0"), owner);
    // The origin alone reserves both the key and the id. Neither call is let through although the
    // catalog holds no item yet.
    EXPECT_EQ(codeOf([&] { adopt(file, QUuid::createUuid(), 0); }), "torrent_duplicate");
    EXPECT_EQ(codeOf([&] { adopt(payload(4), owner, 4); }), "torrent_duplicate");
    EXPECT_TRUE(catalog.stored.isEmpty());

    // Payload and media folder on different volumes: refused before any origin is saved, so
    // nothing holds the job that brought the file.
    coordinator->setVolumeFunctionForTesting([&](const QString& path) -> std::optional<quint64> {
        return path.startsWith(documents) ? 2 : 1;
    });
    const QUuid far = QUuid::createUuid();
    const QString farFile = payload(5);
    const int writesBefore = writes;
    EXPECT_EQ(codeOf([&] { adopt(farFile, far, 5); }), "torrent_storage_error");
    EXPECT_FALSE(coordinator->originID("bt:" + hash + ":5"));
    EXPECT_EQ(writes, writesBefore);
    EXPECT_TRUE(QFileInfo::exists(farFile));
}

TEST_F(AdoptionTest, ADestinationOfAnotherSizeIsRefused)
{
    const QUuid id = QUuid::createUuid();
    const QString file = payload();
    // Occupies the very name the adoption would use, with 5 bytes instead of 1000. A file of the
    // right size in this place is taken as the finished move, as the interrupted adoption above
    // shows.
    writeFile(documents + "/Media/" + PersistedJson::uuidString(id) + ".mp4", "short");
    EXPECT_EQ(codeOf([&] { adopt(file, id); }), "invalid_media");
    EXPECT_TRUE(QFileInfo::exists(file)); // nothing was moved over it
    EXPECT_TRUE(catalog.stored.isEmpty());
}

TEST_F(AdoptionTest, PayloadLookUp)
{
    writeFile(jobFolder + "/payload/0.mp4", payloadBytes);
    EXPECT_EQ(resolvePayloadFile("payload/0.mp4", jobFolder, 1000), jobFolder + "/payload/0.mp4");
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/0.mp4", jobFolder, 1001); }), "invalid_media");
    // This spelling and the next would both reach the existing file through the file system. They
    // are refused for their form, so a payload path has to be written in its plain form.
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload//0.mp4", jobFolder); }), "invalid_media");
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/../payload/0.mp4", jobFolder); }), "invalid_media");
    // A missing file surfaces as a system error, not as a LibraryFailure with a code, so callers
    // have to handle both kinds.
    EXPECT_THROW(resolvePayloadFile("payload/9.mp4", jobFolder), std::system_error);
    QFile::link(jobFolder + "/payload", jobFolder + "/alias");
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("alias/0.mp4", jobFolder); }), "invalid_media");
}

TEST_F(AdoptionTest, LocalImport)
{
    // The name covers two rules at once: only the last suffix is cut from the title, leaving
    // "Holiday.Trip", and the extension is stored in lower case as ".mkv".
    const QString chosen = dir.path() + "/chosen/Holiday.Trip.MKV";
    writeFile(chosen, "matroska, as far as this test cares");
    QString validated;
    // Records which path it was given. The closure has to stay a named variable, because the
    // coroutine reaches its captures through the closure object.
    const auto validate = [&](QString staged, QString) -> QCoro::Task<std::optional<double>> {
        validated = staged;
        co_return 30.0;
    };
    const auto imported = runTask(coordinator->importLocalFile(QUrl::fromLocalFile(chosen), validate));
    ASSERT_TRUE(imported);
    const QString relative = "Media/" + PersistedJson::uuidString(*imported) + ".mkv";
    EXPECT_TRUE(validated.startsWith(downloads + "/LocalImports/Media/"));
    // The staged copy has been moved to the media folder, so the path that validation saw is empty
    // afterwards.
    EXPECT_FALSE(QFileInfo::exists(validated));
    EXPECT_TRUE(QFileInfo(documents + "/" + relative).isFile());
    EXPECT_TRUE(QFileInfo::exists(chosen)); // copied, not moved
    ASSERT_EQ(catalog.stored.size(), 1);
    EXPECT_EQ(catalog.stored[0].name, "Holiday.Trip");
    EXPECT_EQ(catalog.stored[0].duration, 30.0);
    EXPECT_EQ(coordinator->journal().origins.last().sourceID, "local:" + PersistedJson::uuidString(*imported));
    EXPECT_FALSE(coordinator->journal().localImport);

    EXPECT_EQ(codeOf([&] { runTask(coordinator->importLocalFile(QUrl::fromLocalFile(dir.path() + "/a.mp3"), validate)); }),
              "library_import_invalid");
    EXPECT_EQ(codeOf([&] { runTask(coordinator->importLocalFile(QUrl("https://video.example.com/a.mp4"), validate)); }),
              "library_import_invalid");

    // A validation that throws leaves no staged copy and no journal entry.
    const auto refuse = [](QString, QString) -> QCoro::Task<std::optional<double>> {
        // The co_return below is not reached, but it makes the lambda a coroutine, so the
        // exception travels inside the task and appears when it is awaited.
        throw LibraryFailure(QStringLiteral("library_import_invalid"));
        co_return std::nullopt;
    };
    const int origins = int(coordinator->journal().origins.size());
    EXPECT_EQ(codeOf([&] { runTask(coordinator->importLocalFile(QUrl::fromLocalFile(chosen), refuse)); }),
              "library_import_invalid");
    EXPECT_TRUE(QDir(downloads + "/LocalImports/Media").isEmpty());
    EXPECT_EQ(coordinator->journal().origins.size(), origins);

    // Staging and media folder on different volumes.
    coordinator->setVolumeFunctionForTesting([&](const QString& path) -> std::optional<quint64> {
        return path.startsWith(documents) ? 2 : 1;
    });
    EXPECT_EQ(codeOf([&] { runTask(coordinator->importLocalFile(QUrl::fromLocalFile(chosen), validate)); }),
              "download_storage_error");
    EXPECT_TRUE(QDir(downloads + "/LocalImports/Media").isEmpty());
    EXPECT_EQ(coordinator->journal().origins.size(), origins);
    EXPECT_EQ(catalog.stored.size(), 1);
}

TEST_F(AdoptionTest, LocalImportInterruptedAfterItsOriginWasSaved)
{
    const QString chosen = dir.path() + "/chosen/clip.mp4";
    writeFile(chosen, "mp4 bytes");
    const auto validate = [](QString, QString) -> QCoro::Task<std::optional<double>> { co_return 3.0; };
    // The disk fills after the origin and the pending import were saved: the file is moved,
    // but the journal cannot be written again.
    int saves = 0;
    writeFailure = [&]() -> std::error_code {
        // The first save succeeds and each later one fails: saves becomes 1 and gives an empty
        // code, then 2 and gives the disk-full error.
        return ++saves >= 2 ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
    };
    EXPECT_NE(codeOf([&] { runTask(coordinator->importLocalFile(QUrl::fromLocalFile(chosen), validate)); }), "success");
    EXPECT_EQ(mediaFiles().size(), 1);
    // Cleared before the restart, so the shutdown can write again and no writer is left holding a
    // reference to the local counter.
    writeFailure = nullptr;

    // The next start finishes it: one item, one origin, no pending import.
    runTask(coordinator->shutdown());
    start();
    // Checked straight after start() with no waiting, so the constructor itself has to complete
    // the pending import.
    ASSERT_EQ(catalog.stored.size(), 1);
    EXPECT_EQ(coordinator->journal().origins.size(), 1);
    EXPECT_EQ(coordinator->journal().origins[0].id, catalog.stored[0].id);
    EXPECT_FALSE(coordinator->journal().localImport);
    EXPECT_EQ(mediaFiles().size(), 1);
    EXPECT_TRUE(QDir(downloads + "/LocalImports/Media").isEmpty());
}

TEST_F(AdoptionTest, OneImportAtATimeAndShutdownCancels)
{
    const QString chosen = dir.path() + "/chosen/clip.mp4";
    writeFile(chosen, "mp4 bytes");
    bool release = false;
    const auto slow = [&](QString, QString) -> QCoro::Task<std::optional<double>> {
        // Holds the first import inside validation, polling every 5 ms, until the test has tried a
        // second import and begun the shutdown.
        while (!release) {
            auto pause = pauseFor(std::chrono::milliseconds(5));
            co_await std::move(pause);
        }
        co_return 3.0;
    };
    QString first;
    // A named closure: the coroutine reads its captures through it while it runs.
    const auto importing = [&]() -> QCoro::Task<void> {
        try {
            auto task = coordinator->importLocalFile(QUrl::fromLocalFile(chosen), slow);
            co_await std::move(task);
            first = "success";
        } catch (const CancelledError&) {
            first = "cancelled";
        }
    };
    auto running = importing();
    // QCoro tasks start running when they are created; a staged file shows that the import has got
    // past its copying and occupies the single slot.
    ASSERT_TRUE(waitUntil([&] { return !QDir(downloads + "/LocalImports/Media").isEmpty(); }));
    EXPECT_EQ(codeOf([&] { runTask(coordinator->importLocalFile(QUrl::fromLocalFile(chosen), slow)); }),
              "library_import_busy");
    // Started but not awaited yet, since the import is still held in validation. Validation is
    // released only afterwards and returns a duration normally, so the cancelled result comes from
    // the shutdown.
    auto stopping = coordinator->shutdown();
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !first.isEmpty(); }));
    EXPECT_EQ(first, "cancelled");
    EXPECT_TRUE(QDir(downloads + "/LocalImports/Media").isEmpty());
    EXPECT_TRUE(catalog.stored.isEmpty());
    runTask(std::move(stopping));
}

TEST(LocalImportTest, ExtensionsAreSortedVideoExtensions)
{
    // The comparison is exact, so adding or dropping an extension means changing this list too.
    // Digits sort before letters, which puts "3gp" first.
    EXPECT_EQ(DownloadCoordinator::localVideoExtensions(),
              (QStringList{"3gp", "avi", "flv", "m2ts", "m4v", "mkv", "mov", "mp4", "mpeg", "mpg", "mts", "ogv", "ts",
                           "vob", "webm", "wmv"}));
}
