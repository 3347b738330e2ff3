/*
 * Drives a ReviewCoordinator through simulated playback and checks when it asks for a review and
 * what it saves. play() and calm() push snapshots into update(), while offerOpportunity() marks a
 * moment after which a request may follow. The date, uptime and position live in the fixture, so
 * successive calls continue one timeline. The requests counter rises only through the callback a
 * test installs, and the tests of saving read the file back through a ReviewStateStore of their
 * own.
 */
#include "core/ReviewPolicy.h"
#include "data/ReviewStateStore.h"
#include "playback/PlaybackSnapshot.h"
#include "playback/ReviewCoordinator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Feeds samples one second apart: playing ones advance the position with the uptime.
class ReviewCoordinatorTest : public ::testing::Test {
protected:
    QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Seconds on a clock separate from the date: now stays fixed while this one moves.
    double uptime = 5000;
    double position = 0;
    int requests = 0;

    // Sends seconds + 1 samples, because time lies between samples: play(181) spans 181 intervals.
    // A following play() starts with the same uptime and position as the last sample here, so the
    // seam adds no time.
    void play(ReviewCoordinator& coordinator, int seconds)
    {
        PlaybackSnapshot snapshot(PlaybackState::playing);
        for (int i = 0; i < seconds; ++i) {
            snapshot.position = position;
            coordinator.update(snapshot, true, true, false, now, uptime);
            uptime += 1;
            position += 1;
        }
        snapshot.position = position;
        coordinator.update(snapshot, true, true, false, now, uptime);
    }

    // Sends the sample first and moves the uptime afterwards, so the pause becomes visible only
    // with the next update. Two calls of calm(1) show the coordinator one second of pause, not
    // two.
    void calm(ReviewCoordinator& coordinator, double seconds, bool canPresent = true)
    {
        PlaybackSnapshot snapshot(PlaybackState::paused);
        snapshot.position = position;
        coordinator.update(snapshot, true, canPresent, false, now, uptime);
        uptime += seconds;
    }
};

TEST_F(ReviewCoordinatorTest, AsksOnceAfterPlaybackAnOpportunityAndASecondOfCalm)
{
    ReviewCoordinator coordinator;
    coordinator.requestReview = [this] { ++requests; };
    coordinator.offerOpportunity(); // nothing played yet: no opportunity
    calm(coordinator, 1);
    calm(coordinator, 1);
    EXPECT_EQ(requests, 0);

    play(coordinator, 181);
    EXPECT_GE(coordinator.state().playbackSeconds, ReviewPolicy::requiredPlaybackSeconds);
    coordinator.offerOpportunity();
    calm(coordinator, 0.5);
    calm(coordinator, 0.5, false); // cannot present: the wait starts again
    // Calm is measured from this sample. The next one comes 0.6 s later, still under a second; the
    // one after that comes at 1.2 s and triggers the request.
    calm(coordinator, 0.6);
    calm(coordinator, 0.6);
    EXPECT_EQ(requests, 0);
    calm(coordinator, 0.5);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(coordinator.automaticRequestCount(), 1);
    EXPECT_EQ(coordinator.state().lastRequest, now);

    // Never again in this run.
    play(coordinator, 200);
    coordinator.offerOpportunity();
    for (int i = 0; i < 5; ++i) {
        calm(coordinator, 1);
    }
    EXPECT_EQ(requests, 1);
}

TEST_F(ReviewCoordinatorTest, PlayingWithdrawsTheOpportunity)
{
    ReviewCoordinator coordinator;
    coordinator.requestReview = [this] { ++requests; };
    play(coordinator, 190);
    coordinator.offerOpportunity();
    play(coordinator, 2);
    for (int i = 0; i < 3; ++i) {
        calm(coordinator, 1);
    }
    EXPECT_EQ(requests, 0);
    // No further playback is needed: the seconds counted before still stand, so a new opportunity
    // and the same calm are enough.
    coordinator.offerOpportunity();
    for (int i = 0; i < 3; ++i) {
        calm(coordinator, 1);
    }
    EXPECT_EQ(requests, 1);
}

TEST_F(ReviewCoordinatorTest, SavesEveryThirtySecondsAndTheRemainderOnSuspend)
{
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath("review.json");
    auto coordinator = ReviewCoordinator::appService(file);
    play(*coordinator, 29);
    EXPECT_FALSE(QFile::exists(file));
    // The total is now 31 s, past the thirty at which the first save falls due.
    play(*coordinator, 2);
    ASSERT_TRUE(QFile::exists(file));
    const double saved = ReviewStateStore(file).load().playbackSeconds;
    EXPECT_GE(saved, 30);
    // Ten more seconds stay in memory only, as the next save is not due yet; suspend() is what
    // writes them.
    play(*coordinator, 10);
    EXPECT_EQ(ReviewStateStore(file).load().playbackSeconds, saved);
    coordinator->suspend();
    EXPECT_EQ(ReviewStateStore(file).load().playbackSeconds, coordinator->state().playbackSeconds);

    // After suspend the meter starts again: the next sample credits nothing.
    const double counted = coordinator->state().playbackSeconds;
    PlaybackSnapshot snapshot(PlaybackState::playing);
    // One second on in both position and uptime: a meter still running would credit it.
    snapshot.position = position + 1;
    coordinator->update(snapshot, true, true, false, now, uptime + 1);
    EXPECT_EQ(coordinator->state().playbackSeconds, counted);
}

TEST_F(ReviewCoordinatorTest, AFailedSaveSwitchesRequestsOff)
{
    QTemporaryDir folder;
    // A file where the state's folder belongs: nothing to load, and every save fails.
    const QString blocker = QDir(folder.path()).filePath("blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto coordinator = ReviewCoordinator::appService(blocker + "/review.json");
    // A state that does not exist yet is no failure. Saving counts as possible until a save has
    // been tried, which takes thirty seconds of playback.
    ASSERT_TRUE(coordinator->canPersist());
    coordinator->requestReview = [this] { ++requests; };
    play(*coordinator, 200);
    EXPECT_FALSE(coordinator->canPersist());
    coordinator->offerOpportunity();
    for (int i = 0; i < 5; ++i) {
        calm(*coordinator, 1);
    }
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(coordinator->automaticRequestCount(), 0);
}

TEST_F(ReviewCoordinatorTest, AnUnreadableStateSwitchesSavingOff)
{
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath("review.json");
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not json");
    broken.close();
    auto coordinator = ReviewCoordinator::appService(file);
    // The bad content is met while loading, so saving is off before any sample arrives and the
    // state keeps its defaults.
    EXPECT_FALSE(coordinator->canPersist());
    EXPECT_EQ(coordinator->state(), ReviewState{});
}

TEST_F(ReviewCoordinatorTest, AManualOpenBlocksAutomaticRequests)
{
    ReviewCoordinator coordinator;
    coordinator.requestReview = [this] { ++requests; };
    play(coordinator, 200);
    // Recorded like a request, with its date and the playback total of that moment, yet left out
    // of automaticRequestCount().
    coordinator.recordManualOpen(now);
    EXPECT_EQ(coordinator.state().lastRequest, now);
    EXPECT_EQ(coordinator.state().playbackSecondsAtLastRequest, coordinator.state().playbackSeconds);
    coordinator.offerOpportunity();
    for (int i = 0; i < 5; ++i) {
        calm(coordinator, 1);
    }
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(coordinator.automaticRequestCount(), 0);
}

} // namespace
