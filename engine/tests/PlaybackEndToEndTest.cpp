// The playback session driving the real libmpv engine, polled like the player window polls it.
#include "engine/tests/EngineTestSupport.h"

#include "data/MediaRecord.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/testsupport/MediaFixtures.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlaybackFileLease.h"
#include "playback/PlayerSession.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Nothing real is held here: release() only counts, so the test can tell a lease given back
// exactly once from one still held or released twice.
class FileLease final : public PlaybackFileLease {
public:
    FileLease(QUrl url, QString name) : m_url(std::move(url)), m_name(std::move(name)) {}
    QUrl url() const override { return m_url; }
    QString displayName() const override { return m_name; }
    void release() override { ++releases; }
    int releases = 0;

private:
    QUrl m_url;
    QString m_name;
};

MediaRecord recordFor(const QString& path)
{
    // The file URL as text is the record's identity. The lease factory below turns it back into a
    // QUrl, and the load and history checks compare against the same string, so all of them must
    // build it this way.
    const QString id = QUrl::fromLocalFile(path).toString();
    return MediaRecord(id, QFileInfo(path).fileName(), QByteArray());
}

// A copy: history() answers a temporary list.
std::optional<MediaRecord> find(const QList<MediaRecord>& records, const QString& id)
{
    for (const MediaRecord& record : records) {
        if (record.id == id) {
            return record;
        }
    }
    return std::nullopt;
}

// Registered during static initialisation, because googletest needs its environments before the
// tests run. Googletest takes ownership of the object, so nothing here deletes it.
const auto* const openGLDisplay = ::testing::AddGlobalTestEnvironment(new quorvel::RequiresOpenGLDisplay);

TEST(PlaybackEndToEndTest, AQueueOfTwoClipsPlaysThroughAndTheResumePositionIsStored)
{
    // Declared before the store and the player, so the folder is removed only after both of them
    // are gone.
    QTemporaryDir folder;
    // The first clip is short so that its end comes soon. The second needs room to resume at 6 s
    // and play on past 6.8 s without ending.
    const QString first = MediaFixtures::videoWithAudio(folder.path(), 1.5, {160, 120}, 25, "first.mp4");
    const QString second = MediaFixtures::videoWithAudio(folder.path(), 12, {160, 120}, 25, "second.mp4");
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());

    PlaybackLibraryStore store(QDir(folder.path()).filePath("playback.sqlite"));
    // The second clip was watched up to 6 s before.
    MediaRecord watched = recordFor(second);
    watched.position = 6;
    watched.duration = 12;
    // A day-old stamp makes this seeded record older than anything the run itself writes.
    watched.lastPlayed = QDateTime::currentDateTimeUtc().addDays(-1);
    store.saveHistory(watched);

    Player player;
    PlayerSession session(*player.engine, SystemClock::shared(), nullptr);
    QList<std::shared_ptr<FileLease>> leases;
    ContinuousPlayback playback(session, store, [&](const MediaRecord& record) {
        auto lease = std::make_shared<FileLease>(QUrl(record.id), record.name);
        // The test keeps a share of every lease, so its release count can still be read after
        // playback has let go of it.
        leases.append(lease);
        return lease;
    });
    QStringList failures;
    QList<MediaRecord> checkpoints;
    QList<QUrl> loads;
    playback.didFail = [&](const QString& key) { failures.append(key); };
    playback.didCheckpoint = [&](const MediaRecord& record) { checkpoints.append(record); };
    playback.didLoad = [&](const QUrl& url) { loads.append(url); };

    QTimer poll;
    poll.setInterval(16);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The session is refreshed first, so that ContinuousPlayback decides on the state of the
        // same tick. The test body never calls either update itself: playback moves on only while
        // the event loop runs inside waitUntil.
        session.update();
        playback.update(SystemClock::shared().uptime());
    });
    poll.start();

    playback.open({recordFor(first), recordFor(second)}, false);
    const QString firstID = recordFor(first).id;
    const QString secondID = recordFor(second).id;
    ASSERT_EQ(playback.currentID(), firstID);

    // The first clip ends and the second starts at its resume position.
    ASSERT_TRUE(waitUntil([&] { return playback.currentID() == secondID; }, 30000));
    // The clip has changed by now, but the position means something only once the stored one is
    // restored and the transition is over.
    ASSERT_TRUE(waitUntil([&] {
        return session.snapshot().state == PlaybackState::playing && !session.isRestoringPosition()
            && !session.isTransitioning();
    }, 30000));
    // The stored position is 6 s; the bound leaves a second for a seek that lands early.
    EXPECT_GE(session.snapshot().position, 5.0);
    EXPECT_EQ(session.resumeFailureID(), 0u);
    EXPECT_EQ(session.fileName(), QString("second.mp4"));
    // The load is reported once its history write has landed.
    EXPECT_TRUE(waitUntil([&] { return loads.size() == 2; }));
    EXPECT_EQ(loads, (QList<QUrl>{QUrl(firstID), QUrl(secondID)}));
    ASSERT_EQ(leases.size(), 2);
    // Moving on gives back the first file once, while the clip now playing keeps its own.
    EXPECT_EQ(leases[0]->releases, 1);
    EXPECT_EQ(leases[1]->releases, 0);

    const std::optional<MediaRecord> ended = find(store.history(), firstID);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->position, 0); // an ended clip starts from the beginning next time
    EXPECT_NEAR(ended->duration, 1.5, 0.2);

    // Play a little further, pause, and the position reaches the database.
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().position >= 6.8; }));
    session.togglePlayback();
    // The pause and the database write may land at different times, so both are awaited. The
    // seeded record says 6 s, so a stored 6.8 s or more can only come from this run.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<MediaRecord> stored = find(store.history(), secondID);
        return session.snapshot().state == PlaybackState::paused && stored && stored->position >= 6.8;
    }));
    const std::optional<MediaRecord> stored = find(store.history(), secondID);
    ASSERT_TRUE(stored.has_value());
    EXPECT_NEAR(stored->position, session.snapshot().position, 0.5);
    EXPECT_NEAR(stored->duration, 12, 0.2);
    EXPECT_GT(stored->resumePosition(), 6.5);
    ASSERT_FALSE(checkpoints.isEmpty());
    EXPECT_EQ(checkpoints.last().id, secondID);
    EXPECT_EQ(store.history().first().id, secondID);
    EXPECT_EQ(store.queue().size(), 2);

    playback.stop();
    // The timer must keep running until the session is idle, since its ticks are what drive
    // session.update().
    ASSERT_TRUE(waitUntil([&] { return session.isIdle(); }));
    poll.stop();
    EXPECT_EQ(leases[1]->releases, 1);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(", ").toStdString();
}

} // namespace
