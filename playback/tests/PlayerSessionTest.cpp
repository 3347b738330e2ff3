/*
 * Drives a session with a scripted engine and a manual clock. A test calls the session, edits the
 * engine's next snapshot, then calls update(), which reads it and reacts; the assertions look at
 * the calls the engine recorded and at the session's own state. Switching media takes more than
 * one tick: an update that sees idle opens the waiting lease, and a later one that sees the medium
 * loaded starts the resume. Timeouts run only on clock.advance(), so the limits can be tested
 * without waiting.
 */
#include "FakePlaybackEngine.h"

#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "playback/PlaybackSleepPrevention.h"
#include "playback/PlayerSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class PlayerSessionTest : public ::testing::Test {
protected:
    // The session works on this engine and this clock, not on copies, so both are declared before
    // it: they are built first and destroyed last.
    FakePlaybackEngine engine;
    ManualClock clock;
    PlayerSession session{engine, clock, nullptr};

    // Opens `lease` and ticks until the engine reports it playing.
    void load(const std::shared_ptr<FakeLease>& lease, double resume = 0, double duration = 100,
              bool canSeek = true)
    {
        // This stays true after load(), so a test that needs a slow stop must clear it again.
        engine.stopsAtOnce = true;
        session.open(lease, resume);
        session.update(); // idle: the lease is opened
        // play() has to follow the first update, because engine.open() replaces the whole snapshot
        // and would wipe anything set before it.
        engine.play(duration, 0, canSeek);
        session.update(); // loaded
    }
};

TEST_F(PlayerSessionTest, QuickOpensStopOnceAndOpenOnlyTheLast)
{
    auto first = fileLease("/media/a.mp4");
    auto second = fileLease("/media/b.mp4");
    auto third = fileLease("/media/c.mp4");
    session.open(first, 0);
    session.open(second, 0);
    session.open(third, 0);
    // The first open asks the engine to stop. The next two only replace the waiting lease and
    // release the one they displace, so three opens cause one stop.
    EXPECT_EQ(engine.stops, 1);
    EXPECT_EQ(first->releases, 1);
    EXPECT_EQ(second->releases, 1);
    EXPECT_EQ(third->releases, 0);
    EXPECT_TRUE(session.isTransitioning());

    engine.next.state = PlaybackState::loading; // still stopping
    session.update();
    EXPECT_TRUE(engine.opened.isEmpty());

    engine.next.state = PlaybackState::idle;
    // The failure id arrives in the same snapshot as idle, and engine.open() then replaces that
    // snapshot with a fresh one. The session must therefore carry the 7 over and show it beside
    // the loading state.
    engine.next.controlFailureID = 7;
    session.update();
    ASSERT_EQ(engine.opened, QList<QUrl>{QUrl::fromLocalFile("/media/c.mp4")});
    EXPECT_FALSE(session.isTransitioning());
    EXPECT_EQ(session.fileName(), QString("c.mp4"));
    EXPECT_FALSE(session.isNetwork());
    EXPECT_EQ(session.snapshot().state, PlaybackState::loading);
    EXPECT_EQ(session.snapshot().controlFailureID, 7u);
    EXPECT_EQ(third->releases, 0);
}

TEST_F(PlayerSessionTest, DidLoadIsCalledOncePerMediumWithTheLeaseURL)
{
    QList<QUrl> loads;
    session.didLoad = [&](const QUrl& url) { loads.append(url); };
    auto lease = fileLease("/media/a.mp4");
    load(lease);
    // Pausing, ending and playing again all belong to the same medium, so didLoad must not fire
    // for them; only the second lease adds another URL.
    engine.next.state = PlaybackState::paused;
    session.update();
    engine.next.state = PlaybackState::ended;
    session.update();
    engine.next.state = PlaybackState::playing;
    session.update();
    EXPECT_EQ(loads, QList<QUrl>{lease->url()});

    auto other = fileLease("/media/b.mp4");
    load(other);
    EXPECT_EQ(loads, (QList<QUrl>{lease->url(), other->url()}));
    EXPECT_EQ(lease->releases, 1);
}

TEST_F(PlayerSessionTest, ResumePositionsThatAreNotPositiveOpenWithoutAResume)
{
    // NaN fails every ordered comparison, so a plain `resume <= 0` test would let it through. It
    // has to be treated like -3 and 0.
    for (double resume : {-3.0, std::numeric_limits<double>::quiet_NaN(), 0.0}) {
        engine.seeks.clear();
        load(fileLease("/media/a.mp4"), resume);
        session.update();
        EXPECT_FALSE(session.isRestoringPosition()) << resume;
        EXPECT_TRUE(engine.seeks.isEmpty()) << resume;
    }
}

TEST_F(PlayerSessionTest, ResumeSeeksOnceSeekableAndClampsToTheDuration)
{
    engine.seeksLand = false;
    load(fileLease("/media/a.mp4"), 250, 120);
    // The resume point of 250 lies past the 120 s duration, so the seek goes to 120. It stays
    // pending because seeksLand is false and the position is still 0.
    ASSERT_EQ(engine.seeks, QList<double>{120});
    EXPECT_TRUE(session.isRestoringPosition());
    engine.next.position = 119.5; // within 1 s of the clamped target
    session.update();
    EXPECT_FALSE(session.isRestoringPosition());
    EXPECT_EQ(session.resumeFailureID(), 0u);
}

TEST_F(PlayerSessionTest, ResumeTimeOuts)
{
    // Not seekable within 10 s of loading.
    load(fileLease("/media/a.mp4"), 30, 100, false);
    // At 9.9 s the session still waits; another 0.1 s reaches the limit, and reaching it is enough
    // to give up. No seek is sent, as the medium never became seekable.
    clock.advance(9.9);
    session.update();
    EXPECT_TRUE(session.isRestoringPosition());
    clock.advance(0.1);
    session.update();
    EXPECT_FALSE(session.isRestoringPosition());
    EXPECT_EQ(session.resumeFailureID(), 1u);
    EXPECT_TRUE(engine.seeks.isEmpty());

    // A seek that does not land within 5 s.
    engine.seeksLand = false;
    load(fileLease("/media/b.mp4"), 30, 100);
    ASSERT_EQ(engine.seeks, QList<double>{30});
    // The seek went out inside load(), so the 5 s are counted from there: 4.9 s is still pending,
    // 5.0 s has failed.
    clock.advance(4.9);
    session.update();
    EXPECT_TRUE(session.isRestoringPosition());
    clock.advance(0.1);
    session.update();
    EXPECT_FALSE(session.isRestoringPosition());
    // The id counts up and is not reset by opening another medium: the first timeout gave 1, this
    // one gives 2.
    EXPECT_EQ(session.resumeFailureID(), 2u);
}

TEST_F(PlayerSessionTest, LiveStreamsNeitherResumeNorChangeRate)
{
    auto lease = std::make_shared<FakeLease>(QUrl("https://live.example/stream.m3u8"));
    engine.stopsAtOnce = true;
    session.open(lease, 42);
    session.update();
    // play() is skipped so that the duration stays 0 on a network address, which the session takes
    // for a live stream. The resume point of 42 is then dropped without counting as a failure.
    engine.next.state = PlaybackState::playing;
    engine.next.rate = 1.5;
    session.update();
    EXPECT_TRUE(session.isNetwork());
    EXPECT_TRUE(session.isLiveStream());
    EXPECT_FALSE(session.isRestoringPosition());
    EXPECT_EQ(session.resumeFailureID(), 0u);
    // The engine reported a rate of 1.5, so the session sends 1 to put it back and shows 1 itself.
    EXPECT_EQ(engine.rates, QList<double>{1});
    EXPECT_EQ(session.snapshot().rate, 1);
    EXPECT_TRUE(engine.seeks.isEmpty());

    EXPECT_FALSE(session.canChangeRate());
    // 1.5 is swallowed on a live stream, but 1 is still passed on, hence the second 1 in the list.
    session.setRate(1.5);
    session.setRate(1);
    EXPECT_EQ(engine.rates, (QList<double>{1, 1}));

    // Buffering is not live: nothing is reset while it lasts.
    engine.next.isBuffering = true;
    session.update();
    EXPECT_FALSE(session.isLiveStream());
}

TEST_F(PlayerSessionTest, TransportRules)
{
    load(fileLease("/media/a.mp4"), 0, 100);
    // -5 is clamped to 0 and 500 to the 100 s duration, while infinity is dropped rather than
    // clamped, so three calls give two seeks.
    session.seek(-5);
    session.seek(500);
    session.seek(std::numeric_limits<double>::infinity());
    EXPECT_EQ(engine.seeks, (QList<double>{0, 100}));
    // Rates are held between 0.25 and 2, and the session's snapshot shows the new one before any
    // update() has run.
    session.setRate(3);
    session.setRate(0.1);
    EXPECT_EQ(engine.rates, (QList<double>{2, 0.25}));
    EXPECT_EQ(session.snapshot().rate, 0.25);
    // 150 is clamped to 100, and NaN is ignored because it has no nearest valid value.
    session.setVolume(150);
    session.setVolume(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(engine.volumes, QList<double>{100});

    session.togglePlayback();
    EXPECT_EQ(engine.pauses, QList<bool>{true});
    session.update();
    session.togglePlayback();
    EXPECT_EQ(engine.pauses, (QList<bool>{true, false}));
    engine.next.state = PlaybackState::ended;
    session.update();
    // Cleared so that only the toggle's own seek is left: toggling at the end both seeks to 0 and
    // unpauses.
    engine.seeks.clear();
    session.togglePlayback();
    EXPECT_EQ(engine.seeks, QList<double>{0});
    EXPECT_EQ(engine.pauses.last(), false);
}

TEST_F(PlayerSessionTest, LoopAtTheEndSeeksBackAndResumes)
{
    engine.seeksLand = false;
    load(fileLease("/media/a.mp4"), 0, 10);
    engine.next.position = 2;
    session.update();
    session.markLoopStart();
    engine.next.position = 2.3;
    session.update();
    session.markLoopEnd(); // less than 0.5 s after A
    // A refused B mark leaves A where it was, so the user can try again later.
    EXPECT_EQ(session.loopStart(), 2);
    EXPECT_FALSE(session.loopEnd().has_value());
    engine.next.position = 10;
    engine.next.state = PlaybackState::ended;
    session.update();
    EXPECT_TRUE(engine.seeks.isEmpty()); // no B point, no loop
    engine.next.state = PlaybackState::paused;
    session.update();
    session.markLoopEnd();
    ASSERT_EQ(session.loopEnd(), 10);

    // B sits on the duration itself, so the engine reports ended when it is reached. The session
    // must turn that into a seek to A and an unpause instead of showing the end.
    engine.next.state = PlaybackState::ended;
    session.update();
    EXPECT_EQ(engine.seeks, QList<double>{2});
    EXPECT_EQ(engine.pauses, QList<bool>{false});
    EXPECT_EQ(session.snapshot().state, PlaybackState::loading);
    session.update(); // the seek has not landed: still shown as loading
    EXPECT_EQ(session.snapshot().state, PlaybackState::loading);
    // 2.2 is 0.2 s from A at 2, near enough to count as landed. The fake went from ended to
    // playing when the session unpaused it, and that state now shows through.
    engine.next.position = 2.2;
    session.update();
    EXPECT_EQ(session.snapshot().state, PlaybackState::playing);
    EXPECT_EQ(session.toolFailureID(), 0u);
    EXPECT_EQ(session.loopEnd(), 10);
}

TEST_F(PlayerSessionTest, ALoopSeekThatNeverLandsClearsTheLoopAndPauses)
{
    engine.seeksLand = false;
    load(fileLease("/media/a.mp4"), 0, 10);
    engine.next.position = 1;
    session.update();
    session.markLoopStart();
    engine.next.position = 3;
    session.update();
    session.markLoopEnd();
    // 3.1 is past B at 3, so the session seeks back to A at 1. With seeksLand false the position
    // stays at 3.1 and the seek remains pending.
    engine.next.position = 3.1;
    session.update();
    ASSERT_EQ(engine.seeks, QList<double>{1});
    // 25 s is enough to end the wait; the exact limit is not pinned down here.
    clock.advance(25);
    session.update();
    EXPECT_FALSE(session.loopStart().has_value());
    EXPECT_EQ(session.toolFailureID(), 1u);
    EXPECT_EQ(engine.pauses, QList<bool>{true});
}

TEST_F(PlayerSessionTest, SeekingOutsideTheLoopClearsIt)
{
    load(fileLease("/media/a.mp4"), 0, 100);
    engine.next.position = 10;
    session.update();
    session.markLoopStart();
    engine.next.position = 20;
    session.update();
    session.markLoopEnd();
    // 15 lies between A at 10 and B at 20 and keeps the loop. 25 lies past B and must drop both
    // marks, or the loop would pull playback back to 10.
    session.seek(15);
    EXPECT_EQ(session.loopStart(), 10);
    session.seek(25);
    EXPECT_FALSE(session.loopStart().has_value());
    EXPECT_FALSE(session.loopEnd().has_value());
}

TEST_F(PlayerSessionTest, SubtitlesAreAddedOnceUntilTheEngineRefusesThem)
{
    load(fileLease("/media/a.mp4"));
    auto first = fileLease("/subs/a.srt");
    // The path differs only by "./", so duplicates must be recognised after the path is
    // normalised. The duplicate's lease is released at once, while the first stays held.
    auto again = fileLease("/subs/./a.srt");
    session.addSubtitle(first);
    session.addSubtitle(again);
    EXPECT_EQ(engine.subtitles.size(), 1);
    EXPECT_EQ(again->releases, 1);
    EXPECT_EQ(first->releases, 0);

    // The engine names the refused file by its URL, and the session then accepts that file again.
    // The refusal does not release the first lease; closing does.
    engine.next.failedSubtitleImports = {QUrl::fromLocalFile("/subs/a.srt")};
    session.update();
    auto retry = fileLease("/subs/a.srt");
    session.addSubtitle(retry);
    EXPECT_EQ(engine.subtitles.size(), 2);
    EXPECT_EQ(retry->releases, 0);

    // Closing releases every subtitle lease and empties both slots.
    engine.next.tracks = {{"1", PlaybackTrack::Kind::subtitle, "", "", "", true},
                          {"2", PlaybackTrack::Kind::subtitle, "", "", "", true}};
    session.update();
    session.selectSubtitleTrack(QString("1"), SubtitleSlot::primary);
    // close() only asks for the stop. Subtitle leases stay held until an update() sees idle, so no
    // file is let go while the engine may still be using it.
    session.close();
    EXPECT_FALSE(session.isIdle());
    EXPECT_EQ(first->releases, 0);
    engine.next.state = PlaybackState::idle;
    session.update();
    EXPECT_TRUE(session.isIdle());
    EXPECT_FALSE(session.fileName().has_value());
    EXPECT_FALSE(session.isNetwork());
    EXPECT_EQ(first->releases, 1);
    EXPECT_EQ(retry->releases, 1);
    EXPECT_EQ(session.subtitleSelection(), SubtitleSelection{});

    // Nothing open: a subtitle is refused and released.
    auto late = fileLease("/subs/b.srt");
    // With no medium open nothing would release this lease later, so the refusal has to do it.
    session.addSubtitle(late);
    EXPECT_EQ(late->releases, 1);
    EXPECT_EQ(engine.subtitles.size(), 2);
}

TEST_F(PlayerSessionTest, SubtitleSelectionKeepsOneTrackOutOfBothSlots)
{
    load(fileLease("/media/a.mp4"));
    engine.next.tracks = {{"1", PlaybackTrack::Kind::subtitle, "", "en", "", false},
                          {"2", PlaybackTrack::Kind::subtitle, "", "fr", "", false},
                          {"3", PlaybackTrack::Kind::audio, "", "en", "", false}};
    engine.next.isUpdatingTracks = true; // the session's own choice stands while commands fly
    session.update();
    session.selectSubtitleTrack(QString("1"), SubtitleSlot::primary);
    session.selectSubtitleTrack(QString("2"), SubtitleSlot::secondary);
    // Track 2 already fills the secondary slot, so making it primary empties that slot: the pair
    // goes from (1, 2) to (2, none).
    session.selectSubtitleTrack(QString("2"), SubtitleSlot::primary);
    session.selectSubtitleTrack(QString("3"), SubtitleSlot::primary); // an audio id
    using Pair = std::pair<std::optional<QString>, std::optional<QString>>;
    const QList<Pair> expected{{QString("1"), std::nullopt}, {QString("1"), QString("2")},
                               {QString("2"), std::nullopt}};
    // Four calls give three entries, because the audio id 3 is not accepted for a subtitle slot
    // and nothing is sent.
    EXPECT_EQ(engine.subtitleSelections, expected);
    // The fake does not copy selections into its snapshot, so the engine still reports none here,
    // yet the choice of 2 must survive this tick.
    session.update();
    EXPECT_EQ(session.subtitleSelection().primary, QString("2"));

    // Once the engine settles, its selection wins.
    engine.next.isUpdatingTracks = false;
    engine.next.subtitles.primary = QString("1");
    session.update();
    EXPECT_EQ(session.subtitleSelection().primary, QString("1"));

    session.selectAudioTrack(QString("1")); // a subtitle id
    session.selectAudioTrack(QString("3"));
    // An empty id is a real choice, no audio track, and is passed on, unlike the subtitle id
    // above.
    session.selectAudioTrack(std::nullopt);
    EXPECT_EQ(engine.audioSelections, (QList<std::optional<QString>>{QString("3"), std::nullopt}));

    // The delay of -90 is clamped to -60 and the position of 140 to 100.
    session.setSubtitleDelay(-90, SubtitleSlot::secondary);
    session.setSubtitlePosition(140, SubtitleSlot::primary);
    ASSERT_EQ(engine.delays.size(), 1);
    EXPECT_EQ(engine.delays[0].first, -60);
    ASSERT_EQ(engine.positions.size(), 1);
    EXPECT_EQ(engine.positions[0].first, 100);
}

TEST_F(PlayerSessionTest, SleepIsPreventedOnlyWhilePlaying)
{
    const PlaybackSleepPrevention& sleep = session.sleepPrevention();
    load(fileLease("/media/a.mp4"));
    EXPECT_TRUE(sleep.requested());
    engine.next.state = PlaybackState::paused;
    session.update();
    EXPECT_FALSE(sleep.requested());
    engine.next.state = PlaybackState::playing;
    session.update();
    EXPECT_TRUE(sleep.requested());

    // load() set this to true; a slow stop is needed here so that ticks can fall between the stop
    // and idle.
    engine.stopsAtOnce = false;
    session.open(fileLease("/media/b.mp4"), 0);
    EXPECT_FALSE(sleep.requested()); // at once, not on the next tick
    engine.next.state = PlaybackState::playing; // the old medium still shows while stopping
    session.update();
    // A playing state seen while stopping belongs to the old medium and must not bring the request
    // back.
    EXPECT_FALSE(sleep.requested());
    engine.next.state = PlaybackState::idle;
    session.update();
    engine.play(50);
    session.update();
    EXPECT_TRUE(sleep.requested());
    // Closing withdraws the request by itself, with no update() in between.
    session.close();
    EXPECT_FALSE(sleep.requested());
}

} // namespace
