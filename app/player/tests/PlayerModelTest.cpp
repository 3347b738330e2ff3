/*
 * Checks how the player model behaves over its life: which roles touch the stores, how a store
 * that fails at start is reported, how shutdown ends, and when frame capture and
 * picture-in-picture are offered. The model learns about the engine by polling it, so tests change
 * the fake engine's fields and then let events run until a tick has seen them. The fixture's
 * engine pointer follows the model made last, so checks on the engine after a second makeModel
 * concern the new one. Files the model reads while it is being built are put in the support folder
 * beforehand.
 */
#include "app/player/tests/PlayerTestSupport.h"

#include "data/PlaybackLibraryStore.h"
#include "platform/Bookmark.h"
#include "platform/testsupport/TaskSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <sqlite3.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class PlayerModelTest : public PlayerFixture {};

TEST_F(PlayerModelTest, PrivateAndPreviewPlayersNeverTouchThePlaybackStoreNorOfferReopen)
{
    // A last-file bookmark exists: only the main player may offer it.
    const QString file = makeFile(QStringLiteral("files/a.mp4"));
    LastFileStore(support()).save(*Bookmark::create(file));

    // The private role comes first, then the preview role. Neither pass may create the database,
    // which is why its absence is checked again after the loop.
    for (auto [isPrivate, isPreview] : {std::pair{true, false}, std::pair{false, true}}) {
        PlayerModel& model = makeModel(isPrivate, isPreview);
        EXPECT_FALSE(model.canReopen());
        EXPECT_EQ(model.library(), nullptr);
        EXPECT_FALSE(model.errorKey().has_value());
        EXPECT_FALSE(QFile::exists(supportFile(QStringLiteral("playback.sqlite"))));

        // Opening does nothing in these roles: no flags, no message, nothing opened.
        model.open({QUrl::fromLocalFile(file)}, true);
        model.openNetwork(NetworkMedia(QStringLiteral("https://example.com/a.mp4")));
        model.openManaged(QUrl::fromLocalFile(file), MediaLibraryItem());
        // Lets an open that was only deferred come through before the check that nothing was
        // opened.
        QTest::qWait(40);
        EXPECT_TRUE(engine->fake.opened.isEmpty());
        EXPECT_FALSE(model.errorKey().has_value());
        // On a main player the append flag used above would have opened the panel, so a closed
        // panel shows that the call was dropped as a whole.
        EXPECT_FALSE(model.showsLibrary());
        EXPECT_FALSE(model.networkMedia().has_value());
    }
    EXPECT_FALSE(QFile::exists(supportFile(QStringLiteral("playback.sqlite"))));

    PlayerModel& main = makeModel();
    EXPECT_TRUE(main.canReopen());
    EXPECT_NE(main.library(), nullptr);
    EXPECT_TRUE(QFile::exists(supportFile(QStringLiteral("playback.sqlite"))));
}

TEST_F(PlayerModelTest, AnUnopenablePlaybackStoreIsReportedAndLoadsStillSaveTheLastFile)
{
    const QString file = makeFile(QStringLiteral("files/clip.mp4"));
    for (int variant = 0; variant < 2; ++variant) {
        // Each pass needs an empty folder. Otherwise the second would find the folder left at the
        // database path, and also the bookmark saved by the first, which would make canReopen true
        // from the start.
        QDir(support()).removeRecursively();
        QDir().mkpath(support());
        const QString store = supportFile(QStringLiteral("playback.sqlite"));
        if (variant == 0) {
            QDir().mkpath(store); // a folder where the database belongs
        } else {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(store.toUtf8().constData(), &db), SQLITE_OK);
            sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr); // a newer schema
            sqlite3_close(db);
        }
        PlayerModel& model = makeModel();
        EXPECT_EQ(model.errorKey(), QStringLiteral("library_save_error")) << variant;
        EXPECT_EQ(model.library(), nullptr);
        EXPECT_FALSE(model.canReopen());

        // Clears the start-up error, so that the check at the end of the pass shows that loading
        // and saving raised no new one.
        model.setErrorKey(std::nullopt);
        const QUrl url = QUrl::fromLocalFile(file);
        model.open({url}, false);
        ASSERT_TRUE(playOpened(model, url));
        ASSERT_TRUE(waitUntil([&] { return model.canReopen(); })) << variant;
        const auto saved = model.store().load();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(Bookmark::resolve(*saved)->path, file);
        EXPECT_FALSE(model.errorKey().has_value());
        // Destroys the model before the next pass deletes the support folder it works in.
        models.clear();
    }
}

TEST_F(PlayerModelTest, AFailedLastFileReadLeavesReopenOffWithoutAMessage)
{
    QDir().mkpath(supportFile(QStringLiteral("last-file.bookmark")) + QStringLiteral("/x")); // unreadable as a file
    PlayerModel& model = makeModel();
    EXPECT_FALSE(model.canReopen());
    EXPECT_FALSE(model.errorKey().has_value());
}

TEST_F(PlayerModelTest, ShutdownOfAnIdlePlayerAnswersAtOnce)
{
    PlayerModel& model = makeModel();
    // Answered before any event is processed: no 20 ms step was waited.
    const auto answer = runTask(model.shutdown(), 0);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    // The counterpart of the failed stops below: only a shutdown that succeeds shuts the engine
    // down and ends the polling.
    EXPECT_EQ(engine->shutdowns, 1);
    EXPECT_FALSE(model.isPolling());
}

TEST_F(PlayerModelTest, AStopThatNeverCompletesAnswersFalseWithStopErrorAtTheDeadline)
{
    // The last argument is the stop deadline in seconds. The elapsed time is checked against 280
    // ms rather than 300, which leaves room for coarse timers.
    PlayerModel& model = makeModel(false, false, 0.3);
    const QString file = makeFile(QStringLiteral("files/clip.mp4"));
    model.open({QUrl::fromLocalFile(file)}, false);
    ASSERT_TRUE(playOpened(model, QUrl::fromLocalFile(file)));
    // Set only once the file is playing, so that opening it is not affected and shutdown is the
    // first to meet a stop that does not complete.
    engine->fake.stopsAtOnce = false; // every stop leaves the engine loading

    QElapsedTimer timer;
    timer.start();
    const auto answer = runTask(model.shutdown());
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_GE(timer.elapsed(), 280);
    EXPECT_EQ(model.errorKey(), QStringLiteral("stop_error"));
    // After a failed stop the engine is left running and the model keeps polling it, so its state
    // goes on following the engine.
    EXPECT_EQ(engine->shutdowns, 0);
    EXPECT_TRUE(model.isPolling());
}

TEST_F(PlayerModelTest, ACancelledShutdownAnswersFalseSilently)
{
    PlayerModel& model = makeModel();
    const QString file = makeFile(QStringLiteral("files/clip.mp4"));
    model.open({QUrl::fromLocalFile(file)}, false);
    ASSERT_TRUE(playOpened(model, QUrl::fromLocalFile(file)));
    engine->fake.stopsAtOnce = false;
    model.setErrorKey(std::nullopt);

    CancellationToken token;
    // The delay lets shutdown begin waiting before it is cancelled. The lambda holds a copy of the
    // token, so cancelling the copy has to reach the one given to shutdown.
    QTimer::singleShot(60, [token] { token.cancel(); });
    const auto answer = runTask(model.shutdown(token));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    // Giving up on request is not a failure: unlike a missed deadline, it leaves no stop_error
    // behind.
    EXPECT_FALSE(model.errorKey().has_value());
    EXPECT_EQ(engine->shutdowns, 0);
}

TEST_F(PlayerModelTest, PictureInPictureFlagsFollowTheEngineAndOneTickGivesOneFailure)
{
    PlayerModel& model = makeModel();
    // Both spies are attached before the engine changes, so the very first signals are counted
    // too.
    QSignalSpy errors(&model, &PlayerModel::errorKeyChanged);
    QSignalSpy owns(&model, &PlayerModel::ownsPiPChanged);
    engine->pipSupported = true;
    // The model compares this counter with the value it saw last. A jump from 0 to 2 between ticks
    // is one change, so it gives one error while pipFailureID still ends at 2.
    engine->pip.failureID += 2; // two failures between two ticks
    engine->pip.ownsPlayback = true;
    ASSERT_TRUE(waitUntil([&] { return model.errorKey().has_value(); }));
    // Several more ticks pass with the counter unchanged, so a model that reported the failure on
    // every tick would be caught by the count below.
    QTest::qWait(50);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(model.errorKey(), QStringLiteral("pip_error"));
    EXPECT_EQ(model.pipFailureID(), 2u);
    EXPECT_TRUE(model.ownsPiP());
    EXPECT_TRUE(model.canStartPiP());
    EXPECT_EQ(owns.count(), 1); // assigned on change only, not every tick
    EXPECT_FALSE(model.canCaptureFrame()); // picture-in-picture owns playback

    model.togglePictureInPicture();
    EXPECT_EQ(engine->pipToggles, 1);
    PlayerModel& preview = makeModel(false, true);
    preview.togglePictureInPicture();
    // The pointer now refers to the preview's engine, so this is that engine's own count and not
    // the 1 checked above.
    EXPECT_EQ(engine->pipToggles, 0);
}

TEST_F(PlayerModelTest, ClosingAPreviewOnlyAsksItsOwnerToStop)
{
    PlayerModel& model = makeModel(false, true);
    int stops = 0;
    model.previewStopRequested = [&] { ++stops; };
    model.close();
    EXPECT_EQ(stops, 1);
    // The model does not stop the engine of a preview itself; that is left to whoever set the
    // callback.
    EXPECT_EQ(engine->fake.stops, 0);
}

TEST_F(PlayerModelTest, CaptureIsRefusedWhileOpeningForAudioAndInPrivate)
{
    PlayerModel& model = makeModel();
    const QUrl url = QUrl::fromLocalFile(makeFile(QStringLiteral("files/clip.mp4")));
    model.open({url}, false);
    ASSERT_TRUE(waitUntil([&] { return engine->fake.opened.contains(url); }));
    // The engine has been given the file but has not reported playback yet, so there is no frame
    // to take.
    EXPECT_FALSE(model.canCaptureFrame()); // still loading
    ASSERT_TRUE(playOpened(model, url));
    EXPECT_TRUE(model.canCaptureFrame());
    // No events run between this line and the check, so canCaptureFrame has to ask the engine at
    // the time of the call rather than use a value from the last tick.
    engine->width = 0; // audio only
    EXPECT_FALSE(model.canCaptureFrame());

    PlayerModel& privatePlayer = makeModel(true, false);
    // Playback is running on the private player's own engine, so the refusal below comes from the
    // role and not from a player with nothing open.
    engine->fake.play(10);
    QTest::qWait(40);
    EXPECT_FALSE(privatePlayer.canCaptureFrame());
}

TEST_F(PlayerModelTest, AReleasedModelStopsPolling)
{
    PlayerModel& model = makeModel();
    FakePlayerEngine* fake = engine;
    (void)fake;
    // QPointer becomes null when its object is destroyed, which makes it the way to see that
    // clearing the list really ended the model. The reference above must not be used after that.
    QPointer<PlayerModel> watched(&model);
    models.clear();
    EXPECT_TRUE(watched.isNull());
    QTest::qWait(40); // no tick may reach the released model or its engine
}

} // namespace
