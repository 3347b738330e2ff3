/*
 * Checks that tags and covers are read from audio files and that the audio view shows them. The
 * fixture has ffmpeg write small tagged files into a temporary folder, and its load helper runs
 * the asynchronous loader to its end so that the tests can compare plain values. Text cleaning and
 * artwork scaling are also called directly, where an exact limit matters more than a real file.
 * The last test drives the view through source changes and waits for its loading to settle before
 * it looks at the result.
 */
#include "app/player/AudioMetadata.h"
#include "app/player/AudioPlaybackView.h"
#include "platform/Bookmark.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::test::MediaFixtures;

namespace {

class AudioMetadataTest : public ::testing::Test {
protected:
    // One flat colour in a lossless format, so a pixel can later be compared exactly. Each call
    // writes the same path and replaces the earlier cover.
    QString cover(QSize size = {300, 200})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(20, 60, 200));
        const QString path = dir.filePath(QStringLiteral("cover.png"));
        image.save(path, "PNG");
        return path;
    }

    // A one-second tone with tags and an attached cover, in the container of `name`.
    QString tagged(const QString& name, const QString& title, const QString& artist, bool withCover = true)
    {
        // Input 0 is the generated tone. A cover becomes input 1, and both need an explicit map to
        // end up in the output; the attached_pic disposition marks the picture as cover art rather
        // than a video track.
        QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=1")};
        if (withCover)
            args += {QStringLiteral("-i"), cover(), QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                     QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-disposition:v"),
                     QStringLiteral("attached_pic")};
        // The file name picks the codec: a name ending in .mp3 gets MP3 audio, any other gets AAC.
        args += {QStringLiteral("-c:a"), name.endsWith(QLatin1String(".mp3")) ? QStringLiteral("libmp3lame") : QStringLiteral("aac")};
        if (name.endsWith(QLatin1String(".mp3")))
            args += {QStringLiteral("-id3v2_version"), QStringLiteral("3")};
        args += {QStringLiteral("-metadata"), QStringLiteral("title=") + title, QStringLiteral("-metadata"),
                 QStringLiteral("artist=") + artist};
        return ffmpeg(dir.filePath(name), args);
    }

    // A load without a result is recorded as a failure, but the test goes on with empty metadata
    // instead of reading a missing value.
    AudioMetadata load(const QString& path)
    {
        auto result = runTask(AudioMetadata::load(QUrl::fromLocalFile(path)));
        EXPECT_TRUE(result.has_value());
        return result.value_or(AudioMetadata{});
    }

    // GoogleTest builds a new fixture for each test, so no files carry over from one test to the
    // next.
    QTemporaryDir dir;
};

TEST_F(AudioMetadataTest, ReadsTagsAndCoverOfMp3AndM4a)
{
    // The two containers store tags and covers differently, so both go through the same checks.
    // The title is written with blanks and a line break around it and must come back trimmed.
    for (const QString& name : {QStringLiteral("song.mp3"), QStringLiteral("song.m4a")}) {
        const QString file = tagged(name, QStringLiteral("  Song Title \n"), QStringLiteral("The Artist"));
        ASSERT_FALSE(file.isEmpty()) << name.toStdString();
        const AudioMetadata metadata = load(file);
        EXPECT_EQ(metadata.title, QStringLiteral("Song Title")) << name.toStdString();
        EXPECT_EQ(metadata.artist, QStringLiteral("The Artist"));
        ASSERT_TRUE(metadata.artwork.has_value()) << name.toStdString();
        const QImage art = QImage::fromData(*metadata.artwork, "PNG");
        // A 300 by 200 cover keeps its size; the larger picture in the artwork test is scaled
        // down.
        EXPECT_EQ(art.size(), QSize(300, 200));
        EXPECT_EQ(art.pixelColor(10, 10), QColor(20, 60, 200));
        // The load must have given back its access to the file by the time it finishes.
        EXPECT_EQ(SecurityScope::activeCount(file), 0);
    }
}

TEST_F(AudioMetadataTest, BlankTitlesAreAbsentAndLongOnesAreCutAtGraphemes)
{
    const QString blank = tagged(QStringLiteral("blank.m4a"), QStringLiteral("   "), QStringLiteral("A"), false);
    ASSERT_FALSE(blank.isEmpty());
    const AudioMetadata metadata = load(blank);
    EXPECT_FALSE(metadata.title.has_value());
    EXPECT_EQ(metadata.artist, QStringLiteral("A"));
    EXPECT_FALSE(metadata.artwork.has_value());

    // 600 user-perceived characters, each two code points (e + combining acute).
    QString long600;
    // Each pass adds two UTF-16 units, 1200 in all. A cut after 512 whole characters leaves 1024
    // units, while the plain x string below, with one unit per character, is cut to 512.
    for (int i = 0; i < 600; ++i)
        long600 += QStringLiteral("e\u0301");
    const auto cut = AudioMetadata::cleanedText(long600);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), 1024);
    EXPECT_EQ(AudioMetadata::cleanedText(QString(600, QLatin1Char('x')))->size(), 512);
    EXPECT_FALSE(AudioMetadata::cleanedText(QStringLiteral(" \n\t ")).has_value());
}

TEST_F(AudioMetadataTest, ArtworkUpTo16MiBIsDecodedAndDownscaled)
{
    QImage big(1200, 600, QImage::Format_RGB32);
    big.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    // Bytes after the image's end are ignored by the decoder: pad to the limit exactly.
    png.append(QByteArray(AudioMetadata::maximumArtworkBytes - png.size(), '\0'));
    // 16 * 1024 * 1024 bytes, the largest size still accepted.
    ASSERT_EQ(png.size(), 16777216);
    const auto art = AudioMetadata::downscaledArtwork(png);
    ASSERT_TRUE(art.has_value());
    // The longer side comes down from 1200 to 512 and the shape is kept: 600 * 512 / 1200 = 256.
    EXPECT_EQ(QImage::fromData(*art, "PNG").size(), QSize(512, 256));
    // One byte over the limit is refused, although the picture at the front is unchanged.
    png.append('\0');
    EXPECT_FALSE(AudioMetadata::downscaledArtwork(png).has_value());
    EXPECT_FALSE(AudioMetadata::downscaledArtwork(QByteArray("not an image")).has_value());
}

TEST_F(AudioMetadataTest, NonFilesGiveTheEmptyValueAndCancellationThrows)
{
    EXPECT_EQ(load(QStringLiteral("/nonexistent/file.mp3")), AudioMetadata{});
    auto remote = runTask(AudioMetadata::load(QUrl(QStringLiteral("https://example.com/a.mp3"))));
    ASSERT_TRUE(remote.has_value());
    EXPECT_EQ(*remote, AudioMetadata{});
    // The token is cancelled before the load begins. The file does not exist either, yet the
    // result is the exception and not the empty value a missing file gives above; read reports the
    // same cancellation as no value.
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(runTask(AudioMetadata::load(QUrl::fromLocalFile(dir.filePath(QStringLiteral("x.mp3"))), token)),
                 CancelledError);
    EXPECT_FALSE(AudioMetadata::read(QUrl::fromLocalFile(dir.filePath(QStringLiteral("x.mp3"))), token).has_value());
}

TEST_F(AudioMetadataTest, TheViewShowsTheCurrentSourceOnlyAndFallsBack)
{
    const QString first = tagged(QStringLiteral("first.mp3"), QStringLiteral("First"), QStringLiteral("One"));
    // The blank title counts as absent, so the view has to show the fallback text for this file,
    // and without a cover its artwork stays null.
    const QString second = tagged(QStringLiteral("second.m4a"), QStringLiteral(" "), QStringLiteral("Two"), false);
    AudioPlaybackView view;
    view.resize(640, 480);
    view.setSource(QUrl::fromLocalFile(first), QStringLiteral("fallback 1"));
    view.setSource(QUrl::fromLocalFile(second), QStringLiteral("fallback 2")); // the first load is stale now
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }));
    QTest::qWait(100); // a late result of the first load must change nothing
    EXPECT_EQ(view.metadata().artist, QStringLiteral("Two"));
    EXPECT_EQ(view.shownTitle(), QStringLiteral("fallback 2"));
    EXPECT_TRUE(view.artwork().isNull());

    view.setSource(std::nullopt, QStringLiteral("Nothing"));
    // Clearing the source takes effect within the call, so nothing is awaited here.
    EXPECT_EQ(view.metadata(), AudioMetadata{});
    EXPECT_EQ(view.shownTitle(), QStringLiteral("Nothing"));
    EXPECT_FALSE(view.isLoading());

    EXPECT_EQ(AudioPlaybackView::coverSide({150, 300}), 100);
    EXPECT_EQ(AudioPlaybackView::coverSide({1000, 800}), 280);
    EXPECT_EQ(AudioPlaybackView::coverSide({400, 500}), 260);
}

} // namespace
