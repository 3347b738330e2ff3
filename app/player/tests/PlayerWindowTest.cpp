// The real player under a display with OpenGL: libmpv plays an ffmpeg clip in a window.
#include "app/kit/Theme.h"
#include "app/player/PickerRow.h"
#include "app/player/PlaybackSpeedView.h"
#include "app/player/PlaybackToolbar.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/player/PlayerViewModel.h"
#include "app/player/TrackControlsView.h"
#include "app/player/ScreenshotSettings.h"
#include "engine/tests/EngineTestSupport.h"
#include "playback/PlayerSession.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::test::MediaFixtures;

namespace {

const auto* const glDisplay = ::testing::AddGlobalTestEnvironment(new RequiresOpenGLDisplay);

// The share of sampled pixels that are clearly not black.
double litShare(const QImage& image)
{
    int lit = 0;
    int total = 0;
    for (int y = 4; y < image.height(); y += 8) {
        for (int x = 4; x < image.width(); x += 8) {
            ++total;
            if (qGray(image.pixel(x, y)) > 40)
                ++lit;
        }
    }
    return total ? double(lit) / total : 0;
}

TEST(PlayerWindowTest, TheWindowPlaysAClipAndARawCaptureLandsAsAFile)
{
    useSilentAudioOutput();
    QTemporaryDir dir;
    const QString clip = videoWithAudio(dir.path(), 6.0, {320, 240});
    ASSERT_FALSE(clip.isEmpty());
    const QString shots = dir.filePath(QStringLiteral("shots"));
    QDir().mkpath(shots);

    UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));
    auto settings = std::make_shared<ScreenshotSettings>(defaults);
    ScreenshotOptions options;
    options.savesFile = true;
    options.copyToClipboard = false;
    options.directoryBookmark = *Bookmark::create(shots);
    options.directoryPath = shots;
    settings->setOptions(options);

    PlayerModel::Environment environment;
    environment.screenshotSettings = settings;
    environment.inhibitsIdleSleep = false;
    PlayerModel model(false, false, nullptr, environment);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(model.engine().surface()); // before the first show: the view makes its GL context then
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    model.open({QUrl::fromLocalFile(clip)}, false);
    ASSERT_TRUE(waitUntil([&] { return model.canCaptureFrame(); }));
    EXPECT_EQ(model.engine().videoWidth(), 320);

    // What a person sees: the window's pixels on the screen (the first frame reaches the screen
    // some time after libmpv has it).
    EXPECT_TRUE(waitUntil([&] {
        const QImage seen = window.screen()->grabWindow(window.winId()).toImage();
        return !seen.isNull() && litShare(seen) > 0.5;
    })) << "the window shows no picture";

    model.captureFrame();
    ASSERT_TRUE(waitUntil([&] { return !model.capturingFrame(); }));
    EXPECT_FALSE(model.errorKey().has_value()) << model.errorKey().value_or(QString()).toStdString();
    const QStringList files = QDir(shots).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QImage saved(QDir(shots).filePath(files.first()));
    EXPECT_EQ(saved.size(), QSize(320, 240));
    EXPECT_GT(litShare(saved), 0.5);
    ASSERT_TRUE(model.screenshotPreview().has_value());

    const auto stopped = runTask(model.shutdown());
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(*stopped);

    // After the shutdown the engine takes no more calls: opening again changes nothing.
    const auto before = model.engine().currentURL();
    model.open({QUrl::fromLocalFile(clip)}, false);
    model.session().update();
    model.captureFrame();
    QTest::qWait(100);
    EXPECT_EQ(model.engine().currentURL(), before);
    EXPECT_FALSE(model.capturingFrame());
}

// A screenshot's name carries the time of the frame it shows: libmpv plays a clip whose frames
// show their own number, and each file's name is compared with its picture, while the clip plays
// (where the time the player last reported lags the frame on screen) and while it is paused.
TEST(PlayerWindowTest, AScreenshotIsNamedAfterTheFrameItShows)
{
    useSilentAudioOutput();
    QTemporaryDir dir;
    constexpr int fps = 50;
    const QString clip = frameNumbered(dir.path(), 20.0, fps, {320, 180});
    ASSERT_FALSE(clip.isEmpty());
    const QString shots = dir.filePath(QStringLiteral("shots"));
    QDir().mkpath(shots);

    UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));
    auto settings = std::make_shared<ScreenshotSettings>(defaults);
    ScreenshotOptions options;
    options.savesFile = true;
    options.copyToClipboard = false;
    options.directoryBookmark = *Bookmark::create(shots);
    options.directoryPath = shots;
    settings->setOptions(options);
    PlayerModel::Environment environment;
    environment.screenshotSettings = settings;
    environment.inhibitsIdleSleep = false;
    PlayerModel model(false, false, nullptr, environment);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(model.engine().surface());
    window.resize(640, 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    model.open({QUrl::fromLocalFile(clip)}, false);
    ASSERT_TRUE(waitUntil([&] {
        const PlaybackSnapshot now = model.session().snapshot();
        return now.state == PlaybackState::playing && now.position > 1.0 && model.canCaptureFrame();
    }));

    // Each capture: the frame number in the file's name and the one in its picture.
    const QRegularExpression stamp(QStringLiteral("(\\d\\d)-(\\d\\d)-(\\d\\d)\\.(\\d\\d\\d)\\.png$"));
    auto capture = [&]() -> std::pair<int, int> {
        const QStringList before = QDir(shots).entryList(QDir::Files);
        model.captureFrame();
        EXPECT_TRUE(waitUntil([&] { return !model.capturingFrame(); }));
        EXPECT_FALSE(model.errorKey().has_value()) << model.errorKey().value_or(QString()).toStdString();
        QStringList added = QDir(shots).entryList(QDir::Files);
        for (const QString& old : before)
            added.removeAll(old);
        if (added.size() != 1) {
            ADD_FAILURE() << "expected one new file, got " << added.join(u' ').toStdString();
            return {-1, -2};
        }
        const QRegularExpressionMatch match = stamp.match(added.first());
        EXPECT_TRUE(match.hasMatch()) << added.first().toStdString();
        const qint64 milliseconds = match.captured(1).toLongLong() * 3600000 + match.captured(2).toLongLong() * 60000
            + match.captured(3).toLongLong() * 1000 + match.captured(4).toLongLong();
        const std::optional<int> shown = frameNumberIn(QImage(QDir(shots).filePath(added.first())));
        EXPECT_TRUE(shown.has_value()) << added.first().toStdString();
        return {int(std::lround(double(milliseconds) * fps / 1000.0)), shown.value_or(-1)};
    };

    for (int i = 0; i < 8; ++i) {
        const auto [named, shown] = capture();
        EXPECT_EQ(named, shown) << "capture " << i << " while playing";
    }
    model.session().togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return model.session().snapshot().state == PlaybackState::paused; }));
    const auto [named, shown] = capture();
    EXPECT_EQ(named, shown) << "while paused";

    const auto stopped = runTask(model.shutdown());
    ASSERT_TRUE(stopped.has_value());
}

// The whole window as a person sees it: libmpv plays a clip with two audio tracks, the controls
// show over the video, and the audio-track and speed popovers open. The screenshots are kept in
// "test-artifacts" beside the test program, to be looked at.
TEST(PlayerWindowTest, TheViewShowsItsToolbarAndPopoversOverPlayingVideo)
{
    useSilentAudioOutput();
    QTemporaryDir dir;
    const QString clip = twoAudioTwoSubtitles(dir.path(), 20.0);
    ASSERT_FALSE(clip.isEmpty());
    const QString artifacts = QDir::current().filePath(QStringLiteral("test-artifacts"));
    QDir().mkpath(artifacts);

    UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));
    PlayerModel::Environment environment;
    environment.screenshotSettings = std::make_shared<ScreenshotSettings>(defaults);
    environment.inhibitsIdleSleep = false;
    PlayerModel model(false, false, nullptr, environment);
    auto view = std::make_unique<PlayerView>(model, defaults);
    view->resize(1280, 800);
    view->move(0, 0);
    QCursor::setPos(view->screen()->geometry().bottomRight() - QPoint(2, 2));
    Theme::apply(*qApp); // look as the application does
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    auto grab = [&] { return view->screen()->grabWindow(0, 0, 0, view->width(), view->height()).toImage(); };
    auto shoot = [&](const QString& name) {
        QTest::qWait(300);
        const QImage seen = grab();
        EXPECT_TRUE(seen.save(QDir(artifacts).filePath(name)));
        return seen;
    };
    const QImage welcome = shoot(QStringLiteral("player-window-welcome.png"));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("welcomeArea"))->isVisible());

    model.open({QUrl::fromLocalFile(clip)}, false);
    ASSERT_TRUE(waitUntil([&] { return model.session().snapshot().state == PlaybackState::playing; }));
    PlayerViewModel& vm = view->viewModel();
    vm.activationChanged(true);
    vm.keyActivity();
    PlaybackToolbar& bar = *view->toolbar();
    ASSERT_TRUE(waitUntil([&] { return bar.findChild<QWidget*>(QStringLiteral("audioTrackButton"))->isVisible(); }));
    // The pointer rests on the bar, between its buttons: the controls stay.
    auto showControls = [&] {
        vm.activationChanged(true);
        vm.keyActivity();
        QCursor::setPos(bar.mapToGlobal(QPoint(bar.width() / 2 - 120, bar.barRect().bottom() - 12)));
        QTest::qWait(50);
        vm.keyActivity();
        return bar.isVisible();
    };
    ASSERT_TRUE(waitUntil(showControls));
    // The bar fades in; its opacity effect goes when the fade is done (late in a slow build).
    ASSERT_TRUE(waitUntil([&] { return showControls() && !bar.graphicsEffect(); }));
    const QImage controls = shoot(QStringLiteral("player-window-controls.png"));
    EXPECT_TRUE(bar.isVisible());
    EXPECT_GT(litShare(controls), 0.3) << "no picture behind the controls";
    const QRect barArea =
        bar.barRect().translated(bar.mapTo(view.get(), QPoint(0, 0))).adjusted(24, 24, -24, -24);

    ASSERT_TRUE(waitUntil(showControls));
    QTest::mouseClick(bar.findChild<QWidget*>(QStringLiteral("audioTrackButton")), Qt::LeftButton);
    TrackControlsView* tracks = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && (tracks = top->findChild<TrackControlsView*>()))
                    return true;
            return false;
        }));
    EXPECT_EQ(tracks->rows().size(), 3);
    shoot(QStringLiteral("player-window-audio-tracks.png"));
    const QString second = tracks->rows()[2]->property("trackID").toString();
    tracks->rows()[2]->click(); // the popover closes and goes
    EXPECT_TRUE(waitUntil([&] { return model.session().snapshot().audioTrackID == second; }));
    EXPECT_FALSE(bar.toolbarModel().showsAudio());

    ASSERT_TRUE(waitUntil(showControls));
    QTest::mouseClick(bar.findChild<QWidget*>(QStringLiteral("speedButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->findChild<PlaybackSpeedView*>())
                    return true;
            return false;
        }));
    shoot(QStringLiteral("player-window-speed.png"));
    bar.toolbarModel().setShowsSpeed(false);

    // Controls gone: nothing but the video, brighter where the bar was.
    QCursor::setPos(view->screen()->geometry().bottomRight() - QPoint(2, 2));
    QTest::qWait(100);
    vm.pointerLeftVideo(false);
    EXPECT_FALSE(bar.isVisible());
    auto meanGray = [&](const QImage& image) {
        double sum = 0;
        int n = 0;
        for (int y = barArea.top(); y < barArea.bottom(); y += 4)
            for (int x = barArea.left(); x < barArea.right(); x += 4, ++n)
                sum += qGray(image.pixel(x, y));
        return n ? sum / n : 0.0;
    };
    // The screen shows the change once the window has been drawn again.
    QImage hidden;
    EXPECT_TRUE(waitUntil([&] {
        hidden = grab();
        return meanGray(controls) < meanGray(hidden) * 0.7;
    })) << "the bar does not shade the video";
    EXPECT_TRUE(hidden.save(QDir(artifacts).filePath(QStringLiteral("player-window-hidden.png"))));
    // A side panel narrows the column below 760: the compact bar, without the skip buttons.
    view->makeSubtitlePanel = [](PlayerModel&, PlayerSession&, std::function<void()>) {
        auto* panel = new QLabel(QStringLiteral("Subtitles"));
        panel->setAlignment(Qt::AlignCenter);
        return panel;
    };
    view->resize(960, 600);
    vm.setShowsSubtitles(true);
    ASSERT_TRUE(waitUntil([&] { return showControls() && view->videoColumn()->width() < 760; }));
    EXPECT_TRUE(bar.toolbarModel().compact());
    EXPECT_FALSE(bar.findChild<QWidget*>(QStringLiteral("skipBackwardButton"))->isVisible());
    shoot(QStringLiteral("player-window-compact.png"));
    std::printf("screenshots in %s\n", qPrintable(artifacts));

    view.reset();
    const auto stopped = runTask(model.shutdown());
    ASSERT_TRUE(stopped.has_value());
}

} // namespace
