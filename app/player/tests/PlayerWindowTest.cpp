// The real player under a display with OpenGL: libmpv plays an ffmpeg clip in a window.
#include "app/player/PlayerModel.h"
#include "app/player/ScreenshotSettings.h"
#include "engine/tests/EngineTestSupport.h"
#include "playback/PlayerSession.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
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
    ASSERT_TRUE(waitUntil([&] { return model.canCaptureFrame(); }, 20000));
    EXPECT_EQ(model.engine().videoWidth(), 320);
    QTest::qWait(500);

    // What a person sees: the window's pixels on the screen.
    const QImage seen = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_FALSE(seen.isNull());
    EXPECT_GT(litShare(seen), 0.5) << "the window shows no picture";

    model.captureFrame();
    ASSERT_TRUE(waitUntil([&] { return !model.capturingFrame(); }, 10000));
    EXPECT_FALSE(model.errorKey().has_value()) << model.errorKey().value_or(QString()).toStdString();
    const QStringList files = QDir(shots).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QImage saved(QDir(shots).filePath(files.first()));
    EXPECT_EQ(saved.size(), QSize(320, 240));
    EXPECT_GT(litShare(saved), 0.5);
    ASSERT_TRUE(model.screenshotPreview().has_value());

    const auto stopped = runTask(model.shutdown(), 15000);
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

} // namespace
