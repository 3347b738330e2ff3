// Picture-in-picture from a playing player window and back, through MPVEngine (needs a display
// with GL: run under xvfb-run).
#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"
#include "engine/pip/MPVPictureInPicture.h"
#include "engine/pip/PiPWindow.h"
#include "engine/tests/EngineTestSupport.h"

#include "platform/SystemLog.h"
#include "platform/testsupport/MediaFixtures.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

TEST(EnginePictureInPicture, StartsFromAPlayingWindowAndReturnsToIt)
{
    if (!PiPWindow::canRun()) {
        GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
    }
    QTemporaryDir folder;
    const QString clip = MediaFixtures::videoWithAudio(folder.path(), 15, {640, 360}, 30, "clip.mp4");
    ASSERT_FALSE(clip.isEmpty());

    QStringList log;
    SystemLog::setSinkForTesting([&](SystemLog::Level, const QString& line) { log.append(line); });
    // No audio device: the floating window falls back to libmpv's null output, which plays at
    // real time (the silent device of the other tests lets it run ahead of the clock).
    useNoAudioDevice();
    MPVPictureInPicture::setStepDeadlineForTesting(hangGuardMs / 1000.0);
    Player player;
    MPVPictureInPicture* pip = player.engine->pip();
    int started = 0;
    pip->setDidStart([&] { started += 1; });
    pip->setShowWindow([] {});
    EXPECT_FALSE(player.engine->canStartPictureInPicture()); // nothing open
    player.engine->open(QUrl::fromLocalFile(clip));
    // It may start once the track list is read, which a slow run finishes after a second of play.
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && s.position > 1.0 && player.engine->canStartPictureInPicture();
    }));

    player.engine->togglePictureInPicture();
    EXPECT_TRUE(pip->ownsPlayback());
    EXPECT_FALSE(player.engine->canStartPictureInPicture());
    player.last = player.engine->snapshot();
    EXPECT_EQ(player.last.state, PlaybackState::loading);
    const double entered = pip->position();
    EXPECT_GT(entered, 1.0);

    // The floating window plays on from where the window was.
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) {
        return started == 1 && s.state == PlaybackState::playing && s.position > entered + 1.0;
    })) << int(player.last.state) << " " << player.last.position << "\n" << log.join('\n').toStdString();
    EXPECT_TRUE(pip->active());
    EXPECT_EQ(player.view().playbackState(), 3); // the window's own player stays paused
    // No faster than the clock.
    const double from = player.last.position;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) { return s.position > from + 3.0; }, 40000));
    const double speed = (player.last.position - from) / (double(clock.elapsed()) / 1000.0);
    EXPECT_LT(speed, 1.3) << speed;
    EXPECT_FALSE(player.last.isBuffering);

    // Pausing and resuming go to the floating window.
    player.engine->setPaused(true);
    ASSERT_TRUE(player.pollForState(PlaybackState::paused));
    const double pausedAt = player.last.position;
    player.engine->setPaused(false);
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && s.position > pausedAt + 0.5;
    }));

    // Toggling again hands playback back to the window at the floating window's position.
    const double before = pip->position();
    player.engine->togglePictureInPicture();
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot&) { return !pip->ownsPlayback(); }));
    ASSERT_TRUE(player.pollUntil([&](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && s.position >= before - 0.5;
    }));
    EXPECT_EQ(pip->failureID(), 0u);

    // Stopping the engine ends an entry without handing playback back.
    player.engine->togglePictureInPicture();
    ASSERT_TRUE(pip->ownsPlayback());
    player.engine->stop();
    ASSERT_TRUE(player.pollForState(PlaybackState::idle));
    EXPECT_FALSE(pip->ownsPlayback());
    EXPECT_FALSE(player.engine->currentURL().has_value());
    SystemLog::setSinkForTesting({});
}
