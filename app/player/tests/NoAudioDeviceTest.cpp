// The real player window on a computer without any audio device (no sound card, no sound
// server): libmpv plays an ffmpeg clip, so this program must not share its audio set-up with the
// other window tests, which use a silent device.
#include "app/kit/Theme.h"
#include "app/player/AudioPlaybackView.h"
#include "app/player/PlaybackKeyboardHandler.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/player/ScreenshotSettings.h"
#include "engine/tests/EngineTestSupport.h"
#include "playback/PlayerSession.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::test::MediaFixtures;

namespace {

const auto* const glDisplay = ::testing::AddGlobalTestEnvironment(new RequiresOpenGLDisplay);

// Without a device to play to, music still plays (silently, at its own pace) instead of being
// reported as media that cannot be played; a video plays its picture.
TEST(NoAudioDeviceTest, AudioAndVideoPlayWithoutAnAudioDevice)
{
    Theme::apply(*qApp);
    useNoAudioDevice();
    QTemporaryDir dir;
    const QString song = ffmpeg(QDir(dir.path()).filePath(QStringLiteral("tone.mp3")),
                                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=330:duration=30"), QStringLiteral("-c:a"),
                                 QStringLiteral("libmp3lame")});
    const QString clip = videoWithAudio(dir.path(), 30.0, {320, 240});
    ASSERT_FALSE(song.isEmpty());
    ASSERT_FALSE(clip.isEmpty());
    UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));

    PlayerModel::Environment environment;
    environment.screenshotSettings = std::make_shared<ScreenshotSettings>(defaults);
    environment.inhibitsIdleSleep = false;
    PlayerModel model(false, false, nullptr, environment);
    PlayerSession& session = model.session();

    QMainWindow window;
    auto* view = new PlayerView(model, defaults);
    window.setCentralWidget(view);
    window.resize(960, 600);
    PlaybackKeyboardHandler keyboard(model, &window, defaults);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Case {
        QString file;
        bool audioOnly;
    };
    for (const Case& item : {Case{song, true}, Case{clip, false}}) {
        SCOPED_TRACE(item.file.toStdString());
        model.open({QUrl::fromLocalFile(item.file)}, false);
        ASSERT_TRUE(waitUntil([&] {
            const PlaybackSnapshot now = session.snapshot();
            return !session.isTransitioning()
                && (now.state == PlaybackState::failed || (now.state == PlaybackState::playing && now.position > 0.5));
        }));
        ASSERT_EQ(session.snapshot().state, PlaybackState::playing) << "the media was reported as not playable";
        EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("errorCard"))->isVisible());
        const auto* presentation = view->findChild<AudioPlaybackView*>();
        EXPECT_EQ(presentation && presentation->isVisible(), item.audioOnly);

        // The keys work on it as on any other media.
        QTest::keyClick(window.windowHandle(), Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return session.snapshot().state == PlaybackState::paused; }));
        const double paused = session.snapshot().position;
        QTest::keyClick(window.windowHandle(), Qt::Key_Right);
        ASSERT_TRUE(waitUntil([&] { return session.snapshot().position >= paused + 9.0; }));
    }

    const auto stopped = runTask(model.shutdown());
    ASSERT_TRUE(stopped.has_value());
}

} // namespace
