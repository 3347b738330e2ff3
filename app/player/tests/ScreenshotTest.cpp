/*
 * Runs the screenshot path against a scripted engine and desktop: the settings choose the outputs,
 * the engine hands over a frame, the frame goes to the clipboard, a file or both, and the model
 * publishes a preview card or an error key. The first fixture covers capturing and saving,
 * including a media change or a new folder choice that lands in the middle of a save. The second
 * covers the card, whose view closes by clearing the preview held in the model. Tests that save
 * wait on the model, because the writer's work goes on in another thread.
 */
#include "app/player/tests/PlayerTestSupport.h"

#include "app/kit/Durations.h"
#include "app/player/ScreenshotPreviewView.h"
#include "core/ScreenshotWriter.h"
#include "platform/Bookmark.h"

#include <QPushButton>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class ScreenshotTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        folder = path(QStringLiteral("shots"));
        QDir().mkpath(folder);
    }

    // Makes the bookmark and the path name the same folder. The bookmark is dereferenced
    // unchecked, so the folder has to exist when this is called.
    void useOptions(bool savesFile, bool copy, bool preview = true)
    {
        ScreenshotOptions options;
        options.savesFile = savesFile;
        options.copyToClipboard = copy;
        options.showsPreview = preview;
        options.directoryBookmark = *Bookmark::create(folder);
        options.directoryPath = folder;
        settings->setOptions(options);
    }

    // Gives a model that already plays a clip, the state in which a frame can be captured. The
    // check is an EXPECT because gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    PlayerModel& playingModel()
    {
        PlayerModel& model = makeModel();
        media = QUrl::fromLocalFile(makeFile(QStringLiteral("files/clip.mp4")));
        model.open({media}, false);
        EXPECT_TRUE(playOpened(model, media));
        return model;
    }

    // Bare file names, read from disk anew on each call; a caller that needs a full path puts the
    // folder in front.
    QStringList shots() const { return QDir(folder).entryList(QDir::Files); }

    // True as soon as no capture runs, whether it succeeded, failed or was dropped, so the tests
    // check the outcome separately. The wait has to keep the event loop running: the hooks below
    // block the writer's thread until this thread has handled their call.
    bool finished(PlayerModel& model) { return waitUntil([&] { return !model.capturingFrame(); }, 5000); }

    QString folder;
    QUrl media;
};

TEST_F(ScreenshotTest, ASecondCaptureWhileOneRunsIsRefused)
{
    useOptions(true, false);
    PlayerModel& model = playingModel();
    // The engine now queues its completions instead of answering, which keeps the first capture
    // open for as long as the test needs.
    engine->holdFrames = true;
    model.captureFrame();
    EXPECT_TRUE(model.capturingFrame());
    EXPECT_FALSE(model.canCaptureFrame());
    model.captureFrame();
    // Still one: the second call was turned away before it reached the engine.
    EXPECT_EQ(engine->captures, 1);

    // Taken out of the queue before it is called, so the queue is already empty when the model
    // reacts to the frame.
    auto completion = std::move(engine->pendingFrames.front());
    engine->pendingFrames.pop_front();
    completion(engine->frame);
    ASSERT_TRUE(finished(model));
    EXPECT_EQ(shots().size(), 1);
    ASSERT_TRUE(model.screenshotPreview().has_value());
    EXPECT_EQ(model.screenshotPreview()->file, folder + QLatin1Char('/') + shots().first());
    EXPECT_FALSE(model.errorKey().has_value());
}

TEST_F(ScreenshotTest, ATransitionWhileSavingRemovesTheFileAndShowsNoCard)
{
    useOptions(true, false);
    PlayerModel& model = playingModel();
    const QUrl other = QUrl::fromLocalFile(makeFile(QStringLiteral("files/other.mp4")));
    PlayerModel* target = &model;
    // The hook runs on the writer's thread between the write and the end of the save. The blocking
    // call holds the save there until open() has run on the model's thread; a plain queued call
    // could let the save finish first and miss the case.
    model.screenshotWriter().setAfterWriteHookForTesting([target, other] {
        // The file is on disk now; the user opens another file before the save is done.
        QMetaObject::invokeMethod(target, [target, other] { target->open({other}, false); },
                                  Qt::BlockingQueuedConnection);
    });
    // Read before the capture, so that the transition inside the save shows up as a higher number.
    const int generation = model.screenshotGeneration();
    model.captureFrame();
    ASSERT_TRUE(finished(model));
    EXPECT_GT(model.screenshotGeneration(), generation);
    EXPECT_TRUE(shots().isEmpty());
    EXPECT_FALSE(model.screenshotPreview().has_value());
    // A save given up because the media changed is not a failure, so no message appears.
    EXPECT_FALSE(model.errorKey().has_value());
}

TEST_F(ScreenshotTest, AFrameOfGoneMediaIsDroppedAndAMissingFrameIsReported)
{
    useOptions(false, true);
    PlayerModel& model = playingModel();
    engine->holdFrames = true;
    model.captureFrame();
    const QUrl next = QUrl::fromLocalFile(makeFile(QStringLiteral("files/next.mp4")));
    // The pending frame now belongs to media that is no longer open, yet its completion still
    // arrives below.
    model.open({next}, false);
    auto completion = std::move(engine->pendingFrames.front());
    engine->pendingFrames.pop_front();
    completion(engine->frame);
    // Checked without a wait: the outdated frame ends the capture at once, and neither the
    // clipboard nor the error key is touched.
    EXPECT_FALSE(model.capturingFrame());
    EXPECT_FALSE(model.errorKey().has_value());
    EXPECT_TRUE(desktop.copiedImages.isEmpty());

    ASSERT_TRUE(playOpened(model, next));
    engine->holdFrames = false;
    // With no frame set, the engine answers with nothing. Here the media is still the current one,
    // so the same early end does count as an error.
    engine->frame.reset();
    model.captureFrame();
    EXPECT_FALSE(model.capturingFrame());
    EXPECT_EQ(model.errorKey(), QStringLiteral("screenshot_capture_error"));
}

TEST_F(ScreenshotTest, CopyOnlyGivesACardWithoutAFile)
{
    useOptions(false, true);
    PlayerModel& model = playingModel();
    // Planted so that the check after the capture can tell a cleared message from one that was
    // never there.
    model.setErrorKey(QStringLiteral("earlier"));
    model.captureFrame();
    ASSERT_TRUE(finished(model));
    EXPECT_TRUE(model.copiedFrame());
    EXPECT_FALSE(model.errorKey().has_value()); // a successful screenshot clears an earlier message
    ASSERT_EQ(desktop.copiedImages.size(), 1);
    // Comparing an exact colour shows that the real picture arrived; a blank image of the right
    // count would fail here.
    EXPECT_EQ(desktop.copiedImages.first().pixelColor(5, 5), QColor(200, 40, 40));
    ASSERT_TRUE(model.screenshotPreview().has_value());
    EXPECT_FALSE(model.screenshotPreview()->file.has_value());
    EXPECT_TRUE(shots().isEmpty());
}

TEST_F(ScreenshotTest, ARefusedClipboardWithAFileGivesTheCopyErrorAndStillTheCard)
{
    useOptions(true, true);
    // The two outputs are independent: the refused copy sets the error, while the file is still
    // written and the card still offers it.
    desktop.clipboardAccepts = false;
    PlayerModel& model = playingModel();
    model.captureFrame();
    ASSERT_TRUE(finished(model));
    EXPECT_FALSE(model.copiedFrame());
    EXPECT_EQ(model.errorKey(), QStringLiteral("screenshot_copy_error"));
    ASSERT_TRUE(model.screenshotPreview().has_value());
    EXPECT_TRUE(model.screenshotPreview()->file.has_value());
    EXPECT_EQ(shots().size(), 1);
}

TEST_F(ScreenshotTest, AWriterFailureReportsItsError)
{
    // The folder gone since it was chosen, or bytes the writer cannot encode; with the copy off,
    // on, or refused by the clipboard.
    struct Case {
        const char* name;
        // True removes the folder after the options are set; false keeps it and feeds the writer
        // bytes that are no picture.
        bool folderGone;
        bool copy;
        bool clipboardAccepts;
        // The error key expected. With the folder gone it depends on the copy as well: not asked
        // for, done, or refused, which means that both outputs failed.
        const char* key;
    };
    const Case cases[] = {
        {"folder gone", true, false, true, "screenshot_directory_error"},
        {"folder gone, copied", true, true, true, "screenshot_directory_copied_error"},
        {"folder gone, copy refused", true, true, false, "screenshot_outputs_error"},
        {"write failed", false, false, true, "screenshot_save_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A previous row may have removed the folder, and useOptions() needs it back to make a
        // bookmark.
        QDir().mkpath(folder);
        useOptions(true, c.copy, false);
        // Set on every pass, because the desktop is shared by all rows and one of them turns the
        // clipboard off.
        desktop.clipboardAccepts = c.clipboardAccepts;
        PlayerModel& model = playingModel();
        if (c.folderGone)
            ASSERT_TRUE(QDir(folder).removeRecursively());
        else
            engine->frame = PlayerEngine::CapturedFrame{QByteArray("not a picture"), std::nullopt};
        model.captureFrame();
        ASSERT_TRUE(finished(model));
        EXPECT_EQ(model.errorKey(), QString::fromLatin1(c.key));
        EXPECT_FALSE(model.screenshotPreview().has_value());
    }
}

TEST_F(ScreenshotTest, NoCardWhenThePreviewIsOff)
{
    useOptions(false, true, false);
    PlayerModel& model = playingModel();
    model.captureFrame();
    ASSERT_TRUE(finished(model));
    // Turning the preview off drops the card alone; the copy is still made and reported.
    EXPECT_TRUE(model.copiedFrame());
    EXPECT_FALSE(model.screenshotPreview().has_value());
}

TEST_F(ScreenshotTest, ARenewedFolderBookmarkIsStoredOnlyWhileTheFolderIsUnchanged)
{
    useOptions(true, false);
    // The folder is replaced by another at the same path: its bookmark is stale now.
    QDir().rename(folder, folder + QStringLiteral("-old"));
    QDir().mkpath(folder);
    // Kept for comparison, since a successful save is expected to replace the stored bookmark.
    const QByteArray stale = *settings->options().directoryBookmark;
    PlayerModel& model = playingModel();
    model.captureFrame();
    ASSERT_TRUE(finished(model));
    ASSERT_EQ(shots().size(), 1);
    ASSERT_NE(settings->options().directoryBookmark, stale);
    EXPECT_FALSE(Bookmark::resolve(*settings->options().directoryBookmark)->stale);
    // Storing the renewed bookmark must leave the other options as they were.
    EXPECT_TRUE(settings->options().savesFile);

    // The user picks another folder while a save with the stale bookmark runs: the choice wins.
    QDir().rename(folder, folder + QStringLiteral("-older"));
    QDir().mkpath(folder);
    const QString chosen = path(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    ScreenshotSettings* shared = settings.get();
    // Changes the folder after the file is written but before the save is done, which is the
    // moment when a renewed bookmark for the old folder could overwrite the user's choice.
    model.screenshotWriter().setAfterWriteHookForTesting([shared, chosen] {
        QMetaObject::invokeMethod(shared, [shared, chosen] { shared->useDirectory(chosen); },
                                  Qt::BlockingQueuedConnection);
    });
    // A refused capture would leave nothing running and let finished() pass at once, so the model
    // must be ready first.
    ASSERT_TRUE(waitUntil([&] { return model.canCaptureFrame(); }));
    model.captureFrame();
    ASSERT_TRUE(finished(model));
    EXPECT_EQ(settings->options().directoryPath, chosen);
    // Path and bookmark have to agree; a bookmark of the old folder beside the new path would send
    // later files to the wrong place.
    EXPECT_EQ(Bookmark::resolve(*settings->options().directoryBookmark)->path, chosen);
}

TEST_F(ScreenshotTest, EveryPlayerUsesTheSettingsOfTheMoment)
{
    // The preview player was made while saving was on; the user turns saving off afterwards.
    useOptions(true, true);
    PlayerModel& preview = makeModel(false, true);
    // Comparing addresses shows that the model refers to the settings object itself, so the change
    // below reaches it without any notice.
    ScreenshotSettings* inUse = &preview.screenshotSettings();
    EXPECT_EQ(inUse, settings.get());
    settings->setSavesFile(false);
    EXPECT_FALSE(inUse->options().savesFile);
    EXPECT_EQ(ScreenshotSettings::shared(), ScreenshotSettings::shared());
}

// Shortens the card's countdown so that the tests can sit it out. The waits of 150 ms are two and
// a half times the scaled 60 ms.
class PreviewCardTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        Durations::setScaleForTesting(0.01); // 6 s become 60 ms
    }
    void TearDown() override
    {
        // The scale is static and would carry over into later tests if it were not set back.
        Durations::setScaleForTesting(1);
        PlayerFixture::TearDown();
    }
    // Each call makes a new id, which is what tells two otherwise equal cards apart.
    ScreenshotPreview preview(std::optional<QString> file = std::nullopt)
    {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::red);
        return {QUuid::createUuid(), image, file, std::nullopt};
    }
};

TEST_F(PreviewCardTest, TheCardClosesAfterItsCountdownUnlessHoveredOrEnlarged)
{
    PlayerModel& model = makeModel();
    model.setScreenshotPreview(preview());
    ScreenshotPreviewView card(&model, *model.screenshotPreview());
    EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("reveal")), nullptr); // copied only: nothing to reveal
    card.setHovering(true);
    QTest::qWait(150);
    EXPECT_TRUE(model.screenshotPreview().has_value());
    card.setHovering(false);
    // Follows the end of hovering with no event loop turn in between, so a restarted countdown
    // cannot fire before the card is enlarged.
    card.setExpanded(true);
    QTest::qWait(150);
    EXPECT_TRUE(model.screenshotPreview().has_value());
    card.setExpanded(false);
    EXPECT_TRUE(card.isCountingDown());
    // The card closes by clearing the model's preview, so the model is watched and not the widget.
    ASSERT_TRUE(waitUntil([&] { return !model.screenshotPreview().has_value(); }));
}

TEST_F(PreviewCardTest, AnOlderCardsTimerNeverClosesANewerCard)
{
    PlayerModel& model = makeModel();
    model.setScreenshotPreview(preview());
    ScreenshotPreviewView older(&model, *model.screenshotPreview());
    // Replaces the preview without building a view for it, so the older card's countdown is the
    // only one that could clear it.
    model.setScreenshotPreview(preview());
    const QUuid newer = model.screenshotPreview()->id;
    QTest::qWait(150); // the older card's countdown has fired
    ASSERT_TRUE(model.screenshotPreview().has_value());
    EXPECT_EQ(model.screenshotPreview()->id, newer);
}

TEST_F(PreviewCardTest, AScreenReaderKeepsTheCardAndRevealingAGoneFileIsReported)
{
    PlayerModel& model = makeModel();
    const QString shotsFolder = path(QStringLiteral("shots"));
    QDir().mkpath(shotsFolder);
    const QString file = makeFile(QStringLiteral("shots/a.png"), "png");
    ScreenshotPreview shown = preview(file);
    // The bookmark is for the folder, not for the picture; reveal() gets its access to the file
    // through it.
    shown.bookmark = *Bookmark::create(shotsFolder);
    model.setScreenshotPreview(shown);
    ScreenshotPreviewView card(&model, shown);
    card.setScreenReaderRunning(true);
    QTest::qWait(150);
    EXPECT_TRUE(model.screenshotPreview().has_value());

    card.reveal();
    EXPECT_EQ(desktop.revealed, QList<QStringList>{{file}});
    EXPECT_FALSE(model.errorKey().has_value());

    // Enlarged on purpose, to show that a failed reveal also closes the sheet and leaves the error
    // in view.
    card.setExpanded(true);
    ASSERT_NE(card.sheet(), nullptr);
    QFile::remove(file);
    card.reveal();
    EXPECT_EQ(model.errorKey(), QStringLiteral("screenshot_directory_error"));
    EXPECT_FALSE(card.expanded());
    // Covers both reveals: the one that worked and the one that failed each gave their folder
    // access back.
    EXPECT_EQ(SecurityScope::activeCount(shotsFolder), 0);

    card.dismiss();
    EXPECT_FALSE(model.screenshotPreview().has_value());
}

} // namespace
