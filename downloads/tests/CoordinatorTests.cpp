// The download coordinator over a real library service and a scripted engine: the journal and
// its start-up recovery, enqueue and its de-duplication, the scheduler and job worker, the
// controls, and the start inside the library's recovery.

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/MediaLibraryService.h"
#include "data/MediaRecord.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "platform/PersistedJson.h"
#include "platform/testsupport/TaskSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

#include <cmath>

using namespace quorvel;
using namespace quorvel::test;
using Platform = DownloadVideo::Platform;
using State = DownloadJob::State;

namespace {

// Puts a DownloadCoordinator between a real MediaLibraryService and a fake engine whose part the
// tests play. A test enqueues a video, waits until the matching call turns up in engine.downloads,
// reports progress or ends that call with a file or an error, and waits for the job to settle.
// Journal saves pass through a writer that counts them and can fail; it runs on another thread, so
// a state that needs a save first is waited for. Restart tests stop the coordinator, rewrite
// downloads.json by hand and start a new one.
DownloadVideo video(const QString& id, QList<qint64> qualities = {1080, 720}, Platform platform = Platform::youtube)
{
    // The default quality is the first in the list, so the list must not be empty.
    return DownloadVideo(id, QStringLiteral("Title ") + id, 42.0, qualities, qualities.first(), platform);
}

// Pads the number to six digits: 1 gives "video000001", eleven characters like a real YouTube id.
QString ytID(int n) { return QStringLiteral("video%1").arg(n, 6, 10, QLatin1Char('0')); }

class CoordinatorTest : public ::testing::Test {
protected:
    // First among the members, because the path initialisers below read it in declaration order.
    QTemporaryDir dir;
    QString support = dir.path() + "/support";
    QString documents = dir.path() + "/documents";
    QString downloads = support + "/Downloads";
    QString journalPath = downloads + "/downloads.json";
    FakeDownloadEngine engine;
    // Declared before the coordinator, which is constructed with a reference to it, so the library
    // is destroyed last of the two.
    std::unique_ptr<MediaLibraryService> library;
    std::unique_ptr<DownloadCoordinator> coordinator;
    // Both used on the journal's writer thread.
    std::atomic<int> journalWrites = 0;
    // While set, the writer reports an I/O error and leaves the journal file untouched; the
    // attempt is still counted.
    std::atomic<bool> failWrites = false;

    void SetUp() override
    {
        library = std::make_unique<MediaLibraryService>(support, documents, false);
        start();
    }

    void TearDown() override { stop(); }

    void start()
    {
        // The constructor reads the journal and may throw. The assignment then does not happen, so
        // after a stop() the pointer stays null and TearDown has nothing to shut down. Saves made
        // by the constructor bypass the writer installed below.
        coordinator = std::make_unique<DownloadCoordinator>(downloads, documents, *library, engine);
        coordinator->setJournalWriterForTesting([this](const QString& path, const QByteArray& bytes) {
            ++journalWrites;
            if (failWrites) {
                return std::make_error_code(std::errc::io_error);
            }
            writeFile(path, bytes);
            return std::error_code();
        });
    }

    void stop()
    {
        // The pointer is null after an earlier stop() or a start() that threw, which makes a
        // repeated call do nothing.
        if (coordinator) {
            // Lets the shutdown's last save reach the disk even when the test ended with failing
            // writes.
            failWrites = false;
            runTask(coordinator->shutdown());
            coordinator.reset();
        }
    }

    // Look the job up again after each step instead of keeping the reference, since the list
    // behind it changes as jobs move on. An unknown id throws, which codeOf would report as
    // "other: no such job".
    const DownloadJob& job(const QUuid& id)
    {
        for (const DownloadJob& j : coordinator->jobs()) {
            if (j.id == id) {
                return j;
            }
        }
        throw std::runtime_error("no such job");
    }

    // Waits until the engine has been asked for `count` downloads.
    std::shared_ptr<FakeDownloadEngine::Call> download(int index)
    {
        // The index counts from zero, so download(0) waits for one call and download(2) for three.
        // If the wait runs out, value() yields a null pointer instead of reading past the end, and
        // callers that go on to use the call can assert on it.
        EXPECT_TRUE(waitUntil([&] { return engine.downloads.size() > index; }));
        return engine.downloads.value(index);
    }

    bool settled(const QUuid& id)
    {
        // A final state alone is not enough, because the worker may still be finishing. The count
        // covers the workers of every job, so this works only when no other download is running.
        return waitUntil([&] { return !job(id).isActive() && coordinator->workerCountForTesting() == 0; }, 5000);
    }

    QString workFolder(const QUuid& id) { return downloads + "/" + PersistedJson::uuidString(id); }
};

} // namespace

TEST_F(CoordinatorTest, FirstStartWritesTheEmptyJournal)
{
    EXPECT_TRUE(QFileInfo(documents + "/Media").isDir());
    // Read without waiting: the journal is on disk by the time the constructor returns. The exact
    // comparison below also shows that no key is written for a local import when none is pending.
    const QJsonObject journal = QJsonDocument::fromJson(readFile(journalPath)).object();
    EXPECT_EQ(journal, (QJsonObject{{"version", 1}, {"jobs", QJsonArray()}, {"origins", QJsonArray()}}));
    EXPECT_TRUE(coordinator->jobs().isEmpty());
}

TEST_F(CoordinatorTest, StartUpRecovery)
{
    stop();
    const QJsonObject base = video(ytID(1)).toJson();
    // Gives each record its own id and video id, so the three jobs differ in more than their state
    // and none can pass for a duplicate of another.
    const auto jobJson = [&](const char* state, int n) {
        QJsonObject v = base;
        v.insert("videoID", ytID(n));
        return QJsonObject{{"id", PersistedJson::uuidString(QUuid::createUuid())}, {"video", v}, {"quality", 1080},
                           {"added", 700000000.5}, {"state", state}};
    };
    // The origin has an empty video id, quality 0 and no platform key. It has to load all the
    // same, with its platform left unset.
    writeFile(journalPath, QJsonDocument(QJsonObject{{"version", 1},
                                                     {"jobs", QJsonArray{jobJson("queued", 1), jobJson("downloading", 2),
                                                                         jobJson("failed", 3)}},
                                                     {"origins", QJsonArray{QJsonObject{
                                                                     {"id", PersistedJson::uuidString(QUuid::createUuid())},
                                                                     {"videoID", ""},
                                                                     {"quality", 0}}}}})
                               .toJson());
    start();
    QList<State> states;
    for (const DownloadJob& j : coordinator->jobs()) {
        states.append(j.state);
    }
    // Jobs that were queued or downloading when the journal was written come back as interrupted;
    // the failed one keeps its state.
    EXPECT_EQ(states, (QList<State>{State::interrupted, State::interrupted, State::failed}));
    // The corrected states are already saved, so the file and the list in memory agree before
    // anything else happens.
    EXPECT_EQ(DownloadCoordinator::Journal::fromJson(QJsonDocument::fromJson(readFile(journalPath)).object()).jobs,
              coordinator->jobs());
    EXPECT_FALSE(coordinator->journal().origins.first().platform);
    EXPECT_FALSE(coordinator->hasActiveDownloads());
    QTest::qWait(50);
    EXPECT_TRUE(engine.downloads.isEmpty()); // nothing starts by itself

    // Another version is refused and the file stays as it is.
    stop();
    const QByteArray future = R"({"version":2,"jobs":[],"origins":[]})";
    writeFile(journalPath, future);
    // The refusal comes out of the constructor, so no coordinator exists afterwards. The next
    // start can therefore be tried without another stop.
    EXPECT_EQ(codeOf([&] { start(); }), QStringLiteral("download_storage_error"));
    EXPECT_EQ(readFile(journalPath), future);
    writeFile(journalPath, R"({"version":1,"jobs":[]})");
    // A missing "origins" key is a decoding error with a type of its own, unlike the unsupported
    // version, which arrives as a LibraryFailure with a code.
    EXPECT_THROW(start(), JsonDecodingError);
}

TEST(CoordinatorStartTest, AnUnreadableJournalLeavesTheLibraryUsable)
{
    QTemporaryDir dir;
    const QString support = dir.path() + "/support";
    const QString journal = support + "/Downloads/downloads.json";
    // This is well-formed JSON of version 1, so it gets past the parser and the version number,
    // and it is the content that cannot be decoded.
    const QByteArray stored = R"({"version":1,"origins":[],"jobs":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                              R"("video":{"videoID":"dQw4w9WgXcQ","title":"T","qualities":[1],"defaultQuality":1},)"
                              R"("quality":1,"added":1,"state":"paused"}]})";
    writeFile(journal, stored);
    MediaLibraryService library(support, dir.path() + "/documents", true);
    FakeDownloadEngine engine;
    // The failure is not thrown: the caller gets no coordinator, and the reason is left in the
    // library's error code while the library itself becomes ready. The journal bytes are compared
    // afterwards to show that recovery did not overwrite them.
    const auto coordinator = DownloadCoordinator::startInsideLibraryRecovery(library, support + "/Downloads", engine);
    EXPECT_FALSE(coordinator);
    EXPECT_TRUE(library.isReady());
    EXPECT_EQ(library.errorCode(), std::optional<QString>(QStringLiteral("download_storage_error")));
    EXPECT_EQ(readFile(journal), stored);

    // A readable journal starts the downloads inside the same recovery.
    QTemporaryDir other;
    MediaLibraryService fresh(other.path() + "/support", other.path() + "/documents", true);
    const auto working = DownloadCoordinator::startInsideLibraryRecovery(fresh, other.path() + "/support/Downloads", engine);
    EXPECT_TRUE(working);
    EXPECT_TRUE(fresh.isReady());
    EXPECT_FALSE(fresh.errorCode());
}

TEST_F(CoordinatorTest, SuccessfulDownloadBecomesALibraryItem)
{
    // The custom name is trimmed at both ends only; the line break in the middle survives into the
    // library item checked below.
    const QUuid id = coordinator->enqueue(video(ytID(1)), 720, QStringLiteral("  My\nvideo \n"));
    // Still queued when enqueue returns, because the worker starts later from the event loop.
    EXPECT_EQ(job(id).state, State::queued);
    auto call = download(0);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->quality, 720);
    EXPECT_EQ(call->directory, workFolder(id));
    EXPECT_EQ(job(id).state, State::resolving);
    // The fraction is visible at once, whereas the change of state has to wait for its journal
    // save. That is why the next check reads directly and the one after it waits.
    call->progress(DownloadProgress(State::downloading, 0.5));
    EXPECT_EQ(coordinator->fractions().value(id), 0.5);
    // Shown once the journal holds it.
    EXPECT_TRUE(waitUntil([&] { return job(id).state == State::downloading; }));
    FakeDownloadEngine::finish(call);
    ASSERT_TRUE(settled(id));

    const QString relative = "Media/" + PersistedJson::uuidString(id) + ".mp4";
    EXPECT_EQ(job(id).state, State::completed);
    EXPECT_EQ(job(id).relativeFile, relative);
    EXPECT_FALSE(job(id).errorCode);
    EXPECT_TRUE(QFileInfo(documents + "/" + relative).isFile());
    // A successful import removes the work folder; a failed download keeps its folder, as other
    // tests here check.
    EXPECT_FALSE(QFileInfo::exists(workFolder(id)));
    EXPECT_TRUE(coordinator->fractions().isEmpty());
    ASSERT_EQ(coordinator->journal().origins.size(), 1);
    EXPECT_EQ(coordinator->journal().origins[0],
              (DownloadCoordinator::Origin{id, ytID(1), 720, Platform::youtube, std::nullopt}));
    ASSERT_EQ(coordinator->items().size(), 1);
    EXPECT_EQ(coordinator->items()[0].name, QStringLiteral("My\nvideo"));
    EXPECT_EQ(coordinator->items()[0].duration, 42.0);

    // Enqueueing it again answers the library item without writing anything.
    const int writes = journalWrites;
    EXPECT_EQ(coordinator->enqueue(video(ytID(1)), 720), id);
    EXPECT_EQ(journalWrites, writes);

    // With the file gone, a retry downloads again and keeps the one origin.
    QFile::remove(documents + "/" + relative);
    // A completed job may be retried once its file is gone. The old relative path is dropped
    // before retry returns, so the record no longer points at the missing file.
    coordinator->retry(id);
    EXPECT_FALSE(job(id).relativeFile);
    // Index 1 is the second request to the engine, which shows that the retry really downloads
    // again.
    FakeDownloadEngine::finish(download(1));
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(job(id).state, State::completed);
    EXPECT_EQ(coordinator->journal().origins.size(), 1);
    EXPECT_EQ(coordinator->items().size(), 1);

    // Deleting the item removes the file, the item and its origin; the same video is new again.
    coordinator->deleteItem(coordinator->items()[0]);
    EXPECT_TRUE(coordinator->items().isEmpty());
    EXPECT_TRUE(coordinator->journal().origins.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(documents + "/" + relative));
    // The old id came back earlier only because the origin and the item were there. With both
    // removed, the same video gets a new job and a new id.
    EXPECT_NE(coordinator->enqueue(video(ytID(1)), 720), id);
}

// Deleting an item and moving it to the private space both refuse an item whose download is at
// work and otherwise leave no plain file and no origin behind; the move takes the job record too.
TEST_F(CoordinatorTest, DeletionAndPrivateMovesRefuseItemsAtWorkAndLeaveNoFileBehind)
{
    struct Operation {
        const char* what;
        std::function<void(const MediaLibraryItem&)> run;
        // Whether the job record goes along with the item: the private move takes it, while a
        // plain deletion leaves it in the download history.
        bool removesRecord;
    };
    const QList<Operation> operations = {
        {"delete", [&](const MediaLibraryItem& item) { coordinator->deleteItem(item); }, false},
        {"move to the private space", [&](const MediaLibraryItem& item) { coordinator->removeForPrivacy(item); }, true},
    };
    int n = 0;
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.what);
        const QUuid done = coordinator->enqueue(video(ytID(++n)), 1080);
        // The worker has not started yet when enqueue returns, so the current number of calls is
        // the index the new call will get.
        FakeDownloadEngine::finish(download(int(engine.downloads.size())));
        ASSERT_TRUE(settled(done));
        // The end of each round empties the library, so the first entry can only be the video that
        // has just finished; the assertion below guards that assumption.
        const MediaLibraryItem item = *library->entries().cbegin();
        ASSERT_EQ(item.id, done);
        const QString file = documents + "/" + item.source.value;
        ASSERT_TRUE(QFileInfo::exists(file));

        // An item whose job downloads again.
        const QUuid running = coordinator->enqueue(video(ytID(++n)), 1080);
        ASSERT_TRUE(download(int(engine.downloads.size())));
        const QString relative = "Media/" + PersistedJson::uuidString(running) + ".mp4";
        // Creates by hand the file and item that an earlier download of this job would have left,
        // so the item exists while its job is at work.
        writeFile(documents + "/" + relative, "an earlier copy");
        library->save(MediaLibraryItem(running, "busy", MediaLibraryItem::Source::file(relative), QDateTime::currentDateTimeUtc()));
        const QByteArray journalBefore = readFile(journalPath);
        // The refusal has to come before any change. The item, its file and the journal bytes are
        // each compared with what was there before the call.
        EXPECT_EQ(codeOf([&] { operation.run(library->entries().first()); }), QStringLiteral("private_item_busy"));
        EXPECT_EQ(library->entries().first().id, running);
        EXPECT_TRUE(QFileInfo::exists(documents + "/" + relative));
        EXPECT_EQ(readFile(journalPath), journalBefore);

        // Goes through although another download is still running: being busy is judged for each
        // item, not for the coordinator as a whole.
        operation.run(item);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(std::none_of(library->entries().begin(), library->entries().end(),
                                 [&](const MediaLibraryItem& i) { return i.id == done; }));
        // Decoded from the file with no waiting, so the operation has to have saved the journal
        // before it returns.
        const DownloadCoordinator::Journal saved = DownloadCoordinator::Journal::decode(readFile(journalPath));
        EXPECT_TRUE(std::none_of(saved.origins.begin(), saved.origins.end(),
                                 [&](const DownloadCoordinator::Origin& origin) { return origin.id == done; }));
        EXPECT_EQ(std::any_of(saved.jobs.begin(), saved.jobs.end(), [&](const DownloadJob& j) { return j.id == done; }),
                  !operation.removesRecord);

        // Clears the way for the next round: settled() needs the worker count to drop to zero, and
        // the round relies on finding its own item first in the library.
        coordinator->cancel(running);
        ASSERT_TRUE(settled(running));
        library->remove(running);
    }
}

TEST_F(CoordinatorTest, EnqueueDeduplication)
{
    const QUuid first = coordinator->enqueue(video(ytID(1)), 1080);
    EXPECT_EQ(coordinator->enqueue(video(ytID(1)), 1080), first);
    // Video and quality together identify a download, so the same video at 720 is a second job
    // beside the one at 1080.
    const QUuid other = coordinator->enqueue(video(ytID(1)), 720);
    EXPECT_NE(other, first);
    // The video offers 1080 and 720 only, and a quality outside its list is refused instead of
    // being rounded to a neighbour.
    EXPECT_EQ(codeOf([&] { coordinator->enqueue(video(ytID(1)), 480); }), QStringLiteral("quality_unavailable"));
    // The name is trimmed before it is judged, so white space alone counts as an empty name.
    EXPECT_EQ(codeOf([&] { coordinator->enqueue(video(ytID(1)), 1080, QStringLiteral(" \n ")); }),
              QStringLiteral("library_video_name_invalid"));
    DownloadVideo linked = video(ytID(2));
    // A YouTube video that also carries a source URL is refused, although the URL itself is
    // ordinary.
    linked.sourceURL = QStringLiteral("https://video.example.com/");
    EXPECT_EQ(codeOf([&] { coordinator->enqueue(linked, 1080); }), QStringLiteral("unsupported_url"));

    // Failed jobs: a xiaohongshu job takes the new share token, a youtube job keeps its video.
    coordinator->cancel(first);
    coordinator->cancel(other);
    ASSERT_TRUE(settled(first) && settled(other));
    const QString noteID = QStringLiteral("0123456789abcdef01234567");
    DownloadVideo note = video(noteID, {720}, Platform::xiaohongshu);
    const QUuid noteJob = coordinator->enqueue(note, 720);
    coordinator->cancel(noteJob);
    ASSERT_TRUE(settled(noteJob));
    note.shareToken = QStringLiteral("fresh");
    // Enqueueing a cancelled job again returns its id and takes over the new token, but does not
    // start it: the state stays cancelled until a retry.
    EXPECT_EQ(coordinator->enqueue(note, 720), noteJob);
    EXPECT_EQ(job(noteJob).state, State::cancelled);
    EXPECT_EQ(job(noteJob).video.shareToken, std::optional<QString>(QStringLiteral("fresh")));
    EXPECT_EQ(coordinator->enqueue(video(ytID(1)), 1080, QStringLiteral("New title")), first);
    EXPECT_EQ(job(first).video.title, QStringLiteral("Title ") + ytID(1));

    // A failed save leaves the journal as it was.
    failWrites = true;
    const qsizetype count = coordinator->jobs().size();
    // The error reaches the caller of enqueue, so the call does not return until its save has
    // succeeded or failed. The job must not stay in the list after a failure.
    EXPECT_NE(codeOf([&] { coordinator->enqueue(video(ytID(9)), 1080); }), QStringLiteral("success"));
    EXPECT_EQ(coordinator->journal().jobs.size(), count);
    failWrites = false;

    runTask(coordinator->shutdown());
    // 1080 is among the offered qualities; the code is simply the answer that enqueue gives once
    // the coordinator has been shut down.
    EXPECT_EQ(codeOf([&] { coordinator->enqueue(video(ytID(9)), 1080); }), QStringLiteral("quality_unavailable"));
}

TEST_F(CoordinatorTest, FourJobsRunThreeAtATime)
{
    QList<QUuid> ids;
    for (int n = 1; n <= 4; ++n) {
        ids.append(coordinator->enqueue(video(ytID(n)), 1080));
    }
    ASSERT_TRUE(download(2));
    // Gives a fourth worker time to appear, since the wait above ends as soon as the third call is
    // there.
    QTest::qWait(100);
    EXPECT_EQ(engine.downloads.size(), 3);
    EXPECT_EQ(engine.downloads[0]->video.videoID, ytID(1));
    EXPECT_EQ(engine.downloads[2]->video.videoID, ytID(3));
    EXPECT_EQ(job(ids[3]).state, State::queued);
    EXPECT_TRUE(coordinator->hasActiveDownloads());
    // Ends the second call with a failure. That frees one of the three slots, and the job still
    // queued takes it while the first and third keep running.
    engine.downloads[1]->error = std::make_exception_ptr(LibraryFailure(QStringLiteral("login_required")));
    auto fourth = download(3);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->video.videoID, ytID(4));
    EXPECT_EQ(job(ids[1]).state, State::failed);
    EXPECT_EQ(job(ids[1]).errorCode, std::optional<QString>(QStringLiteral("login_required")));
    EXPECT_TRUE(QFileInfo::exists(workFolder(ids[1]))); // kept on failure
}

TEST_F(CoordinatorTest, ReturnedFilesThatAreNotAcceptedFailAsInvalidMedia)
{
    // Starts one job, lets the given function answer its engine call, and returns the error code.
    // Each case must end as failed with its work folder kept, whatever the answer was.
    const auto failWith = [&](int n, const std::function<void(const std::shared_ptr<FakeDownloadEngine::Call>&)>& answer) {
        const QUuid id = coordinator->enqueue(video(ytID(n)), 1080);
        auto call = download(int(engine.downloads.size()));
        answer(call);
        EXPECT_TRUE(settled(id));
        EXPECT_EQ(job(id).state, State::failed);
        EXPECT_TRUE(QFileInfo::exists(workFolder(id)));
        return job(id).errorCode.value_or(QString());
    };
    EXPECT_EQ(failWith(1, [](const auto& call) { FakeDownloadEngine::finish(call, "media.webm"); }), "invalid_media");
    // The file exists and has the right extension, but lies outside the folder given to the
    // engine.
    EXPECT_EQ(failWith(2, [&](const auto& call) {
                  writeFile(dir.path() + "/outside/media.mp4", "x");
                  call->file = dir.path() + "/outside/media.mp4";
              }),
              "invalid_media");
    // Here the path is inside the work folder, but it is a link to a file elsewhere. A check of
    // the path text alone would accept it.
    EXPECT_EQ(failWith(3, [&](const auto& call) {
                  writeFile(dir.path() + "/real.mp4", "x");
                  QFile::link(dir.path() + "/real.mp4", call->directory + "/media.mp4");
                  call->file = call->directory + "/media.mp4";
              }),
              "invalid_media");
    // An exception that is not a LibraryFailure has no code of its own, so the job records the
    // general storage code.
    EXPECT_EQ(failWith(4, [&](const auto& call) { call->error = std::make_exception_ptr(std::runtime_error("odd")); }),
              "download_storage_error");
    EXPECT_EQ(coordinator->items().size(), 0);
}

TEST_F(CoordinatorTest, CancelAndShutdownEndStates)
{
    const QUuid cancelled = coordinator->enqueue(video(ytID(1)), 1080);
    const QUuid interrupted = coordinator->enqueue(video(ytID(2)), 1080);
    ASSERT_TRUE(download(1));
    writeFile(workFolder(cancelled) + "/media.f1.mp4.part", "x");
    writeFile(workFolder(interrupted) + "/media.f1.mp4.part", "x");
    coordinator->cancel(cancelled);
    // Cancelling a running job only asks its worker to stop. The state changes once the worker has
    // ended, so it is waited for below.
    EXPECT_EQ(job(cancelled).state, State::resolving); // the worker records the end
    ASSERT_TRUE(waitUntil([&] { return job(cancelled).state == State::cancelled; }));
    EXPECT_EQ(job(cancelled).state, State::cancelled);
    EXPECT_FALSE(job(cancelled).errorCode);
    EXPECT_FALSE(QFileInfo::exists(workFolder(cancelled)));

    const QUuid queued = coordinator->enqueue(video(ytID(3)), 1080);
    const QUuid waiting = coordinator->enqueue(video(ytID(4)), 1080);
    const QUuid last = coordinator->enqueue(video(ytID(5)), 1080);
    // Calls 0 and 1 belong to the first two jobs and 2 and 3 to the next two. With one job
    // cancelled, three are running again and the last has to wait.
    ASSERT_TRUE(download(3));
    EXPECT_EQ(job(last).state, State::queued);
    writeFile(workFolder(last) + "/media.f1.mp4.part", "x"); // left by an earlier run
    coordinator->cancel(last); // no worker: cancelled at once, with its folder
    EXPECT_EQ(job(last).state, State::cancelled);
    EXPECT_FALSE(QFileInfo::exists(workFolder(last)));
    Q_UNUSED(queued);
    Q_UNUSED(waiting);

    runTask(coordinator->shutdown());
    EXPECT_EQ(job(interrupted).state, State::interrupted);
    // An interrupted job keeps its partial file for a later retry, whereas the cancelled jobs
    // above lost their folders.
    EXPECT_TRUE(QFileInfo::exists(workFolder(interrupted) + "/media.f1.mp4.part"));
    for (const DownloadJob& j : coordinator->jobs()) {
        EXPECT_FALSE(j.isActive());
    }
    EXPECT_FALSE(coordinator->hasActiveDownloads());
    coordinator->retry(interrupted); // nothing while stopping
    EXPECT_EQ(job(interrupted).state, State::interrupted);
}

// Quitting waits for the journal's writer: once the shutdown has ended, the file says what the
// jobs ended as, however slow the disk; the queued job is marked by the shutdown's own last save.
TEST_F(CoordinatorTest, ShutdownEndsOnlyOnceTheJournalIsWritten)
{
    QList<QUuid> ids;
    // One job more than may run at a time, so the shutdown meets both running jobs and one that
    // has no worker.
    for (int n = 1; n <= DownloadCoordinator::maximumConcurrentDownloads + 1; ++n) {
        ids << coordinator->enqueue(video(ytID(n)), 1080);
    }
    ASSERT_TRUE(download(DownloadCoordinator::maximumConcurrentDownloads - 1));
    // Takes the place of the fixture's writer after the jobs have started, so the saves made while
    // stopping are the slow ones.
    coordinator->setJournalWriterForTesting([](const QString& path, const QByteArray& bytes) {
        QThread::msleep(200); // a slow disk
        writeFile(path, bytes);
        return std::error_code();
    });
    runTask(coordinator->shutdown());
    // Read with no further wait: a shutdown that ended before its last save would still show an
    // older state here.
    const QJsonArray saved = QJsonDocument::fromJson(readFile(journalPath)).object()["jobs"].toArray();
    ASSERT_EQ(saved.size(), ids.size());
    for (const QJsonValue& job : saved) {
        EXPECT_EQ(job.toObject()["state"], "interrupted");
    }
}

TEST_F(CoordinatorTest, ProgressReports)
{
    const QUuid youtube = coordinator->enqueue(video(ytID(1)), 1080);
    const QUuid twitter = coordinator->enqueue(video(QStringLiteral("12345"), {720}, Platform::twitter), 720);
    ASSERT_TRUE(download(1));
    auto yt = engine.downloads[0];
    auto tw = engine.downloads[1];
    const DownloadPreview preview{{{QStringLiteral("media.f1.mp4.part"), 10}, {QStringLiteral("media.f2.m4a.part"), 10}}};
    // Fractions are limited to the range 0 to 1, so -0.5 is shown as 0 and 1.7 as 1.
    yt->progress(DownloadProgress(State::downloading, -0.5, preview));
    tw->progress(DownloadProgress(State::downloading, 1.7, preview));
    EXPECT_EQ(coordinator->fractions().value(youtube), 0.0);
    EXPECT_EQ(coordinator->fractions().value(twitter), 1.0);
    EXPECT_TRUE(coordinator->previews().contains(youtube));
    // Both calls reported the same preview, yet it is kept only for the YouTube job and not for
    // the Twitter one.
    EXPECT_FALSE(coordinator->previews().contains(twitter));
    ASSERT_TRUE(coordinator->previewSource(youtube));
    EXPECT_EQ(coordinator->previewSource(youtube)->directory, workFolder(youtube) + "/");
    ASSERT_TRUE(waitUntil([&] { return job(youtube).state == State::downloading && job(twitter).state == State::downloading; }));
    // Taken after both jobs show as downloading, so the saves for that change are already counted.
    const int writes = journalWrites;
    // A fraction that is not a number must not reach the list, where it would compare unequal to
    // everything; the shown value stays 0.
    yt->progress(DownloadProgress(State::downloading, std::nan("")));
    EXPECT_EQ(coordinator->fractions().value(youtube), 0.0);
    // The count grows on the writer thread, so a save still on its way is waited for before the
    // two numbers are compared.
    coordinator->journalWritten().waitForFinished();
    EXPECT_EQ(journalWrites, writes); // same state: nothing saved

    // A journal that cannot be written stops everything until an enqueue saves again. The
    // failure comes once the write has failed; while the workers still stop, nothing is queued
    // or retried.
    const qsizetype jobs = coordinator->jobs().size();
    QString enqueued;
    QString retried;
    // Ties the connection to this scope. The handler refers to local variables, and the guard,
    // declared after them, is destroyed first and takes the connection with it.
    QObject guard;
    QObject::connect(coordinator.get(), &DownloadCoordinator::errorCodeChanged, &guard, [&] {
        // Runs inside the signal, at the moment when the error is known but the workers have not
        // all ended. Both calls below have to be refused in that state.
        EXPECT_GT(coordinator->workerCountForTesting(), 0);
        enqueued = codeOf([&] { coordinator->enqueue(video(ytID(3)), 1080); });
        retried = codeOf([&] { coordinator->retry(youtube); });
    });
    failWrites = true;
    // A new state needs a save, and this one fails. A report of the same state would not have
    // touched the journal, as checked above.
    yt->progress(DownloadProgress(State::merging));
    ASSERT_TRUE(waitUntil([&] { return coordinator->errorCode().has_value(); }));
    EXPECT_EQ(coordinator->errorCode(), std::optional<QString>(QStringLiteral("download_storage_error")));
    EXPECT_EQ(enqueued, QStringLiteral("download_storage_error"));
    EXPECT_EQ(retried, QStringLiteral("download_storage_error"));
    EXPECT_EQ(coordinator->jobs().size(), jobs);
    EXPECT_EQ(job(youtube).state, State::interrupted);
    // The failure stops both jobs, not only the one whose change could not be saved.
    EXPECT_EQ(job(twitter).state, State::interrupted);
    EXPECT_TRUE(waitUntil([&] { return coordinator->workerCountForTesting() == 0; }));
    EXPECT_TRUE(yt->ended && tw->ended);
    // The journal in memory holds the interrupted state although the disk could not take it, so
    // the next successful save can carry it.
    EXPECT_EQ(coordinator->journal().jobs[0].state, State::interrupted);
    failWrites = false;
    // With writing possible again and no worker left, the same retry is accepted and becomes the
    // engine's third call.
    coordinator->retry(youtube);
    ASSERT_TRUE(download(2));
    EXPECT_EQ(engine.downloads[2]->video.videoID, ytID(1));
}

TEST_F(CoordinatorTest, RetryAnImportThatWasInterrupted)
{
    const QUuid id = coordinator->enqueue(video(ytID(1)), 1080);
    auto call = download(0);
    FakeDownloadEngine::finish(call);
    ASSERT_TRUE(settled(id));
    // Put the job back as an interrupted import whose file already sits in the media folder.
    const QString relative = *job(id).relativeFile;
    // Takes away the library item only. The file stays in the media folder, and the retry below
    // depends on finding it there.
    library->remove(id);
    stop();
    QJsonObject journal = QJsonDocument::fromJson(readFile(journalPath)).object();
    QJsonArray jobs = journal["jobs"].toArray();
    QJsonObject record = jobs[0].toObject();
    // Only the state is changed. The record keeps its relative file, which is what marks an import
    // that was under way when the program ended.
    record["state"] = "importing";
    jobs[0] = record;
    journal["jobs"] = jobs;
    writeFile(journalPath, QJsonDocument(journal).toJson());
    start();
    EXPECT_EQ(job(id).state, State::interrupted);
    // Removing the record now would leave a file in the media folder that no item or job refers
    // to, so the import has to be finished first.
    EXPECT_EQ(codeOf([&] { coordinator->removeRecord(id); }), QStringLiteral("download_import_pending"));
    coordinator->retry(id);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(job(id).state, State::completed);
    // The count is still that of the first download: the retry saved the item from the file
    // already in place.
    EXPECT_EQ(engine.downloads.size(), 1); // no second download
    EXPECT_TRUE(QFileInfo(documents + "/" + relative).isFile());
    EXPECT_EQ(coordinator->items().size(), 1);
    EXPECT_EQ(coordinator->clearableRecordIDs(), QList<QUuid>{id});
    coordinator->clearRecords();
    EXPECT_TRUE(coordinator->jobs().isEmpty());
    EXPECT_EQ(coordinator->items().size(), 1); // the download history goes, the item stays
    // The origin outlives the cleared record, so the same video is still answered with the library
    // item's id and no new job.
    EXPECT_EQ(coordinator->enqueue(video(ytID(1)), 1080), id);
}

TEST_F(CoordinatorTest, Resolutions)
{
    QString firstOutcome;
    // Kept as a named closure, because the coroutine reads its captures through it while it is
    // suspended.
    auto first = [&]() -> QCoro::Task<void> {
        try {
            auto task = coordinator->resolveSelection(QStringLiteral("https://a.example/1"));
            co_await std::move(task);
            firstOutcome = "success";
        } catch (const CancelledError&) {
            firstOutcome = "cancelled";
        }
    };
    auto running = first();
    ASSERT_TRUE(waitUntil([&] { return engine.resolutions.size() == 1; }));
    // Remembered now, so that the removal of the folder can be checked after the first resolution
    // has been cancelled.
    const QString firstFolder = engine.resolutions[0]->directory;
    EXPECT_TRUE(firstFolder.startsWith(downloads + "/Resolve/"));
    EXPECT_TRUE(coordinator->hasActiveDownloads());
    // A second resolution replaces the first: the earlier one ends as cancelled and loses its
    // folder, while the coordinator stays active because of the new one.
    auto second = coordinator->resolve(QStringLiteral("https://a.example/2"));
    ASSERT_TRUE(waitUntil([&] { return firstOutcome == "cancelled"; }));
    EXPECT_FALSE(QFileInfo::exists(firstFolder));
    EXPECT_TRUE(coordinator->hasActiveDownloads());
    engine.resolutions[1]->resolution = DownloadResolution{video(ytID(7)), {}};
    const auto resolved = runTask(std::move(second));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->videoID, ytID(7));
    EXPECT_FALSE(coordinator->hasActiveDownloads());
    // Only the folder of each resolution is removed; the parent stays and is empty.
    EXPECT_TRUE(QFileInfo(downloads + "/Resolve").isDir());
    EXPECT_TRUE(QDir(downloads + "/Resolve").isEmpty());

    // A part resolves to its own video at the largest quality within the limit.
    const QString part = QStringLiteral("BV1xx411c7mD_p2");
    // With a limit of 600, the qualities 1080 and 720 are too large and 480 is chosen. The "_p2"
    // at the end of the id becomes "?p=2" in the link that the engine receives.
    auto enqueued = coordinator->enqueuePart(DownloadPart{part, QStringLiteral("p2"), std::nullopt}, 600);
    ASSERT_TRUE(waitUntil([&] { return engine.resolutions.size() == 3; }));
    EXPECT_EQ(engine.resolutions[2]->link, QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD?p=2"));
    engine.resolutions[2]->resolution = DownloadResolution{video(part, {1080, 720, 480}, Platform::bilibili), {}};
    const auto id = runTask(std::move(enqueued));
    ASSERT_TRUE(id);
    EXPECT_EQ(job(*id).quality, 480);
    // With a limit of 0 the part is refused before the engine is asked, so the number of
    // resolutions stays at 3.
    EXPECT_EQ(codeOf([&] { runTask(coordinator->enqueuePart(DownloadPart{part, {}, {}}, 0)); }), QStringLiteral("unavailable_part"));
    EXPECT_EQ(engine.resolutions.size(), 3);

    runTask(coordinator->shutdown());
    // After the shutdown a new resolution ends as cancelled at once and does not reach the engine.
    EXPECT_EQ(codeOf([&] { runTask(coordinator->resolve(QStringLiteral("x"))); }), QStringLiteral("cancelled"));
    EXPECT_EQ(engine.resolutions.size(), 3);
}

// A link to a local host written with the root's final dot is refused when it is queued, not
// later by the site script: the list does not grow and nothing is saved or started.
TEST_F(CoordinatorTest, ALocalHostWithAFinalDotIsNeverQueued)
{
    const QByteArray journalBefore = readFile(journalPath);
    // The last link is the loopback address in another spelling: 0x7f is 127 and the short form
    // fills in zeros, giving 127.0.0.1.
    for (const char* link : {"http://localhost./a", "http://printer.local./a", "http://0x7f.1./a"}) {
        const DownloadVideo local(QString(64, u'a'), "T", {}, {0}, 0, Platform::website, {}, {}, QString::fromLatin1(link));
        EXPECT_EQ(codeOf([&] { coordinator->enqueue(local, 0); }), QStringLiteral("unsupported_url")) << link;
    }
    EXPECT_TRUE(coordinator->jobs().isEmpty());
    EXPECT_EQ(readFile(journalPath), journalBefore);
    runEventsFor(50); // a worker would start from the event loop
    EXPECT_TRUE(engine.downloads.isEmpty());
}

// A part whose resolution names another part, or another video, is not queued as that one.
TEST_F(CoordinatorTest, APartResolvedToAnotherPartIsRefused)
{
    const QString asked = QStringLiteral("BV1xx411c7mD_p2");
    // Each answer differs in one respect: the first is another part of the same video, the second
    // the same part number of another video.
    const QList<DownloadVideo> answers = {video(QStringLiteral("BV1xx411c7mD_p3"), {720}, Platform::bilibili),
                                          video(QStringLiteral("BV1yy411c7mD_p2"), {720}, Platform::bilibili)};
    for (const DownloadVideo& answer : answers) {
        // Taken before the call, so it is the index of the resolution this part is about to
        // request.
        const qsizetype index = engine.resolutions.size();
        auto enqueued = coordinator->enqueuePart(DownloadPart{asked, QStringLiteral("p2"), std::nullopt}, 1080);
        ASSERT_TRUE(waitUntil([&] { return engine.resolutions.size() > index; }));
        engine.resolutions[index]->resolution = DownloadResolution{answer, {}};
        EXPECT_EQ(outcome(std::move(enqueued)), QStringLiteral("unavailable_part")) << answer.videoID.toStdString();
    }
    EXPECT_TRUE(coordinator->jobs().isEmpty());
    EXPECT_TRUE(engine.downloads.isEmpty());
}

// What "Clear" takes away: finished, cancelled and failed records, but never an interrupted job
// (it can still be resumed) nor a failed one whose file already went to the media folder.
TEST_F(CoordinatorTest, ClearingRecordsKeepsInterruptedJobsAndPendingImports)
{
    stop();
    // One row for each stored record: its state, whether it names a file in the media folder, and
    // whether clearing is expected to remove it.
    struct Record {
        const char* state;
        bool hasFile;
        bool cleared;
    };
    // The order counts: the ids are collected in this order and compared as lists, so clearing
    // also has to keep the remaining records in sequence.
    const QList<Record> records = {
        {"completed", true, true},    {"cancelled", false, true},    {"failed", false, true},
        {"failed", true, false},      {"interrupted", false, false}, {"interrupted", true, false},
        {"downloading", false, false}, // comes back interrupted
    };
    QJsonArray jobs;
    QList<QUuid> expectedKept;
    QList<QUuid> expectedCleared;
    for (int n = 0; n < records.size(); ++n) {
        const QUuid id = QUuid::createUuid();
        QJsonObject record{{"id", PersistedJson::uuidString(id)}, {"video", video(ytID(n)).toJson()}, {"quality", 1080},
                           {"added", 700000000.5}, {"state", records[n].state}};
        if (records[n].hasFile) {
            record.insert("relativeFile", "Media/" + PersistedJson::uuidString(id) + ".mp4");
        }
        jobs.append(record);
        (records[n].cleared ? expectedCleared : expectedKept).append(id);
    }
    writeFile(journalPath,
              QJsonDocument(QJsonObject{{"version", 1}, {"jobs", jobs}, {"origins", QJsonArray()}}).toJson());
    start();
    EXPECT_EQ(coordinator->clearableRecordIDs(), expectedCleared);
    coordinator->clearRecords();
    QList<QUuid> kept;
    for (const DownloadJob& j : coordinator->jobs()) {
        kept.append(j.id);
    }
    EXPECT_EQ(kept, expectedKept);
    // The file is read back at once, so the shorter list has been saved by the time clearRecords
    // returns.
    EXPECT_EQ(DownloadCoordinator::Journal::decode(readFile(journalPath)).jobs, coordinator->jobs());
}

// A preview position recorded during a download, or later on the finished video, replaces the
// library item's own position only when it was left strictly later.
TEST_F(CoordinatorTest, APreviewPositionReplacesTheLibrarysOnlyWhenLater)
{
    const QDateTime played = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // The library's own position is 10 throughout and the preview's is 20, so the number found
    // afterwards tells which of the two was kept.
    const PortableResumeState own(10, 100, 1, played);
    const auto itemOf = [&](const QUuid& id) {
        for (const MediaLibraryItem& item : library->entries()) {
            if (item.id == id) {
                return item;
            }
        }
        throw std::runtime_error("no such item");
    };
    // Gives -1 for an item without a position, which cannot be mistaken for either 10 or 20.
    const auto positionOf = [&](const QUuid& id) {
        const MediaLibraryItem item = itemOf(id);
        return item.resume ? item.resume->position : -1.0;
    };
    struct Case {
        const char* what;
        qint64 seconds; // the preview's, after the library's own
        bool replaces;
    };
    // The first case sets the boundary: with equal times the library keeps its own position, so
    // the comparison has to be strict.
    const QList<Case> cases = {{"at the same moment", 0, false}, {"later", 1, true}, {"earlier", -1, false}};

    // At the end of a download whose library item already holds a position.
    for (int n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].what);
        const QUuid id = coordinator->enqueue(video(ytID(n)), 1080);
        // Each round starts exactly one download, so the round number is also the index of its
        // call.
        auto call = download(n);
        ASSERT_TRUE(call);
        coordinator->recordPreviewProgress(id, PortableResumeState(20, 100, 1, played.addSecs(cases[n].seconds)));
        ASSERT_TRUE(waitUntil([&] { return job(id).previewResume.has_value(); })); // shown once written
        // Saved under the job's id while the download is still running, so the import finds an
        // item with a position of its own instead of creating one.
        MediaLibraryItem item(id, "Held", MediaLibraryItem::Source::file("Media/" + PersistedJson::uuidString(id) + ".mp4"),
                              QDateTime::currentDateTimeUtc());
        item.resume = own;
        library->save(item);
        FakeDownloadEngine::finish(call);
        ASSERT_TRUE(settled(id));
        ASSERT_EQ(job(id).state, State::completed);
        EXPECT_EQ(positionOf(id), cases[n].replaces ? 20 : 10);
    }

    // A preview of the finished video.
    const QUuid finished = coordinator->enqueue(video(ytID(9)), 1080);
    // The three rounds above used calls 0 to 2, so this video is call 3.
    FakeDownloadEngine::finish(download(int(cases.size())));
    ASSERT_TRUE(settled(finished));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediaLibraryItem item = itemOf(finished);
        // Put back for each case, because the "later" case leaves 20 behind and the next would
        // otherwise start from that.
        item.resume = own;
        library->save(item);
        // The job is complete, so the position goes straight to the library item and is visible on
        // return. Nothing is stored in the job, as the last check shows.
        coordinator->recordPreviewProgress(finished, PortableResumeState(20, 100, 1, played.addSecs(c.seconds)));
        EXPECT_EQ(positionOf(finished), c.replaces ? 20 : 10);
        EXPECT_FALSE(job(finished).previewResume);
    }
}

// A playback checkpoint of a library video: the coordinator's items show its progress, and the
// library changes its list in place (a copy kept here made it copy every item, each 5 s).
TEST_F(CoordinatorTest, ItsItemsFollowACheckpointWithoutALibraryCopy)
{
    const QDateTime added = QDateTime::currentDateTimeUtc();
    QList<QUuid> ids;
    for (int n = 0; n < 3; ++n) {
        ids.append(QUuid::createUuid());
        library->save(MediaLibraryItem(ids.last(), QStringLiteral("Video %1").arg(n),
                                       MediaLibraryItem::Source::file("Media/" + PersistedJson::uuidString(ids.last()) + ".mp4"),
                                       added.addSecs(n)));
    }
    ASSERT_EQ(coordinator->items().size(), 3);
    // The address of the list's storage. QList shares its data between copies and duplicates it on
    // the first change while shared, so a copy held elsewhere would make the address change.
    const MediaLibraryItem* listed = library->entries().constData();
    QSignalSpy itemsChanged(coordinator.get(), &DownloadCoordinator::itemsChanged);

    // The record is matched to the item through the text form of its id, so it has to be written
    // exactly as PersistedJson writes it.
    MediaRecord record(PersistedJson::uuidString(ids[1]), QStringLiteral("Video 1"), {});
    record.position = 42;
    record.duration = 100;
    record.lastPlayed = added;
    library->recordPlaybackProgress(record);
    // The same address after the update means the item was changed in place.
    EXPECT_EQ(library->entries().constData(), listed);
    // The coordinator still has to announce the change, and exactly once for one checkpoint.
    EXPECT_EQ(itemsChanged.count(), 1);
    const auto shown = std::find_if(coordinator->items().cbegin(), coordinator->items().cend(),
                                    [&](const MediaLibraryItem& item) { return item.id == ids[1]; });
    ASSERT_NE(shown, coordinator->items().cend());
    ASSERT_TRUE(shown->resume.has_value());
    EXPECT_EQ(shown->resume->position, 42);
}

// A "Media" folder that is a symbolic link takes no download, even when it points inside the
// documents folder: the job fails, the file stays in its work folder and the library gains
// nothing.
TEST_F(CoordinatorTest, AMediaFolderThatIsALinkTakesNoDownload)
{
    // The coordinator has already started and created a real folder by now, so a look at start-up
    // alone would miss the link; it has to be noticed when the file is about to be moved.
    ASSERT_TRUE(QDir(documents).rename("Media", "Real"));
    ASSERT_TRUE(QFile::link(documents + "/Real", documents + "/Media"));
    const QUuid id = coordinator->enqueue(video(ytID(1)), 1080);
    FakeDownloadEngine::finish(download(0));
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(job(id).state, State::failed);
    EXPECT_EQ(job(id).errorCode, std::optional<QString>(QStringLiteral("download_storage_error")));
    // The finished download is not lost: it stays in the work folder, and nothing was written
    // through the link.
    EXPECT_TRUE(QFileInfo(workFolder(id) + "/media.mp4").isFile());
    EXPECT_TRUE(QDir(documents + "/Real").isEmpty());
    EXPECT_TRUE(library->entries().isEmpty());
}
