/*
 * Drives the library service through whole operations on real folders: import, rename, playback
 * progress, deletion, the hand-over to a private space, and the recovery after an interruption.
 * Three things have to agree afterwards: the rows in media-library.sqlite, the files in Media, and
 * the journal in library-operations.json; expectConsistent compares them. Several tests damage or
 * seed these on disk and then open a service, because opening without deferral recovers at once.
 * Imports are coroutines that awaitTask runs to their end, and failureOf turns what an operation
 * throws into a short text to compare.
 */
#include "LibraryServiceTestSupport.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "data/MediaLibraryStore.h"
#include "data/MediaRecord.h"
#include "data/PlaybackLibraryStore.h"
#include "data/PortableLibrarySnapshot.h"
#include "platform/PersistedJson.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

QString upper(const QUuid& id) { return PersistedJson::uuidString(id); }

// The message key of a LibraryFailure, "no such file" for the file system's not-found error,
// "<other>" for anything else thrown, "" when nothing was.
QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const LibraryFailure& failure) {
        return failure.code();
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) {
            return QStringLiteral("no such file");
        }
        return QStringLiteral("<other>");
    } catch (...) {
        return QStringLiteral("<other>");
    }
    return QString();
}

// What a validation of the tests throws.
struct NotMedia : std::runtime_error {
    NotMedia() : std::runtime_error("not media") {}
};

// Builds a validation that accepts whatever file it is given and reports this fixed length.
// Without a value it stands for media of unknown length, which is still imported.
MediaLibraryService::Validation duration(std::optional<double> seconds)
{
    return [seconds](const QUrl&) -> QCoro::Task<std::optional<double>> { co_return seconds; };
}

// The support folder holds the database, the journal and the groups; the documents folder holds
// Media and the staging folder. Both paths stay the same during a test, so a second open() finds
// what an earlier service left on disk.
class LibraryServiceTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString support() const { return temp.filePath("support"); }
    QString documents() const { return temp.filePath("documents"); }
    QString journalPath() const { return support() + "/library-operations.json"; }
    // Sources lie outside both folders of the service, so an import has to bring the bytes in. The
    // same name used twice overwrites the earlier source.
    QString source(const QString& name, qint64 size = 1000)
    {
        const QString path = temp.filePath("outside/" + name);
        writeBytes(path, QByteArray(size, 's'));
        return path;
    }
    // Without deferral the service is ready when it is returned. With it, the service starts
    // unready and refuses changes until a recovery has succeeded.
    std::unique_ptr<MediaLibraryService> open(bool deferred = false)
    {
        return std::make_unique<MediaLibraryService>(support(), documents(), deferred);
    }
    // Waits for the import to finish. What the import throws comes out here, so a test that
    // expects success ends at once when it fails.
    QUuid import(MediaLibraryService& service, const QString& path, std::optional<double> seconds = 10.0)
    {
        return awaitTask(service.importFile(QUrl::fromLocalFile(path), duration(seconds)));
    }
    QString importFailure(MediaLibraryService& service, const QUrl& url, MediaLibraryService::Validation validate = duration(1))
    {
        return failureOf([&] { awaitTask(service.importFile(url, validate)); });
    }
    // Files and items agree: every file item has its managed file and every managed file its
    // item; nothing is staged; the journal is settled.
    void expectConsistent(MediaLibraryService& service)
    {
        // Built from the rows and sorted, because filesBelow answers in sorted order and the lists
        // are compared place by place.
        QStringList expected;
        for (const MediaLibraryItem& item : service.entries()) {
            if (item.source.isFile()) {
                expected << item.source.value;
            }
        }
        expected.sort();
        // The listing is relative to Media while the rows store paths relative to the documents.
        // Replacing the empty match at the start of each text puts the missing prefix in front.
        EXPECT_EQ(filesBelow(documents() + "/Media").replaceInStrings(QRegularExpression("^"), "Media/"), expected);
        EXPECT_TRUE(filesBelow(documents() + "/.LibraryImports").isEmpty()) << filesBelow(documents() + "/.LibraryImports").join(", ").toStdString();
        // The journal file is absent before the first operation. After one it stays, holding just
        // the version, and is not deleted.
        if (QFile::exists(journalPath())) {
            EXPECT_EQ(QJsonDocument::fromJson(readBytes(journalPath())).object(), QJsonObject({{"version", 1}}));
        }
    }
};

} // namespace

TEST_F(LibraryServiceTest, StartUpReadsAndChecksTheJournal)
{
    {
        // The block ends the first service before its journal is overwritten below.
        auto service = open();
        EXPECT_TRUE(service->isReady());
        EXPECT_FALSE(QFile::exists(journalPath())) << "no journal is written before an operation";
        EXPECT_TRUE(QFileInfo(documents() + "/Media").isDir());
        import(*service, source("a.mp4"));
        EXPECT_EQ(QJsonDocument::fromJson(readBytes(journalPath())).object(), QJsonObject({{"version", 1}}));
    }
    // Another version is valid JSON that the service can't use, so it gets a LibraryFailure.
    // Broken text and an object without a version are decoding errors instead. In each case the
    // constructor throws and no service exists.
    writeBytes(journalPath(), R"({"version":2})");
    EXPECT_EQ(failureOf([&] { open(); }), "download_storage_error");
    writeBytes(journalPath(), "not json");
    EXPECT_THROW(open(), JsonDecodingError);
    writeBytes(journalPath(), R"({"importing":null})");
    EXPECT_THROW(open(), JsonDecodingError);
}

TEST_F(LibraryServiceTest, ImportCopiesIntoMediaUnderTheNewId)
{
    auto service = open();
    // Connected after the service has opened, so that only the changes made by the import are
    // counted.
    QSignalSpy readiness(service.get(), &MediaLibraryService::isReadyChanged);
    // One byte more than 3 MiB, so a copy that works in blocks also has to carry a very short
    // rest.
    const QString clip = source("Clip.MP4", 3 * 1024 * 1024 + 1);
    QUrl staged;
    const QUuid id = awaitTask(service->importFile(
        QUrl::fromLocalFile(clip), [&](const QUrl& url) -> QCoro::Task<std::optional<double>> {
            // The validation is handed the staged copy, not the source, and runs before the item
            // gets its place in Media. The captured references stay valid because awaitTask
            // returns only after the task has ended.
            staged = url;
            EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile());
            co_return 42.5;
        }));
    ASSERT_EQ(service->entries().size(), 1);
    const MediaLibraryItem item = service->entries().first();
    EXPECT_EQ(item.id, id);
    // The name loses its extension, and the stored path takes the extension in lower case:
    // "Clip.MP4" becomes the name "Clip" and a path ending in ".mp4".
    EXPECT_EQ(item.name, "Clip");
    EXPECT_EQ(item.source, MediaLibraryItem::Source::file("Media/" + upper(id) + ".mp4"));
    EXPECT_EQ(item.duration, 42.5);
    EXPECT_EQ(item.size, 3 * 1024 * 1024 + 1);
    EXPECT_EQ(item.revisions, MediaRevisions(1, 0, 0));
    EXPECT_TRUE(item.localCopyID);
    EXPECT_EQ(readBytes(service->fileURL(item).toLocalFile()), readBytes(clip));
    // Either spelling of the documents folder is accepted, as the temporary folder may itself be
    // reached through a link.
    EXPECT_TRUE(staged.toLocalFile().startsWith(QFileInfo(documents()).canonicalFilePath() + "/.LibraryImports/")
                || staged.toLocalFile().startsWith(documents() + "/.LibraryImports/"));
    EXPECT_EQ(readiness.count(), 2) << "each import starts with a recovery: not ready, then ready";
    expectConsistent(*service);

    EXPECT_EQ(service->entries().first().name, "Clip");
    const QUuid dotted = import(*service, source("a.b.mkv"), std::nullopt);
    // The newest item comes first in the entries. Only the last extension is cut from the name, so
    // "a.b.mkv" gives "a.b".
    EXPECT_EQ(service->entries().first().id, dotted);
    EXPECT_EQ(service->entries().first().name, "a.b");
    EXPECT_FALSE(service->entries().first().duration);
}

TEST_F(LibraryServiceTest, ImportRefusals)
{
    auto service = open();
    // The extension decides here: the file exists, yet .txt is not among the media extensions. An
    // address that is not a local file gets the same answer.
    EXPECT_EQ(importFailure(*service, QUrl::fromLocalFile(source("notes.txt"))), "library_import_invalid");
    EXPECT_EQ(importFailure(*service, QUrl("https://example.org/clip.mp4")), "library_import_invalid");

    // A second import while one runs is refused at once; the first completes.
    auto first = service->importFile(QUrl::fromLocalFile(source("one.mp4", 4 * 1024 * 1024)), duration(1));
    EXPECT_EQ(importFailure(*service, QUrl::fromLocalFile(source("two.mp4"))), "library_import_busy");
    awaitTask(std::move(first));
    EXPECT_EQ(service->entries().size(), 1);

    // A validation that throws leaves nothing: no file in Media, nothing staged, no journal entry.
    // Its error comes out of the import unchanged.
    const auto failing = [](const QUrl&) -> QCoro::Task<std::optional<double>> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would leave the call itself instead of arriving through the
        // awaited task.
        throw NotMedia();
        co_return std::nullopt;
    };
    // Caught by hand, since failureOf would reduce the exception to "<other>" and lose its type
    // and text.
    try {
        awaitTask(service->importFile(QUrl::fromLocalFile(source("bad.mp4")), failing));
        ADD_FAILURE() << "the import succeeded";
    } catch (const NotMedia& error) {
        EXPECT_STREQ(error.what(), "not media");
    }
    EXPECT_EQ(service->entries().size(), 1);
    expectConsistent(*service);

    // Cancellation during validation ends with the cancellation error and leaves nothing.
    CancellationToken token;
    // The validation itself ends normally with a length, so the import has to look at the token
    // again afterwards.
    const auto cancelling = [&](const QUrl&) -> QCoro::Task<std::optional<double>> {
        token.cancel();
        co_return 1.0;
    };
    EXPECT_THROW(awaitTask(service->importFile(QUrl::fromLocalFile(source("c.mp4")), cancelling, token)), CancelledError);
    expectConsistent(*service);
    EXPECT_EQ(service->entries().size(), 1);

    // A deferred service that has not recovered yet refuses imports with the same key as a busy
    // one.
    auto deferred = std::make_unique<MediaLibraryService>(temp.filePath("other"), temp.filePath("otherdocs"), true);
    EXPECT_EQ(importFailure(*deferred, QUrl::fromLocalFile(source("x.mp4"))), "library_import_busy");
}

TEST_F(LibraryServiceTest, ManagedFileRules)
{
    auto service = open();
    const QUuid id = QUuid::createUuid();
    // Builds an item around any source but with one fixed id, because a managed path must carry
    // the id of its own item.
    const auto item = [&](const MediaLibraryItem::Source& s) { return MediaLibraryItem(id, "n", s, QDateTime::currentDateTimeUtc()); };
    const QString own = "Media/" + upper(id) + ".mp4";
    // Starts at the canonical documents folder, as that is the form fileURL answers.
    const QString resolved = QFileInfo(documents()).canonicalFilePath() + "/" + own;

    // Before the file exists: the platform's not-found error.
    try {
        service->fileURL(item(MediaLibraryItem::Source::file(own)));
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    writeBytes(resolved, "x");
    EXPECT_EQ(service->fileURL(item(MediaLibraryItem::Source::file(own))).toLocalFile(), resolved);
    // Only the lookup fails here, not the path rules. This relies on a file system that tells
    // letter case apart; on another the file written above would be found.
    EXPECT_EQ(failureOf([&] { service->fileURL(item(MediaLibraryItem::Source::file("Media/" + upper(id).toLower() + ".MP4"))); }),
              "no such file")
        << "either letter case of the id and the extension passes the rules; that file is just not there";

    // Each path breaks one rule: a folder level too many, an empty part, a first folder in the
    // wrong letter case, the id of another item, an extension that is not media, and no extension
    // at all. A broken rule gives "download_file_missing", which keeps it apart from a valid path
    // without a file.
    for (const QString& bad : {"Media/" + upper(id) + "/clip.mp4", "Media//" + upper(id) + ".mp4", "media/" + upper(id) + ".mp4",
                               "Media/" + upper(QUuid::createUuid()) + ".mp4", "Media/" + upper(id) + ".txt",
                               "Media/" + upper(id)}) {
        EXPECT_EQ(failureOf([&] { service->fileURL(item(MediaLibraryItem::Source::file(bad))); }), "download_file_missing")
            << bad.toStdString();
    }
    // The address ends in a valid managed path, but a network source has no managed file whatever
    // its text says.
    EXPECT_EQ(failureOf([&] { service->fileURL(item(MediaLibraryItem::Source::network("https://x/" + own))); }),
              "download_file_missing");

    const QUuid folderId = QUuid::createUuid();
    // A folder with a perfectly valid file name: the path rules pass, so the refusal comes from
    // what is found on disk.
    QDir().mkpath(documents() + "/Media/" + upper(folderId) + ".mkv");
    EXPECT_EQ(failureOf([&] { service->fileURL(MediaLibraryItem(folderId, "f", MediaLibraryItem::Source::file("Media/" + upper(folderId) + ".mkv"), {})); }),
              "download_file_missing");
    const QUuid linkId = QUuid::createUuid();
    // The link points to the regular file that resolved above, which shows that the link itself is
    // refused and not its target.
    ASSERT_EQ(::symlink(QFile::encodeName(resolved).constData(),
                        QFile::encodeName(documents() + "/Media/" + upper(linkId) + ".mp4").constData()), 0);
    EXPECT_EQ(failureOf([&] { service->fileURL(MediaLibraryItem(linkId, "l", MediaLibraryItem::Source::file("Media/" + upper(linkId) + ".mp4"), {})); }),
              "download_file_missing");

    // Documents reached through a link work; a linked Media folder makes every file fail.
    const QString linkedDocs = temp.filePath("linked-docs");
    ASSERT_EQ(::symlink(QFile::encodeName(documents()).constData(), QFile::encodeName(linkedDocs).constData()), 0);
    // Has its own support folder, so that this service does not share the database and the journal
    // of the first one.
    MediaLibraryService viaLink(temp.filePath("support2"), linkedDocs, false);
    EXPECT_EQ(viaLink.fileURL(item(MediaLibraryItem::Source::file(own))).toLocalFile(), resolved);

    const QString movedDocs = temp.filePath("docs3");
    QDir().mkpath(movedDocs);
    ASSERT_EQ(::symlink(QFile::encodeName(documents() + "/Media").constData(), QFile::encodeName(movedDocs + "/Media").constData()), 0);
    MediaLibraryService linkedMedia(temp.filePath("support3"), movedDocs, false);
    // The service opens despite the linked folder; the refusal comes when a file is asked for.
    EXPECT_EQ(failureOf([&] { linkedMedia.fileURL(item(MediaLibraryItem::Source::file(own))); }), "download_file_missing");

    EXPECT_TRUE(MediaLibraryService::relativeFilePath(id, "MKV").endsWith(upper(id) + ".mkv"));
    EXPECT_EQ(failureOf([&] { MediaLibraryService::relativeFilePath(id, "txt"); }), "library_import_invalid");
    // Pins the number of accepted extensions, so a change to the list has to be made here too.
    EXPECT_EQ(MediaLibraryService::mediaExtensions().size(), 29);
}

TEST_F(LibraryServiceTest, RenameLimits)
{
    auto service = open();
    const QUuid id = import(*service, source("a.mp4"));
    // White space at both ends is cut before the name is stored, and a rename raises the second
    // counter: (1, 0, 0) becomes (1, 1, 0).
    service->rename(id, "  Holiday\n");
    EXPECT_EQ(service->entries().first().name, "Holiday");
    EXPECT_EQ(service->entries().first().revisions, MediaRevisions(1, 1, 0));

    // In decomposed form each é is a letter and a combining accent, so 200 visible characters take
    // 400 code units. The name is accepted, which shows that the limit counts visible characters;
    // one more, the 201st, is refused.
    const QString twoHundred = QString(200, QChar(0x00e9)).normalized(QString::NormalizationForm_D); // 400 code units
    service->rename(id, twoHundred);
    // The name comes back in its decomposed form: QString compares code units, so a stored name
    // that had been normalised would differ.
    EXPECT_EQ(service->entries().first().name, twoHundred);
    EXPECT_EQ(failureOf([&] { service->rename(id, twoHundred + "x"); }), "library_video_name_invalid");
    // Nothing is left after the cut, and an empty name is refused. An unknown id gets the same key
    // as a bad name.
    EXPECT_EQ(failureOf([&] { service->rename(id, " \n "); }), "library_video_name_invalid");
    EXPECT_EQ(failureOf([&] { service->rename(QUuid::createUuid(), "fine"); }), "library_video_name_invalid");
}

TEST_F(LibraryServiceTest, PlaybackProgressFindsItsItem)
{
    auto service = open();
    const QUuid byId = import(*service, source("by id.mp4"));
    const QUuid byFile = import(*service, source("by file.mp4"));
    // Answers a copy of the item as it is now, so it has to be called again after each record to
    // see the change.
    const auto find = [&](const QUuid& id) {
        for (const MediaLibraryItem& item : service->entries()) {
            if (item.id == id) {
                return item;
            }
        }
        return MediaLibraryItem();
    };
    const QDateTime played = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

    MediaRecord record(upper(byId), "x", {});
    record.position = 30;
    record.duration = 100;
    // Above the upper limit of 2, so the item stores 2 instead; the record is used and not
    // refused.
    record.playbackRate = 4;
    record.lastPlayed = played;
    service->recordPlaybackProgress(record);
    // The id of the record is the id of the item. That id is also kept as the history id, and the
    // length from the record replaces the 10 seconds given at import.
    EXPECT_EQ(find(byId).resume, PortableResumeState(30, 100, 2, played));
    EXPECT_EQ(find(byId).historyID, upper(byId));
    EXPECT_EQ(find(byId).duration, 100);

    // Found by file address; the record's id becomes the history id, so later records find it by that.
    const QString address = service->fileURL(find(byFile)).toString(QUrl::FullyEncoded);
    MediaRecord fileRecord(address, "by file", {});
    fileRecord.position = 12;
    fileRecord.duration = 60;
    // Below the lower limit, so 0.25 is stored.
    fileRecord.playbackRate = 0.1;
    service->recordPlaybackProgress(fileRecord);
    EXPECT_EQ(find(byFile).historyID, address);
    EXPECT_EQ(find(byFile).resume->rate, 0.25);
    EXPECT_TRUE(address.startsWith("file:///")) << address.toStdString();

    // A rate that is not a number becomes 1, and the rest of the record still counts: the position
    // moves from 12 to 20.
    fileRecord.playbackRate = NaN;
    fileRecord.position = 20;
    service->recordPlaybackProgress(fileRecord);
    EXPECT_EQ(find(byFile).resume->rate, 1);
    EXPECT_EQ(find(byFile).resume->position, 20);

    const MediaRevisions before = *find(byFile).revisions;
    // A length of zero, an infinite position and a length that is not a number. Unlike a bad rate,
    // these make the whole record unusable.
    for (auto [position, length] : {std::pair{5.0, 0.0}, std::pair{inf, 60.0}, std::pair{5.0, NaN}}) {
        fileRecord.position = position;
        fileRecord.duration = length;
        service->recordPlaybackProgress(fileRecord);
    }
    EXPECT_EQ(*find(byFile).revisions, before) << "unusable records change nothing";
    // A usable record of something the library does not hold changes nothing.
    const QList<MediaLibraryItem> entries = service->entries();
    MediaRecord stranger("file:///elsewhere/x.mp4", "x", {});
    stranger.position = 6;
    stranger.duration = 10;
    stranger.lastPlayed = played;
    service->recordPlaybackProgress(stranger);
    // Compares whole items, so a change to any field of any entry would show.
    EXPECT_EQ(service->entries(), entries);
    // The entries showed each record at once; the file has them once the writer is through.
    QFuture<void> written = service->written();
    written.waitForFinished();
    // A separate store reads the file itself, so this sees what was written and not what the
    // service holds in memory.
    EXPECT_EQ(MediaLibraryStore(support() + "/media-library.sqlite").items(), entries);

    // A progress write that fails is answered with the store's error, and the entries follow the
    // file again.
    sqlite3* raw = nullptr;
    // A connection of its own adds a trigger that aborts each update of the library table. Writes
    // of progress then fail inside SQLite while reading goes on working.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(support() + "/media-library.sqlite").constData(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "CREATE TRIGGER refuse BEFORE UPDATE ON library BEGIN SELECT RAISE(ABORT, 'no'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    fileRecord.position = 40;
    fileRecord.duration = 60;
    QFuture<void> failed = service->recordPlaybackProgress(fileRecord);
    ASSERT_TRUE(waitUntil([&] { return failed.isFinished(); })); // its answer comes through the event loop
    // Waiting on a finished future throws the exception stored in it.
    EXPECT_THROW(failed.waitForFinished(), MediaLibraryStore::StoreError);
    // Position 40 never reached the file, so the entries have to return to 20, the last position
    // that was written.
    ASSERT_TRUE(waitUntil([&] { return find(byFile).resume->position == 20; }));
    EXPECT_EQ(service->entries(), entries);
}

TEST_F(LibraryServiceTest, ContinuingOffersWhatIsWorthResuming)
{
    auto service = open();
    struct Case {
        double position, duration;
        bool hasLastPlayed;
        bool offered;
    };
    // The cases fit an end zone of 5 % of the length but at most 10 seconds. With 100 seconds it
    // starts at 95; with 600 it starts at 590, not at 570. A position of 4.9 seconds is too early
    // to be offered, and an item without a date of last playing is left out even in the middle.
    const Case cases[] = {{94.9, 100, true, true}, {95, 100, true, false}, {589.9, 600, true, true},
                          {590, 600, true, false}, {4.9, 600, true, false}, {50, 600, false, false}};
    QHash<QUuid, bool> expected;
    int minute = 0;
    for (const Case& c : cases) {
        const QUuid id = import(*service, source(QString("c%1.mp4").arg(minute)));
        // The newest item comes first, so this is the one just imported.
        MediaLibraryItem item = service->entries().first();
        // Each case gets a date one minute after the case before it, so the order of the answer
        // can be checked.
        item.resume = PortableResumeState(c.position, c.duration, 1,
                                          c.hasLastPlayed ? std::optional(QDateTime::fromSecsSinceEpoch(1000 + 60 * minute, Qt::UTC))
                                                          : std::nullopt);
        service->save(item);
        expected.insert(id, c.offered);
        ++minute;
    }
    const QList<MediaLibraryItem> offered = service->continuing();
    // Only the first and the third case remain. They must come with the most recently played one
    // first, so the third leads.
    ASSERT_EQ(offered.size(), 2);
    EXPECT_TRUE(expected[offered[0].id] && expected[offered[1].id]);
    EXPECT_GT(*offered[0].resume->lastPlayed, *offered[1].resume->lastPlayed);
}

TEST_F(LibraryServiceTest, DeferredRecoveryAndLegacyStartUp)
{
    { auto first = open(); import(*first, source("a.mp4")); }
    // The first service has ended with its block. This one finds the item on disk but has not
    // recovered yet.
    auto service = open(true);
    EXPECT_FALSE(service->isReady());
    ASSERT_EQ(service->items().size(), 1);
    const MediaLibraryItem item = service->items().first();
    // Reading and resolving files work before the recovery, but changes do not. Saving and
    // deleting refuse with different keys.
    EXPECT_NO_THROW(service->fileURL(item));
    EXPECT_EQ(failureOf([&] { service->save(item); }), "download_storage_error");
    EXPECT_EQ(failureOf([&] { service->deleteItem(item.id); }), "download_file_missing");

    // A body that throws: no recovery, still not ready, and the mark is cleared.
    EXPECT_THROW(service->withLegacyRecovery([]() -> int { throw std::runtime_error("download store"); }), std::runtime_error);
    EXPECT_FALSE(service->isReady());
    EXPECT_EQ(failureOf([&] { service->save(item); }), "download_storage_error");

    // A new deferred service over the same folders, for the case in which the body succeeds.
    auto second = open(true);
    // While the body runs, a save is allowed although the service is not ready yet; a deletion and
    // a nested call are still refused. After the body the recovery runs and makes the service
    // ready, and the value of the body is passed on.
    const int answer = second->withLegacyRecovery([&] {
        MediaLibraryItem renamed = item;
        renamed.name = "during start-up";
        second->save(renamed);
        EXPECT_EQ(failureOf([&] { second->deleteItem(item.id); }), "download_file_missing");
        EXPECT_EQ(failureOf([&] { second->withLegacyRecovery([] {}); }), "download_storage_error");
        return 7;
    });
    EXPECT_EQ(answer, 7);
    EXPECT_TRUE(second->isReady());
    EXPECT_EQ(second->entries().first().name, "during start-up");
    // A service that is already ready accepts no further legacy recovery.
    EXPECT_EQ(failureOf([&] { second->withLegacyRecovery([] {}); }), "download_storage_error");
}

TEST_F(LibraryServiceTest, DeletionRemovesFileRowAndGroup)
{
    auto service = open();
    const QUuid kept = import(*service, source("kept.mp4"));
    const QUuid gone = import(*service, source("gone.mp4"));
    const QUuid group = service->groups().createGroup("Films", LibraryGroup::Icon::film);
    service->groups().move(QSet<QUuid>{kept, gone}, group);

    // Takes the file away beforehand: a deletion must also succeed when its file has already gone.
    QFile::remove(service->fileURL(*std::find_if(service->entries().begin(), service->entries().end(),
                                                 [&](const MediaLibraryItem& i) { return i.id == gone; })).toLocalFile());
    service->deleteItem(gone);
    EXPECT_EQ(service->entries().size(), 1);
    // The assignment goes together with the item, while the other item keeps its group.
    EXPECT_FALSE(service->groups().groupID(gone));
    EXPECT_EQ(service->groups().groupID(kept), group);
    expectConsistent(*service);

    service->deleteItem(kept);
    EXPECT_TRUE(service->entries().isEmpty());
    expectConsistent(*service);
    // Reads the database through a store of its own. Each of the two deletions has left a
    // tombstone, unlike a removal for privacy.
    const PortableLibrarySnapshot snapshot = MediaLibraryStore(support() + "/media-library.sqlite").snapshot({}, {}, {}, {});
    EXPECT_EQ(snapshot.tombstones.size(), 2);

    MediaLibraryItem network(QUuid::createUuid(), "web", MediaLibraryItem::Source::network("https://example.org/v"), {});
    service->save(network);
    // Comparing the bytes before and after shows that a refused deletion does not leave a journal
    // entry behind.
    const QByteArray journalBefore = readBytes(journalPath());
    EXPECT_EQ(failureOf([&] { service->deleteItem(network.id); }), "download_file_missing");
    EXPECT_EQ(readBytes(journalPath()), journalBefore);
    EXPECT_EQ(failureOf([&] { service->deleteItem(QUuid::createUuid()); }), "download_file_missing");
}

// An unreadable "library-groups.json" leaves the library usable without groups: removals
// succeed, the deletion's journal entry is settled, later imports go ahead, and the group
// file keeps its bytes.
TEST_F(LibraryServiceTest, RemovalsWorkWhileTheGroupStoreIsUnavailable)
{
    const QByteArray corrupt = "{not the groups";
    // Written before the service opens, because the group file is read at that point.
    writeBytes(support() + "/library-groups.json", corrupt);
    auto service = open();
    // An ASSERT, since the rest of the test would prove nothing if the groups had loaded.
    ASSERT_FALSE(service->groups().isAvailable());

    const QUuid deleted = import(*service, source("deleted.mp4"));
    const QUuid moved = import(*service, source("moved.mp4"));
    const QUuid removed = import(*service, source("removed.mp4"));
    service->deleteItem(deleted);
    EXPECT_FALSE(service->journalForTesting().deleting) << "the deletion finished";
    // Copied out of the entries before the call that removes it. Its managed file is still in
    // place here, and expectConsistent at the end requires that it has gone.
    const MediaLibraryItem private_ = *std::find_if(service->entries().begin(), service->entries().end(),
                                                    [&](const MediaLibraryItem& i) { return i.id == moved; });
    service->removeManagedFileForPrivacy(private_);
    // The catalog's removal takes only the row; its caller deals with the file.
    const MediaLibraryItem removedItem = service->entries().first();
    // Two of the three items have gone, so the first entry must be the last one left. It is
    // checked before its file is deleted.
    ASSERT_EQ(removedItem.id, removed);
    QFile::remove(service->fileURL(removedItem).toLocalFile());
    service->remove(removed);
    EXPECT_TRUE(service->entries().isEmpty());

    import(*service, source("next.mp4"));
    // An import starts with a recovery, so its success shows that the unreadable group file does
    // not hold the recovery back.
    EXPECT_TRUE(service->isReady());
    EXPECT_EQ(service->entries().size(), 1);
    expectConsistent(*service);
    // The same bytes as at the start: the file was not replaced by an empty set of groups, so its
    // content can still be rescued by hand.
    EXPECT_EQ(readBytes(support() + "/library-groups.json"), corrupt);
}

TEST_F(LibraryServiceTest, PrivateSpaceHandOvers)
{
    auto service = open();
    const QUuid id = import(*service, source("secret.mp4"));
    const MediaLibraryItem item = service->entries().first();
    const QUuid group = service->groups().createGroup("G", LibraryGroup::Icon::star);
    service->groups().move(id, group);

    // The same id with another path. It no longer matches the stored row, so the removal refuses
    // and must not touch the item.
    MediaLibraryItem moved = item;
    moved.source = MediaLibraryItem::Source::file("Media/" + upper(id) + ".mkv");
    EXPECT_EQ(failureOf([&] { service->removeManagedFileForPrivacy(moved); }), "download_storage_error");
    EXPECT_EQ(failureOf([&] { service->adoptRestoredPrivateItem(moved); }), "no such file") << "its file does not resolve";
    EXPECT_EQ(service->entries().size(), 1);

    // The file goes first, as in a hand-over where its content has already moved; the call then
    // removes the row and the group assignment.
    QFile::remove(service->fileURL(item).toLocalFile());
    service->removeManagedFileForPrivacy(item);
    EXPECT_TRUE(service->entries().isEmpty());
    EXPECT_FALSE(service->groups().groupID(id));
    // A deletion would record a tombstone with the id of the item. This removal must not, since
    // even the id would show that the item had existed.
    EXPECT_TRUE(MediaLibraryStore(support() + "/media-library.sqlite").snapshot({}, {}, {}, {}).tombstones.isEmpty())
        << "no trace is left";

    // Back from the private space: the file is written first, then adopted.
    writeBytes(QFileInfo(documents()).canonicalFilePath() + "/" + item.source.value, "plain");
    service->adoptRestoredPrivateItem(item);
    EXPECT_EQ(service->entries().size(), 1);
    expectConsistent(*service);
}

TEST_F(LibraryServiceTest, ReadinessGuardsSurviveAFailedRecoveryAndRetry)
{
    // An item the library already holds, for a deletion below.
    const QUuid kept = import(*open(), source("kept.mp4"));

    // A journal whose import path runs through a symbolic link: recovery fails.
    const QUuid id = QUuid::createUuid();
    MediaLibraryItem pending(id, "pending", MediaLibraryItem::Source::file("Media/" + upper(id) + ".mp4"), QDateTime::currentDateTimeUtc());
    LibraryOperationJournal journal;
    // Claims an import that was interrupted. A recovery has to look at the path of this item,
    // which is a link here.
    journal.importing = pending;
    writeBytes(journalPath(), journal.encode());
    writeBytes(temp.filePath("elsewhere.mp4"), "x");
    QDir().mkpath(documents() + "/Media");
    const QString linkPath = documents() + "/Media/" + upper(id) + ".mp4";
    ASSERT_EQ(::symlink(QFile::encodeName(temp.filePath("elsewhere.mp4")).constData(), QFile::encodeName(linkPath).constData()), 0);

    // Deferred, so that the recovery runs inside the call below, where its failure can be
    // compared.
    auto service = open(true);
    EXPECT_EQ(failureOf([&] { service->withLegacyRecovery([] {}); }), "download_file_missing");
    EXPECT_FALSE(service->isReady());

    // Each operation that needs a ready library retries the recovery and reports its failure.
    EXPECT_EQ(importFailure(*service, QUrl::fromLocalFile(source("a.mp4"))), "download_file_missing");
    EXPECT_EQ(failureOf([&] { service->save(pending); }), "download_file_missing");
    EXPECT_EQ(failureOf([&] { service->deleteItem(kept); }), "download_file_missing");
    EXPECT_FALSE(service->isReady());

    // Once the cause is gone, the next operation recovers and goes ahead: a deletion first.
    QFile::remove(linkPath);
    // The recovery now finds a journalled import with neither file nor row and drops it, then the
    // deletion runs. The empty entries confirm both: the pending item was not added and the kept
    // one has gone.
    service->deleteItem(kept);
    EXPECT_TRUE(service->isReady());
    EXPECT_TRUE(service->entries().isEmpty());
    const QUuid imported = import(*service, source("a.mp4"));
    EXPECT_TRUE(service->isReady());
    ASSERT_EQ(service->entries().size(), 1);
    EXPECT_EQ(service->entries().first().id, imported);
    expectConsistent(*service);
}

TEST_F(LibraryServiceTest, ImportSucceedsWhenOnlyClearingTheJournalFails)
{
    auto service = open();
    int writes = 0;
    // The first write records the import and the second clears it after the item has been saved.
    // Failing just the second leaves a complete item beside a journal entry that still names it.
    service->setJournalWriterForTesting([&](const QString& path, const QByteArray& bytes) -> std::error_code {
        if (++writes == 2) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        writeBytes(path, bytes);
        return {};
    });
    const QUuid id = import(*service, source("kept.mp4"));
    ASSERT_EQ(service->entries().size(), 1);
    EXPECT_EQ(service->entries().first().id, id);
    // The failure to clear does not undo the import: the item is complete, so only the entry
    // remains.
    EXPECT_TRUE(service->journalForTesting().importing) << "the entry stays for the next recovery";
    const MediaLibraryItem saved = service->entries().first();

    // An empty function brings back the normal writer, so the recovery can clear the entry on
    // disk.
    service->setJournalWriterForTesting({});
    service->recover();
    ASSERT_EQ(service->entries().size(), 1);
    EXPECT_EQ(service->entries().first(), saved) << "the recovery finds the item complete and changes nothing";
    expectConsistent(*service);
}

// Every journal state the recovery tells apart, seeded on disk, settles to one consistent
// outcome: the item with its managed file, or neither.
TEST_F(LibraryServiceTest, CrashMatrix)
{
    enum class Expect { neither, item };
    // The flags say what an interrupted run left on disk, and expect says what must remain once a
    // service has opened over it.
    struct Case {
        const char* state;
        bool journalImport;
        bool journalDelete;
        bool stagedCopy;
        bool managedFile;
        bool row;
        Expect expect;
    };
    // The moved file decides about an import: with only a staged copy it is given up, but with the
    // file in Media the missing row is saved from the journal. A journalled deletion is carried to
    // its end whatever is left, and it wins over an import of the same item.
    const Case cases[] = {
        {"import before the journal entry", false, false, true, false, false, Expect::neither},
        {"import journalled, before the move", true, false, true, false, false, Expect::neither},
        {"import moved, before the save", true, false, false, true, false, Expect::item},
        {"import saved, before the journal is cleared", true, false, false, true, true, Expect::item},
        {"import finished, staged folder left", false, false, true, true, true, Expect::item},
        {"deletion journalled, nothing done", false, true, false, true, true, Expect::neither},
        {"deletion after the file went", false, true, false, false, true, Expect::neither},
        {"deletion finished, entry left", false, true, false, false, false, Expect::neither},
        {"import and deletion of one item pending", true, true, false, true, true, Expect::neither},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A folder for each case, so that no state leaks into the next.
        const QString base = temp.filePath(QString("case%1").arg(n++));
        const QString supportDir = base + "/support";
        const QString docs = base + "/documents";
        const QUuid id = QUuid::createUuid();
        MediaLibraryItem item(id, "clip", MediaLibraryItem::Source::file("Media/" + upper(id) + ".mp4"),
                              QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC));
        // Matches the four bytes of "data" written below, so the file agrees with the size in the
        // journal.
        item.size = 4;
        LibraryOperationJournal journal;
        if (c.journalImport) {
            journal.importing = item;
        }
        if (c.journalDelete) {
            journal.deleting = item;
        }
        writeBytes(supportDir + "/library-operations.json", journal.encode());
        if (c.stagedCopy) {
            // Two kinds of remains in the staging folder: a copy that was finished and a partial
            // one still in its scratch folder. Both have to go in every case.
            writeBytes(docs + "/.LibraryImports/Media/" + upper(id) + "/clip.mp4", "data");
            writeBytes(docs + "/.LibraryImports/.QuorvelImport/" + upper(id) + "/partial", "da");
        }
        if (c.managedFile) {
            writeBytes(docs + "/" + item.source.value, "data");
        }
        if (c.row) {
            // The store is a temporary that ends with this statement, before the service opens the
            // same file.
            MediaLibraryStore(supportDir + "/media-library.sqlite").save(item);
        }

        // Opening without deferral recovers in the constructor, so the outcome can be checked
        // right away.
        MediaLibraryService service(supportDir, docs, false);
        EXPECT_TRUE(service.isReady());
        EXPECT_EQ(service.entries().size(), c.expect == Expect::item ? 1 : 0);
        EXPECT_EQ(QFile::exists(docs + "/" + item.source.value), c.expect == Expect::item);
        EXPECT_FALSE(service.journalForTesting().importing || service.journalForTesting().deleting);
        QStringList managed;
        for (const MediaLibraryItem& entry : service.entries()) {
            // There is at most one entry, so this list needs no sorting before it is compared with
            // the files.
            managed << entry.source.value;
        }
        const QStringList files = filesBelow(docs + "/Media").replaceInStrings(QRegularExpression("^"), "Media/");
        EXPECT_EQ(files, managed);
        EXPECT_TRUE(filesBelow(docs + "/.LibraryImports").isEmpty());
        if (c.row && c.expect == Expect::item) {
            // Saving the row again would have raised a counter, so (1, 0, 0) proves that the
            // recovery left it alone.
            EXPECT_EQ(service.entries().first().revisions, MediaRevisions(1, 0, 0)) << "a stored item is not saved again";
        }
    }
}

// A "library-groups.json" that was read but can no longer be written: removals still finish
// (the deletion's journal entry is settled), the assignments of removed items are dropped at
// once in memory, and the next write that succeeds saves the drop.
TEST_F(LibraryServiceTest, RemovalsWorkWhileTheGroupFileCannotBeWritten)
{
    auto service = open();
    const QUuid deleted = import(*service, source("deleted.mp4"));
    const QUuid moved = import(*service, source("moved.mp4"));
    const QUuid removed = import(*service, source("removed.mp4"));
    const QUuid kept = import(*service, source("kept.mp4"));
    const QUuid group = service->groups().createGroup("Films", LibraryGroup::Icon::film);
    service->groups().move(QSet<QUuid>{deleted, moved, removed, kept}, group);

    // A folder with content where the file was: the replacement's rename fails, even for root.
    const QString groupFile = support() + "/library-groups.json";
    ASSERT_TRUE(QFile::remove(groupFile));
    writeBytes(groupFile + "/blocker", "x");
    // Makes sure that writing the groups really fails; otherwise the removals below would test
    // nothing special.
    ASSERT_NE(failureOf([&] { service->groups().createGroup("Series", LibraryGroup::Icon::film); }), QString());

    service->deleteItem(deleted);
    EXPECT_FALSE(service->journalForTesting().deleting) << "the deletion finished";
    // The file is still in place for this removal, while remove() below takes only the row and
    // needs the file deleted beforehand.
    service->removeManagedFileForPrivacy(*std::find_if(service->entries().begin(), service->entries().end(),
                                                       [&](const MediaLibraryItem& i) { return i.id == moved; }));
    QFile::remove(service->fileURL(*std::find_if(service->entries().begin(), service->entries().end(),
                                                 [&](const MediaLibraryItem& i) { return i.id == removed; })).toLocalFile());
    service->remove(removed);
    EXPECT_EQ(service->entries().size(), 1);
    for (const QUuid& id : {deleted, moved, removed}) {
        // Answered from memory, as the file can't hold the change yet.
        EXPECT_FALSE(service->groups().groupID(id));
    }
    EXPECT_EQ(service->groups().groupID(kept), group);
    import(*service, source("next.mp4"));
    EXPECT_TRUE(service->isReady());
    expectConsistent(*service);

    // Clears the way for the file. Creating a group then writes the whole state, including the
    // assignments dropped earlier.
    ASSERT_TRUE(QDir(groupFile).removeRecursively());
    service->groups().createGroup("Series", LibraryGroup::Icon::film);
    // A second store reads the file from disk, so this compares what was saved and not what the
    // service remembers.
    const LibraryGroupStore reread(groupFile);
    ASSERT_TRUE(reread.isAvailable());
    EXPECT_EQ(reread.assignments(), (QMap<QUuid, QUuid>{{kept, group}}));
    EXPECT_EQ(reread.organizationRevisions(), service->groups().organizationRevisions());
}

// The GUI-thread classes stop a call from another thread in every build type.
TEST(ThreadChecks, DataClassesRefuseCallsFromAnotherThread)
{
    // This style starts the test program anew for each death test instead of only forking it,
    // which is the sound choice when threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir temp;
    // Runs the body on a new thread and waits for it. When the check works, the process ends
    // inside the body and the join is never passed.
    const auto offThread = [](const std::function<void()>& body) {
        std::thread thread(body);
        thread.join();
    };
    EXPECT_DEATH(offThread([&] {
        // The store is also created on the other thread, so a check against the thread of its
        // creation would let the call through.
        LibraryGroupStore groups(temp.filePath("library-groups.json"));
        groups.groupID(QUuid::createUuid());
    }), "LibraryGroupStore called off its thread");
    EXPECT_DEATH(offThread([&] { PlaybackLibraryStore store(std::nullopt); }),
                 "PlaybackLibraryStore called off its thread");
    // Created on the test's own thread, so only the call comes from the wrong one. Even a plain
    // read has to be refused.
    MediaLibraryService service(temp.filePath("support"), temp.filePath("documents"), false);
    EXPECT_DEATH(offThread([&] { service.items(); }), "MediaLibraryService called off its thread");
}
