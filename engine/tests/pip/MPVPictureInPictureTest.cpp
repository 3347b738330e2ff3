/*
 * Drives the picture-in-picture controller through whole entries with a scripted system player and
 * a hand-set clock, while the stream itself is encoded from a real clip. An entry runs from
 * startURL through repeated ticks until the window has started, and ends with a close, a return, a
 * stop or a failure. The scripted player answers through its delegate from the event loop, so the
 * tests must keep ticking and waiting for an entry to advance. Hand-backs, callbacks and log lines
 * are collected in the fixture and compared afterwards.
 */
#include "engine/pip/MPVPictureInPicture.h"
#include "engine/pip/MPVPiPSurface.h"
#include "platform/testsupport/MediaFixtures.h"

#include "platform/Clock.h"
#include "platform/SystemLog.h"
#include "platform/testsupport/TestSupport.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

// A system player that does what it is told at once and reports like the real one.
class ScriptedPlayer : public PiPSystemPlayer {
public:
    // Keeps each playlist it was given, in order, so the size tells how often the stream was
    // built.
    QList<QUrl> items;
    bool hasItem = false;
    bool playing = false;
    bool active = false;
    bool failed = false;
    bool completeSeeks = true;
    double time = 0;
    double defaultRate = 1;
    double volume = 1;
    bool muted = false;
    int starts = 0;

    void replaceItem(const QUrl& playlist) override
    {
        items.append(playlist);
        hasItem = true;
    }
    void removeItem() override { hasItem = false; }
    void setDefaultRate(double rate) override { defaultRate = rate; }
    void setVolume(double value) override { volume = value; }
    void setMuted(bool value) override { muted = value; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void seekToZero() override
    {
        if (completeSeeks) {
            // The answer comes from a later turn of the event loop, after seekToZero has returned,
            // as with an asynchronous player. Passing this as the context drops the call if the
            // player is destroyed first.
            QTimer::singleShot(0, this, [this] {
                if (delegate()) {
                    delegate()->seekFinished(this, true);
                }
            });
        }
    }
    void cancelPendingSeeks() override {}
    double currentTime() const override { return time; }
    // Like a real player, it reports a rate of 0 while paused and the default rate otherwise.
    double rate() const override { return playing ? defaultRate : 0; }
    bool timeControlPaused() const override { return !playing; }
    bool itemFailed() const override { return failed; }
    bool readyForDisplay() const override { return hasItem; }
    bool pictureInPicturePossible() const override { return hasItem && !active; }
    bool pictureInPictureActive() const override { return active; }
    void startPictureInPicture() override
    {
        starts += 1;
        // The window counts as active at once, but the delegate hears of it only on a later turn
        // of the event loop.
        active = true;
        QTimer::singleShot(0, this, [this] {
            if (delegate()) {
                delegate()->pictureInPictureDidStart(this);
            }
        });
    }
    void stopPictureInPicture() override
    {
        if (active) {
            // A stop asked for by the program takes the same path as the close button, one event
            // loop turn later and without the request to restore the interface.
            QTimer::singleShot(0, this, [this] { dismiss(false); });
        }
    }
    // The user's buttons.
    void dismiss(bool returning)
    {
        // A queued stop can arrive after the user has already dismissed the window; the second one
        // must not report another end.
        if (!active) {
            return;
        }
        // The order matters: the restore request comes before the stop notices, and it is the only
        // thing that tells a return from a close.
        if (returning && delegate()) {
            delegate()->restoreUserInterface(this);
        }
        if (delegate()) {
            delegate()->pictureInPictureWillStop(this);
        }
        // Cleared between the two notices, so the window already reads as inactive when the
        // delegate learns that it did stop.
        active = false;
        if (delegate()) {
            delegate()->pictureInPictureDidStop(this);
        }
    }
    void playToEnd()
    {
        if (delegate()) {
            delegate()->itemPlayedToEnd(this);
        }
    }
};

// The arguments of one hand-back to the window's own player.
struct Restore {
    bool paused;
    double position;
};

// Holds one controller per test together with everything it reports. The clip is made once for the
// suite, since encoding it is slow and no test changes it.
struct ControllerFixture : ::testing::Test {
    static inline QTemporaryDir* folder = nullptr;
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        ASSERT_FALSE(quorvel::test::MediaFixtures::videoWithAudio(folder->path(), 10, {320, 240}, 30, "clip.mp4").isEmpty());
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // Moves only when a test sets it, so the 20-second limit can be checked without waiting, and a
    // slow encoder cannot run into it by accident.
    ManualClock clock;
    bool supported = true;
    // The fixture never deletes the player it hands out; the QPointer turns null if the object is
    // destroyed elsewhere.
    QPointer<ScriptedPlayer> player;
    int created = 0;
    std::unique_ptr<MPVPictureInPicture> pip;
    QList<Restore> restores;
    int shown = 0;
    int started = 0;
    int closed = 0;
    QStringList log;

    void SetUp() override
    {
        // The sink captures the fixture, so TearDown has to remove it before the fixture goes
        // away.
        SystemLog::setSinkForTesting([this](SystemLog::Level, const QString& line) { log.append(line); });
        // Both functions read the fixture when they are called, so a test may still change
        // supported after the controller exists.
        PiPSystemPlayerFactory factory{[this] { return supported; },
                                       [this] {
                                           created += 1;
                                           player = new ScriptedPlayer;
                                           return static_cast<PiPSystemPlayer*>(player.data());
                                       }};
        pip = std::make_unique<MPVPictureInPicture>(factory, clock);
        pip->setRestorePlayback([this](bool paused, double position) { restores.append({paused, position}); });
        pip->setShowWindow([this] { shown += 1; });
        pip->setDidStart([this] { started += 1; });
        pip->setDidClose([this] { closed += 1; });
    }
    void TearDown() override
    {
        if (pip->ownsPlayback()) {
            // Ends an entry that a test left running, without a hand-back, and ticks until the
            // controller has really let go.
            pip->stopRestoringPlayback(false);
            tickUntil([&] { return !pip->ownsPlayback(); });
        }
        SystemLog::setSinkForTesting({});
    }

    static QUrl clip() { return QUrl::fromLocalFile(folder->filePath("clip.mp4")); }

    void start(double position = 1.0, double duration = 10.0, bool paused = false)
    {
        pip->startURL(clip(), {}, {}, position, duration, paused, 80, false);
    }
    // Each round of waiting ticks the controller once before looking at the condition.
    // directPaused is what the controller is told about the window's own player; an entry gets
    // past its first step only when that is true.
    bool tickUntil(const std::function<bool()>& done, bool directPaused = true)
    {
        return waitUntil([&] {
            pip->tickWithDirectPlayerPaused(directPaused);
            return done();
        }, 30000);
    }
    // Runs an entry until the scripted window has started.
    void enter(double position = 1.0, bool paused = false)
    {
        start(position, 10.0, paused);
        // The started counter is not reset between entries, so in a second entry only the
        // preparing() part makes this wait.
        ASSERT_TRUE(tickUntil([&] { return started > 0 && !pip->preparing(); }));
    }
    QStringList events() const
    {
        QStringList names;
        for (const QString& line : log) {
            // Takes the word after event=, so "entry=1 event=failed elapsed=20.010" gives
            // "failed".
            names.append(line.section(QStringLiteral("event="), 1).section(' ', 0, 0));
        }
        return names;
    }
};

} // namespace

TEST_F(ControllerFixture, DoesNothingWhereUnsupported)
{
    supported = false;
    EXPECT_FALSE(pip->supported());
    start();
    EXPECT_FALSE(pip->ownsPlayback());
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(pip->surface()->isHidden());
    EXPECT_EQ(pip->playbackRate(), 1.0);
}

TEST_F(ControllerFixture, ClampsTheStartPosition)
{
    struct Case {
        double position;
        double duration;
        double expected;
    };
    // A start at the very end is moved 0.1 s before it, so 3600 of 3600 gives 3599.9. A negative
    // position gives 0, and so does any position when the duration is NaN or 0.
    for (const Case& c : QList<Case>{{3600, 3600, 3599.9}, {50, NAN, 0}, {-4, 10, 0}, {5, 0, 0}}) {
        pip->startURL(clip(), {}, {}, c.position, c.duration, false, 100, false);
        EXPECT_TRUE(pip->ownsPlayback());
        EXPECT_TRUE(pip->preparing());
        EXPECT_TRUE(pip->entering());
        EXPECT_NEAR(pip->position(), c.expected, 1e-9) << c.position << " " << c.duration;
        pip->stopRestoringPlayback(false);
        // The entry must be over before the next case, because a start is ignored while one is
        // running.
        ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    }
    EXPECT_TRUE(restores.isEmpty());
}

TEST_F(ControllerFixture, FailsWhenTheWindowPlayerNeverPauses)
{
    start(2.5, 10.0, false);
    const double startedAt = clock.uptime();
    start(7, 10.0, true); // ignored while the entry runs
    EXPECT_NEAR(pip->position(), 2.5, 1e-9);
    pip->tickWithDirectPlayerPaused(false);
    // The limit is 20 s from the request: 19.9 s passes, and 20.01 s fails the entry.
    clock.setUptime(startedAt + 19.9);
    pip->tickWithDirectPlayerPaused(false);
    EXPECT_EQ(pip->failureID(), 0u);
    clock.setUptime(startedAt + 20.01);
    pip->tickWithDirectPlayerPaused(false);
    EXPECT_EQ(pip->failureID(), 1u);
    EXPECT_EQ(shown, 1);
    // The window's player is reported as playing to the end, so ending the entry must not depend
    // on its pause either.
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }, false));
    ASSERT_EQ(restores.size(), 1);
    // The hand-back carries the state and position of the request that was accepted, not the 7 s
    // and paused of the ignored one.
    EXPECT_FALSE(restores[0].paused);
    EXPECT_DOUBLE_EQ(restores[0].position, 2.5);
    EXPECT_EQ(closed, 0);
    // No system player is made before the window's own player has paused.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(events(), QStringList({"requested", "failed"}));
    EXPECT_TRUE(log[0].startsWith("QuorvelPiP entry=1 event=requested elapsed=0.000"));
    EXPECT_TRUE(log[1].startsWith("QuorvelPiP entry=1 event=failed elapsed=20.010"));
}

TEST_F(ControllerFixture, ClosingTheWindowRestoresPausedAndReportsTheClose)
{
    enter(1.0);
    EXPECT_TRUE(pip->active());
    EXPECT_FALSE(pip->entering());
    EXPECT_TRUE(player->playing);
    // The volume of 80 percent passed by start() becomes 0.8 on the system player.
    EXPECT_DOUBLE_EQ(player->volume, 0.8);
    EXPECT_FALSE(pip->surface()->isHidden());
    EXPECT_EQ(player->items.size(), 1);
    EXPECT_EQ(player->items[0].toString(), pip->currentPlaylistURL());
    player->time = 2.0;
    // The position is the start of the stream plus the player's time within it: 1.0 + 2.0 = 3.0.
    EXPECT_DOUBLE_EQ(pip->position(), 3.0);
    // Past the start the 20-second limit no longer applies.
    clock.advance(100);
    pip->tickWithDirectPlayerPaused(true);
    EXPECT_EQ(pip->failureID(), 0u);

    player->dismiss(false);
    // The entry is not over yet: playback stays with the controller until later ticks have
    // finished the hand-back.
    EXPECT_TRUE(pip->preparing());
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 1);
    // Closing hands back a paused state although the clip was playing, and it does not ask for the
    // player window to be shown.
    EXPECT_TRUE(restores[0].paused);
    EXPECT_DOUBLE_EQ(restores[0].position, 3.0);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(pip->surface()->isHidden());
    EXPECT_FALSE(pip->active());
    EXPECT_EQ(events(), QStringList({"requested", "native-paused", "playlist-ready", "frame-ready", "seek-ready",
                                     "system-start-requested", "system-started", "closed"}));
}

TEST_F(ControllerFixture, ReturningRestoresTheCurrentStateWithoutAClose)
{
    enter(0.0);
    player->time = 1.5;
    player->dismiss(true);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 1);
    // Unlike a close, a return keeps the clip playing, and it asks for the window once without
    // reporting a close.
    EXPECT_FALSE(restores[0].paused);
    EXPECT_DOUBLE_EQ(restores[0].position, 1.5);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(events().last(), "returned");

    // returnToWindow from the application behaves the same, for a second entry.
    log.clear();
    enter(2.0);
    pip->returnToWindow();
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 2);
    EXPECT_DOUBLE_EQ(restores[1].position, 2.0);
    EXPECT_EQ(closed, 0);
    // The counters run on across entries, so this is the second request; only the log was cleared.
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(log.first().startsWith("QuorvelPiP entry=2 event=requested"));
    EXPECT_EQ(events().last(), "returned");
}

TEST_F(ControllerFixture, StoppingWithoutRestoreNeverHandsBack)
{
    enter(1.0);
    pip->stopRestoringPlayback(false);
    // Once an entry is stopped without a hand-back, a later call that wants one is too late.
    pip->stopRestoringPlayback(true); // does not bring the hand-back back
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    EXPECT_TRUE(restores.isEmpty());
    EXPECT_EQ(closed, 0);
}

TEST_F(ControllerFixture, PauseSeekAndResumeRebuildTheStreamAndLogMilestonesOnce)
{
    enter(1.0);
    const QString firstPlaylist = pip->currentPlaylistURL();
    // Pause pressed in the floating window.
    player->time = 1.0;
    player->playing = false;
    // The controller learns of buttons pressed in the floating window by looking at the player on
    // each tick. The position then freezes at 1.0 + 1.0 = 2.0.
    pip->tickWithDirectPlayerPaused(true);
    EXPECT_TRUE(pip->paused());
    EXPECT_DOUBLE_EQ(pip->position(), 2.0);
    player->time = 1.7; // frozen while paused
    EXPECT_DOUBLE_EQ(pip->position(), 2.0);

    // Play pressed there: a new source from the frozen position.
    player->playing = true;
    pip->tickWithDirectPlayerPaused(true);
    EXPECT_FALSE(pip->paused());
    EXPECT_TRUE(pip->preparing());
    ASSERT_TRUE(tickUntil([&] { return !pip->preparing(); }));
    EXPECT_NE(pip->currentPlaylistURL(), firstPlaylist);
    EXPECT_EQ(player->items.size(), 2);
    // The new stream starts at the frozen 2.0 s and the player counts from its beginning, so 0.5
    // gives 2.5.
    player->time = 0.5;
    EXPECT_DOUBLE_EQ(pip->position(), 2.5);

    // A position that is not a number is ignored and leaves the current stream alone.
    pip->seekTo(NAN);
    EXPECT_FALSE(pip->preparing());
    // Clamped like a start position: 42 in a clip of 10 s becomes 9.9.
    pip->seekTo(42);
    EXPECT_TRUE(pip->preparing());
    EXPECT_DOUBLE_EQ(pip->position(), 9.9);
    ASSERT_TRUE(tickUntil([&] { return !pip->preparing(); }));
    EXPECT_EQ(player->items.size(), 3);
    // Resuming and seeking exchange the item in the same player; neither makes another player nor
    // starts the window again.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(player->starts, 1);

    // The end of the stream freezes the position at the end.
    player->time = 0.1;
    player->playToEnd();
    EXPECT_TRUE(pip->ended());
    EXPECT_TRUE(pip->paused());
    EXPECT_DOUBLE_EQ(pip->position(), 10.0);

    // Rates are held between 0.25 and 2.0, so 3 becomes 2.0 and 0.1 becomes 0.25, while NaN keeps
    // the rate set before.
    pip->setPlaybackRate(3);
    EXPECT_EQ(pip->playbackRate(), 2.0);
    EXPECT_EQ(player->defaultRate, 2.0);
    pip->setPlaybackRate(NAN);
    EXPECT_EQ(pip->playbackRate(), 2.0);
    pip->setPlaybackRate(0.1);
    EXPECT_EQ(pip->playbackRate(), 0.25);
    pip->setPlaybackVolume(30);
    EXPECT_DOUBLE_EQ(player->volume, 0.3);

    const QStringList names = events();
    for (const char* name : {"requested", "native-paused", "playlist-ready", "seek-ready", "frame-ready",
                             "system-start-requested", "system-started"}) {
        // Three streams were prepared in this entry, yet each milestone may be logged only for the
        // first.
        EXPECT_EQ(names.count(name), 1) << name;
    }
}

TEST_F(ControllerFixture, ChangedSubtitleOptionsRebuildAndMutingDoesNot)
{
    enter(1.0);
    pip->updateSubtitles({}, {}, true);
    EXPECT_TRUE(player->muted);
    EXPECT_FALSE(pip->preparing());
    // A single changed option is enough for a new stream, while the mute flag above went straight
    // to the player.
    pip->updateSubtitles({}, {{"sid", "no"}}, true);
    EXPECT_TRUE(pip->preparing());
    ASSERT_TRUE(tickUntil([&] { return !pip->preparing(); }));
    EXPECT_EQ(player->items.size(), 2);
}

TEST_F(ControllerFixture, AFailedStreamEndsTheEntryWithAHandBack)
{
    enter(1.0);
    player->failed = true;
    // A failed item is noticed on the next tick, which raises the failure number and asks for the
    // window.
    pip->tickWithDirectPlayerPaused(true);
    EXPECT_EQ(pip->failureID(), 1u);
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 1);
    EXPECT_EQ(events().last(), "returned");
    EXPECT_TRUE(events().contains("failed"));

    // A source that cannot read its input fails the next entry.
    pip->startURL(QUrl("ftp://127.0.0.1/x.mp4"), {}, {}, 0, 10, false, 100, false);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    // The failure number counts up across entries, so a caller can tell a new failure from one
    // already seen.
    EXPECT_EQ(pip->failureID(), 2u);
    // Playback is handed back even though this entry failed before its stream was ready.
    EXPECT_EQ(restores.size(), 2);
}
