// The floating window really plays the loopback stream (needs a display with GL: run under Xvfb).
#include "engine/pip/MPVPictureInPicture.h"
#include "engine/pip/MPVPiPSurface.h"
#include "engine/pip/PiPWindow.h"
#include "platform/testsupport/MediaFixtures.h"

#include "engine/tests/EngineTestSupport.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"
#include "platform/testsupport/TestSupport.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QCloseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

bool colourful(const QImage& image)
{
    if (image.isNull()) {
        return false;
    }
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 9) {
        for (int x = 0; x < image.width(); x += 9) {
            colours.insert(image.pixel(x, y) & 0xF0F0F0);
        }
    }
    return colours.size() > 6;
}

} // namespace

TEST(PiPWindow, PlaysTheLoopbackStreamAndClosesOrReturns)
{
    if (!PiPWindow::canRun()) {
        GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
    }
    quorvel::test::useSilentAudioOutput();
    QTemporaryDir folder;
    ASSERT_FALSE(quorvel::test::MediaFixtures::videoWithAudio(folder.path(), 12, {640, 360}, 30, "clip.mp4").isEmpty());
    const QUrl clip = QUrl::fromLocalFile(folder.filePath("clip.mp4"));

    QStringList log;
    SystemLog::setSinkForTesting([&](SystemLog::Level, const QString& line) { log.append(line); });
    QPointer<PiPWindow> window;
    PiPSystemPlayerFactory factory{&PiPWindow::canRun, [&] {
                                       window = new PiPWindow;
                                       return static_cast<PiPSystemPlayer*>(window.data());
                                   }};
    MPVPictureInPicture::setStepDeadlineForTesting(quorvel::test::hangGuardMs / 1000.0);
    MPVPictureInPicture pip(factory, SystemClock::shared());
    QWidget playerWindow;
    playerWindow.resize(960, 540);
    pip.surface()->setParent(&playerWindow);
    playerWindow.show();
    QList<QPair<bool, double>> restores;
    int started = 0;
    int closed = 0;
    pip.setRestorePlayback([&](bool paused, double position) { restores.append({paused, position}); });
    pip.setDidStart([&] { started += 1; });
    pip.setDidClose([&] { closed += 1; });
    ASSERT_TRUE(pip.supported());

    auto tickUntil = [&](const std::function<bool()>& done) {
        return waitUntil([&] {
            pip.tickWithDirectPlayerPaused(true);
            return done();
        });
    };

    pip.startURL(clip, {}, {}, 3.0, 12.0, false, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 1 || !pip.ownsPlayback(); }));
    ASSERT_TRUE(pip.ownsPlayback()) << log.join('\n').toStdString();
    ASSERT_TRUE(window);
    EXPECT_TRUE(pip.active());
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_TRUE(window->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->window()->windowFlags() & Qt::FramelessWindowHint);
    // It plays: the position moves on from the start and the frames show the test pattern.
    ASSERT_TRUE(tickUntil([&] { return pip.position() > 4.0 && colourful(window->frame()); }))
        << pip.position() << " " << log.join('\n').toStdString();
    EXPECT_FALSE(pip.preparing());
    EXPECT_EQ(pip.failureID(), 0u);
    const QString shot = qEnvironmentVariable("QUORVEL_PIP_SCREENSHOT");
    if (!shot.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
    }

    QTest::mouseClick(window->window()->findChild<QAbstractButton*>("pipClose"), Qt::LeftButton);
    ASSERT_TRUE(tickUntil([&] { return !pip.ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 1);
    EXPECT_TRUE(restores[0].first);
    EXPECT_GT(restores[0].second, 4.0);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(log.last().contains("event=closed"));

    // A second entry, left through the return button.
    pip.startURL(clip, {}, {}, 1.0, 12.0, false, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 2 || !pip.ownsPlayback(); }));
    ASSERT_TRUE(window);
    ASSERT_TRUE(tickUntil([&] { return pip.position() > 1.5; }));
    QTest::mouseClick(window->window()->findChild<QAbstractButton*>("pipReturn"), Qt::LeftButton);
    ASSERT_TRUE(tickUntil([&] { return !pip.ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 2);
    EXPECT_FALSE(restores[1].first);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(log.last().contains("entry=2 event=returned"));

    // A third, closed through the window manager: that is the user's close.
    pip.startURL(clip, {}, {}, 1.0, 12.0, false, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 3 || !pip.ownsPlayback(); }));
    ASSERT_TRUE(window);
    ASSERT_TRUE(tickUntil([&] { return pip.position() > 1.5; }));
    QCloseEvent close;
    QCoreApplication::sendEvent(window->window()->windowHandle(), &close);
    ASSERT_TRUE(tickUntil([&] { return !pip.ownsPlayback(); }));
    EXPECT_FALSE(pip.active());
    ASSERT_EQ(restores.size(), 3);
    EXPECT_TRUE(restores[2].first);
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(log.last().contains("entry=3 event=closed"));
    SystemLog::setSinkForTesting({});
}
