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
#include <QElapsedTimer>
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

// The controller with the real floating window and a player window. This program has no audio
// device: the floating window's libmpv falls back to its own null output, which plays at real
// time as a real device would. The controller's clock stands still, so its start deadline never
// passes on a busy machine; the waits here guard against a hang.
class PiPWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PiPWindow::canRun()) {
            GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
        }
        quorvel::test::useNoAudioDevice();
        SystemLog::setSinkForTesting([this](SystemLog::Level, const QString& line) { log.append(line); });
        pip = std::make_unique<MPVPictureInPicture>(factory, clock);
        playerWindow.resize(960, 540);
        pip->surface()->setParent(&playerWindow);
        playerWindow.show();
        pip->setRestorePlayback([this](bool paused, double position) { restores.append({paused, position}); });
        pip->setDidStart([this] { started += 1; });
        pip->setDidClose([this] { closed += 1; });
        ASSERT_TRUE(pip->supported());
    }
    void TearDown() override
    {
        pip.reset();
        SystemLog::setSinkForTesting({});
    }

    QUrl makeClip(double seconds)
    {
        const QString made =
            quorvel::test::MediaFixtures::videoWithAudio(folder.path(), seconds, {640, 360}, 30, "clip.mp4");
        EXPECT_FALSE(made.isEmpty());
        return QUrl::fromLocalFile(made);
    }

    bool tickUntil(const std::function<bool()>& done)
    {
        return waitUntil([&] {
            pip->tickWithDirectPlayerPaused(true);
            return done();
        });
    }

    QTemporaryDir folder;
    ManualClock clock;
    QStringList log;
    QPointer<PiPWindow> window;
    PiPSystemPlayerFactory factory{&PiPWindow::canRun, [this] {
                                       window = new PiPWindow;
                                       return static_cast<PiPSystemPlayer*>(window.data());
                                   }};
    std::unique_ptr<MPVPictureInPicture> pip;
    QWidget playerWindow;
    QList<QPair<bool, double>> restores;
    int started = 0;
    int closed = 0;
};

} // namespace

TEST_F(PiPWindowTest, PlaysTheLoopbackStreamAndClosesOrReturns)
{
    const QUrl clip = makeClip(12);
    pip->startURL(clip, {}, {}, 3.0, 12.0, false, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 1 || !pip->ownsPlayback(); }));
    ASSERT_TRUE(pip->ownsPlayback()) << log.join('\n').toStdString();
    ASSERT_TRUE(window);
    // The window appears with a picture of the clip, not an empty or grey one.
    EXPECT_TRUE(colourful(window->frame()));
    EXPECT_TRUE(pip->active());
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_TRUE(window->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->window()->windowFlags() & Qt::FramelessWindowHint);
    // It plays: the position moves on from the start and the frames show the test pattern.
    ASSERT_TRUE(tickUntil([&] { return pip->position() > 4.0 && colourful(window->frame()); }))
        << pip->position() << " " << log.join('\n').toStdString();
    EXPECT_FALSE(pip->preparing());
    EXPECT_EQ(pip->failureID(), 0u);
    const QString shot = qEnvironmentVariable("QUORVEL_PIP_SCREENSHOT");
    if (!shot.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
    }

    QTest::mouseClick(window->window()->findChild<QAbstractButton*>("pipClose"), Qt::LeftButton);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 1);
    EXPECT_TRUE(restores[0].first);
    EXPECT_GT(restores[0].second, 4.0);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(log.last().contains("event=closed"));

    // A second entry, left through the return button.
    pip->startURL(clip, {}, {}, 1.0, 12.0, false, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 2 || !pip->ownsPlayback(); }));
    ASSERT_TRUE(window);
    ASSERT_TRUE(tickUntil([&] { return pip->position() > 1.5; }));
    QTest::mouseClick(window->window()->findChild<QAbstractButton*>("pipReturn"), Qt::LeftButton);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 2);
    EXPECT_FALSE(restores[1].first);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(log.last().contains("entry=2 event=returned"));

    // A third, closed through the window manager: that is the user's close.
    pip->startURL(clip, {}, {}, 1.0, 12.0, false, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 3 || !pip->ownsPlayback(); }));
    ASSERT_TRUE(window);
    ASSERT_TRUE(tickUntil([&] { return pip->position() > 1.5; }));
    QCloseEvent close;
    QCoreApplication::sendEvent(window->window()->windowHandle(), &close);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    EXPECT_FALSE(pip->active());
    ASSERT_EQ(restores.size(), 3);
    EXPECT_TRUE(restores[2].first);
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(log.last().contains("entry=3 event=closed"));
}

TEST_F(PiPWindowTest, PlaysToTheEndNoFasterThanTheClock)
{
    const QUrl clip = makeClip(8);
    pip->startURL(clip, {}, {}, 0.0, 8.0, false, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 1 || !pip->ownsPlayback(); }));
    ASSERT_TRUE(pip->ownsPlayback()) << log.join('\n').toStdString();

    // The copy plays no faster than the clock: a player that ran ahead would also run the encoder
    // ahead, past what the segment store keeps. (How far behind a busy machine may let it fall is
    // the benchmark's business.)
    ASSERT_TRUE(tickUntil([&] { return pip->position() > 1.0; }));
    const double from = pip->position();
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(tickUntil([&] { return pip->position() > from + 4.0 || pip->ended() || pip->failureID() != 0; }));
    const double speed = (pip->position() - from) / (double(elapsed.elapsed()) / 1000.0);
    EXPECT_LT(speed, 1.3) << speed;

    // The end is an end, not a failure: the window stays, paused on the last position.
    ASSERT_TRUE(tickUntil([&] { return pip->ended() || pip->failureID() != 0 || !pip->ownsPlayback(); }))
        << pip->position();
    EXPECT_TRUE(pip->ended()) << log.join('\n').toStdString();
    EXPECT_EQ(pip->failureID(), 0u);
    EXPECT_TRUE(pip->ownsPlayback());
    EXPECT_TRUE(pip->paused());
    EXPECT_NEAR(pip->position(), 8.0, 0.6);
    EXPECT_TRUE(restores.isEmpty());

    QTest::mouseClick(window->window()->findChild<QAbstractButton*>("pipClose"), Qt::LeftButton);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 1);
    EXPECT_NEAR(restores[0].second, 8.0, 0.6);
}

// Started from a pause, the floating window shows the paused frame from the moment it appears,
// and keeps showing it: not a grey or empty window until play is pressed in it.
TEST_F(PiPWindowTest, FromAPauseTheWindowShowsThePausedFrameAtOnce)
{
    constexpr int fps = 25;
    const QString clip = quorvel::test::MediaFixtures::frameNumbered(folder.path(), 12, fps);
    ASSERT_FALSE(clip.isEmpty());
    pip->startURL(QUrl::fromLocalFile(clip), {}, {}, 3.0, 12.0, true, 50, false);
    ASSERT_TRUE(tickUntil([&] { return started == 1 || !pip->ownsPlayback(); }));
    ASSERT_TRUE(pip->ownsPlayback()) << log.join('\n').toStdString();
    ASSERT_TRUE(window);
    // The picture the window paints from its first paint on.
    EXPECT_EQ(quorvel::test::MediaFixtures::frameNumberIn(window->frame()), 3 * fps);

    // What the screen shows.
    QWidget* floating = window->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(floating));
    QImage seen;
    EXPECT_TRUE(tickUntil([&] {
        seen = floating->screen()->grabWindow(floating->winId()).toImage();
        return quorvel::test::MediaFixtures::frameNumberIn(seen).has_value();
    })) << "the floating window shows no frame of the clip";
    EXPECT_EQ(quorvel::test::MediaFixtures::frameNumberIn(seen), 3 * fps);
    EXPECT_TRUE(pip->paused());
    EXPECT_DOUBLE_EQ(pip->position(), 3.0);
    const QString shot = qEnvironmentVariable("QUORVEL_PIP_PAUSED_SCREENSHOT");
    if (!shot.isEmpty()) {
        floating->screen()->grabWindow(0).save(shot);
    }

    QTest::mouseClick(floating->findChild<QAbstractButton*>("pipClose"), Qt::LeftButton);
    ASSERT_TRUE(tickUntil([&] { return !pip->ownsPlayback(); }));
    ASSERT_EQ(restores.size(), 1);
    EXPECT_TRUE(restores[0].first);
    EXPECT_DOUBLE_EQ(restores[0].second, 3.0);
}
