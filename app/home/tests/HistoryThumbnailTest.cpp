/*
 * Tests which symbol a HistoryThumbnail shows, where its picture comes from, and when it loads,
 * reloads or drops a load. The fixture swaps the thumbnail's loaders for fakes that note each
 * request and answer from its fields, so a test sets the answers first, then shows a thumbnail and
 * waits for its load to end. Showing matters, because the first paint starts the load. Two tests
 * use other loaders: one with slow fakes of its own, and the last with the real ones.
 */
#include "app/home/HistoryThumbnail.h"
#include "app/home/tests/HomeTestSupport.h"
#include "app/library/DownloadThumbnail.h"
#include "platform/Bookmark.h"
#include "platform/testsupport/MediaFixtures.h"

#include <QBuffer>

#include <qcoro/qcorotimer.h>

namespace quorvel::test {
namespace {

class HistoryThumbnailTest : public HomeFixture {
protected:
    void SetUp() override
    {
        HomeFixture::SetUp();
        HistoryThumbnail::Loaders fake;
        // The fakes capture the fixture, so they must be taken out again before it is destroyed;
        // TearDown() does that.
        fake.frame = [this](QUrl url, std::optional<double>, CancellationToken token)
            -> QCoro::Task<std::optional<QImage>> {
            frameRequests << url;
            lastToken = token;
            // Keeps a grab pending while a test holds it. Cancelling ends the wait too, and the
            // answer is still returned then, as from a loader that notices too late.
            while (holdFrames && !token.isCancelled()) {
                auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
                // The pause gives control back to the event loop, so the test itself goes on while
                // the grab is held.
                co_await std::move(pause);
            }
            if (!frameAnswer)
                co_return std::nullopt;
            co_return *frameAnswer;
        };
        fake.artwork = [this](QUrl url, CancellationToken) -> QCoro::Task<std::optional<QByteArray>> {
            artworkRequests << url;
            co_return artworkAnswer;
        };
        HistoryThumbnail::setLoadersForTesting(fake);
    }
    void TearDown() override
    {
        // Without loaders of its own the thumbnail goes back to the real ones, so later tests do
        // not call into a destroyed fixture.
        HistoryThumbnail::setLoadersForTesting(std::nullopt);
        HomeFixture::TearDown();
    }

    // Shown, so the first paint starts the load; answers when the load has finished.
    std::unique_ptr<HistoryThumbnail> shown(const MediaRecord& record, std::optional<QUrl> managed = std::nullopt)
    {
        auto thumbnail = std::make_unique<HistoryThumbnail>(record, managed);
        thumbnail->show();
        // Both parts are needed: before the first paint nothing is loading either, so isLoading()
        // alone would end the wait too soon.
        EXPECT_TRUE(waitUntil([&] { return thumbnail->loadCount() > 0 && !thumbnail->isLoading(); }));
        return thumbnail;
    }

    // Encoded bytes, not an image, because the artwork loader answers with the raw picture data of
    // a file.
    static QByteArray pngOf(QColor colour)
    {
        QImage image(32, 18, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Kept in order of arrival; the tests use the count to show that no load was asked for, and
    // the last entry to see which file was.
    QList<QUrl> frameRequests;
    QList<QUrl> artworkRequests;
    // Left unset, the fake reports that no frame could be made.
    std::optional<QImage> frameAnswer;
    std::optional<QByteArray> artworkAnswer;
    bool holdFrames = false;
    // A copy of the latest frame request's token, so a test can still ask it after the thumbnail
    // is gone.
    CancellationToken lastToken;
};

TEST_F(HistoryThumbnailTest, SymbolsForNetworkAudioAndVideo)
{
    // A network record: no file access at all.
    auto network = shown(networkRecord(1));
    EXPECT_EQ(network->iconName(), "network");
    EXPECT_TRUE(frameRequests.isEmpty());

    // A capitalised FLAC name whose bookmark no longer resolves.
    MediaRecord broken = fileRecord("SONG.FLAC");
    // Removed only after the record has its bookmark, so the bookmark is well formed but leads
    // nowhere.
    QFile::remove(path("files/SONG.FLAC"));
    auto flac = shown(broken);
    EXPECT_EQ(flac->iconName(), "music.note");
    EXPECT_FALSE(flac->resolvedURL().has_value());

    // An mkv name that resolves to an m4a file: the file's extension decides, once loaded.
    const QString m4a = makeFile("files/actual.m4a");
    MediaRecord renamed(QUrl::fromLocalFile(m4a).toString(), QStringLiteral("film.mkv"), *Bookmark::create(m4a));
    // Never shown, so it never loads and can go only by the name, film.mkv.
    HistoryThumbnail before(renamed, std::nullopt);
    EXPECT_EQ(before.iconName(), "film");
    auto after = shown(renamed);
    EXPECT_EQ(after->iconName(), "music.note");
    // The only artwork request so far, which also shows that the FLAC record with the broken
    // bookmark asked for none.
    EXPECT_EQ(artworkRequests.size(), 1);
    EXPECT_FALSE(after->image().has_value()); // no artwork: the symbol stays

    // A video whose frame cannot be made keeps the film symbol.
    auto video = shown(fileRecord("clip.mp4", 0, 30));
    EXPECT_EQ(video->iconName(), "film");
    EXPECT_FALSE(video->image().has_value());
    // Of the records in this test, just the clip asked for a frame.
    EXPECT_EQ(frameRequests.size(), 1);
}

TEST_F(HistoryThumbnailTest, PicturesComeFromTheFrameCacheOrTheArtwork)
{
    frameAnswer = QImage(64, 36, QImage::Format_RGB32);
    frameAnswer->fill(Qt::red);
    auto video = shown(fileRecord("clip.mp4", 0, 30));
    ASSERT_TRUE(video->image().has_value());
    EXPECT_EQ(video->image()->size(), QSize(64, 36));

    artworkAnswer = pngOf(Qt::blue);
    auto audio = shown(fileRecord("track.mp3"));
    ASSERT_TRUE(audio->image().has_value());
    // PNG keeps colours exactly, so the pixel can be compared for equality.
    EXPECT_EQ(audio->image()->pixelColor(1, 1), QColor(Qt::blue));

    // A managed file wins over a broken bookmark.
    MediaRecord record = fileRecord("gone.mp4");
    QFile::remove(path("files/gone.mp4"));
    const QString managed = makeFile("home/Documents/Media/kept.mp4");
    auto kept = shown(record, QUrl::fromLocalFile(managed));
    // The record's own file is gone, so a request for the managed path proves which of the two was
    // used.
    EXPECT_EQ(frameRequests.last(), QUrl::fromLocalFile(managed));
    EXPECT_TRUE(kept->image().has_value());
}

TEST_F(HistoryThumbnailTest, OnlyANewSourceLoadsAgain)
{
    MediaRecord record = fileRecord("clip.mp4", 10, 30);
    auto thumbnail = shown(record);
    EXPECT_EQ(thumbnail->loadCount(), 1);

    // Same id, bookmark and URL (other fields may change): no new load.
    MediaRecord moved = record;
    moved.position = 20;
    moved.name = QStringLiteral("Renamed");
    thumbnail->setRecord(moved, std::nullopt);
    // Loads start from painting, so a paint is forced here; without it the count would stay at 1
    // even if the change had wrongly asked for a new load.
    thumbnail->repaint();
    EXPECT_EQ(thumbnail->loadCount(), 1);

    // New bookmark bytes: a new load.
    const QString other = makeFile("files/other.mp4");
    // The URL still names clip.mp4. Only the bookmark changes, and the request below must follow
    // it to other.mp4.
    moved.bookmark = *Bookmark::create(other);
    thumbnail->setRecord(moved, std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return thumbnail->loadCount() == 2 && !thumbnail->isLoading(); }));
    EXPECT_EQ(frameRequests.last(), QUrl::fromLocalFile(other));
}

// A load that a new source replaced may still end (a frame grab or a tag read does not stop at
// once): its picture never replaces the newer one, on screen or in what it is drawn from.
TEST_F(HistoryThumbnailTest, ASupersededLoadNeverReplacesTheNewerPicture)
{
    bool releaseOlder = false;
    bool olderAnswered = false;
    // Unlike the fixture's fake, this wait takes no notice of cancellation, so the older load
    // really does end after the newer one.
    const auto waitForRelease = [&](bool isOlder) -> QCoro::Task<void> {
        while (isOlder && !releaseOlder) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await std::move(pause);
        }
        // Set just before the older load gives its answer, which tells the test that the late
        // result is on its way.
        olderAnswered = olderAnswered || isOlder;
    };
    HistoryThumbnail::Loaders slow;
    slow.frame = [&](QUrl url, std::optional<double>, CancellationToken) -> QCoro::Task<std::optional<QImage>> {
        const bool isOlder = url.fileName().startsWith(u"older");
        auto waiting = waitForRelease(isOlder);
        co_await std::move(waiting);
        QImage frame(64, 36, QImage::Format_RGB32);
        frame.fill(isOlder ? Qt::red : Qt::blue);
        co_return frame;
    };
    slow.artwork = [&](QUrl url, CancellationToken) -> QCoro::Task<std::optional<QByteArray>> {
        const bool isOlder = url.fileName().startsWith(u"older");
        auto waiting = waitForRelease(isOlder);
        co_await std::move(waiting);
        co_return pngOf(isOlder ? Qt::red : Qt::blue);
    };
    HistoryThumbnail::setLoadersForTesting(slow);

    // An mp4 goes through the frame loader and an mp3 through the artwork loader, so both paths
    // get a late answer. The newer file is an mp4 in both rounds.
    for (const char* olderName : {"older.mp4", "older.mp3"}) {
        SCOPED_TRACE(olderName);
        releaseOlder = false;
        olderAnswered = false;
        HistoryThumbnail thumbnail(fileRecord(QString::fromLatin1(olderName), 0, 30), std::nullopt);
        thumbnail.show();
        // Waits only for the load to start, since the older one cannot finish before it is
        // released; shown() would time out here.
        ASSERT_TRUE(waitUntil([&] { return thumbnail.loadCount() == 1; }));
        thumbnail.setRecord(fileRecord(QStringLiteral("newer.mp4"), 0, 30), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return thumbnail.loadCount() == 2 && !thumbnail.isLoading(); }));
        // Reads the widget as drawn, while the checks on image() further down read the stored
        // picture; a late result could spoil either one.
        const auto centre = [&] { return thumbnail.grab().toImage().pixelColor(44, 25); };
        EXPECT_EQ(centre(), QColor(Qt::blue));

        releaseOlder = true;
        ASSERT_TRUE(waitUntil([&] { return olderAnswered; }));
        // The flag is set before the answer reaches the thumbnail, so the event loop gets time to
        // deliver it before the picture is checked again.
        runEventsFor(100);
        EXPECT_EQ(centre(), QColor(Qt::blue));
        ASSERT_TRUE(thumbnail.image().has_value());
        EXPECT_EQ(thumbnail.image()->pixelColor(0, 0), QColor(Qt::blue));
        EXPECT_EQ(thumbnail.resolvedURL(), QUrl::fromLocalFile(path("files/newer.mp4")));
        // Matters most in the mp3 round, where details left by the older load would give
        // "music.note".
        EXPECT_EQ(thumbnail.iconName(), "film");
    }
}

TEST_F(HistoryThumbnailTest, RemovalDuringAGrabDropsTheResultAndReleasesAccess)
{
    holdFrames = true;
    // The fake has a picture ready even after cancellation, so there is a real result to drop.
    frameAnswer = QImage(16, 9, QImage::Format_RGB32);
    const MediaRecord record = fileRecord("clip.mp4", 0, 30);
    const QString file = path("files/clip.mp4");
    auto thumbnail = std::make_unique<HistoryThumbnail>(record, std::nullopt);
    thumbnail->show();
    ASSERT_TRUE(waitUntil([&] { return frameRequests.size() == 1; }));
    // File access is held for as long as the grab runs.
    EXPECT_EQ(SecurityScope::activeCount(file), 1);
    thumbnail.reset();
    EXPECT_TRUE(lastToken.isCancelled());
    // Waited for, not checked at once: the held fake notices the cancellation only at its next 5
    // ms check, and access ends after that.
    EXPECT_TRUE(waitUntil([&] { return SecurityScope::activeCount(file) == 0; }));
}

// The real loaders: a frame of an ffmpeg-made clip through the cover-frame cache, and the cover
// art of an ffmpeg-made audio file.
TEST_F(HistoryThumbnailTest, RealFilesGetRealPictures)
{
    // Takes out the fakes that SetUp() installed.
    HistoryThumbnail::setLoadersForTesting(std::nullopt);
    const QString clip = MediaFixtures::videoWithAudio(path("files"), 2.0);
    // Stops the test here if the clip could not be made, because the record below needs a real
    // file for its bookmark.
    ASSERT_FALSE(clip.isEmpty());
    MediaRecord video(QUrl::fromLocalFile(clip).toString(), QFileInfo(clip).fileName(), *Bookmark::create(clip));
    video.duration = 2;
    auto frame = shown(video);
    ASSERT_TRUE(frame->image().has_value());
    EXPECT_GT(frame->image()->width(), 0);

    const QString song = MediaFixtures::audioWithCoverArt(path("files"));
    ASSERT_FALSE(song.isEmpty());
    MediaRecord audio(QUrl::fromLocalFile(song).toString(), QFileInfo(song).fileName(), *Bookmark::create(song));
    auto art = shown(audio);
    EXPECT_EQ(art->iconName(), "music.note");
    ASSERT_TRUE(art->image().has_value());
}

} // namespace
} // namespace quorvel::test
