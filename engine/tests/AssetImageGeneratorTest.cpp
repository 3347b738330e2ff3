// The in-process frame generator against clips made with ffmpeg.

#include "engine/AssetImageGenerator.h"

#include "engine/AssetResourceLoader.h"

#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

namespace fixtures = test::MediaFixtures;

// The extra arguments follow the input and the codec settings, so ffmpeg applies them to the
// output. Callers check for an empty path before they use the clip.
QString lavfiClip(const QString& dir, const QString& name, const QString& source, QStringList extra = {})
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    args += fixtures::h264();
    args += extra;
    return fixtures::ffmpeg(QDir(dir).filePath(name), args);
}

QColor centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Lossy coding and colour conversion shift the values a little, so each channel may be off by up
// to 39. Pure red and pure blue differ by 255 in two channels and cannot be mistaken for each
// other.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// Only AssetImageError is turned into a code; an exception of another type leaves the helper and
// fails the test. A call that succeeds has no code to return, so the failure is recorded first and
// the returned value is a mere filler, even where the caller expects unreadable.
AssetImageError::Code failure(const AssetImageRequest& request, const CancellationToken& token = {})
{
    try {
        AssetImageGenerator::generate(request, token);
    } catch (const AssetImageError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no error for " << request.path.toStdString();
    return AssetImageError::Code::unreadable;
}

class AssetImageGeneratorTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so clips of one test are not seen by another,
    // and the directory is removed with the fixture.
    QTemporaryDir dir;
};

// The frame keeps its displayed shape and shrinks only when it exceeds the maximum. The 360x720
// clip is limited by its height: 360 / 720 halves both sides to 180x360. With setsar=2 the 320x240
// clip has pixels twice as wide as high, so it becomes 640x240, which already fits.
TEST_F(AssetImageGeneratorTest, ShapesTheFrameLikeThePlayerShowsIt)
{
    struct Case {
        const char* name;
        QString source;
        QStringList extra;
        QSize maximum;
        QSize expected;
    };
    const QList<Case> cases{
        {"large scaled down to fit", QStringLiteral("testsrc=size=1280x720:rate=25:duration=1"), {}, {640, 360}, {640, 360}},
        {"small never scaled up", QStringLiteral("testsrc=size=160x120:rate=25:duration=1"), {}, {640, 360}, {160, 120}},
        {"tall fits the height", QStringLiteral("testsrc=size=360x720:rate=25:duration=1"), {}, {640, 360}, {180, 360}},
        {"wide pixels widen the frame", QStringLiteral("testsrc=size=320x240:rate=25:duration=1"),
         {QStringLiteral("-vf"), QStringLiteral("setsar=2")}, {640, 360}, {640, 240}},
        {"no limit keeps the size", QStringLiteral("testsrc=size=320x240:rate=25:duration=1"), {}, {0, 0}, {320, 240}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running index gives each case its own file, so a clip is not written over an earlier
        // one.
        const QString path = lavfiClip(dir.path(), QStringLiteral("shape%1.mp4").arg(index++), c.source, c.extra);
        ASSERT_FALSE(path.isEmpty());
        AssetImageRequest request{path, 0.5, c.maximum};
        const QImage image = AssetImageGenerator::generate(request);
        EXPECT_EQ(image.size(), c.expected);
    }
}

TEST_F(AssetImageGeneratorTest, TurnsARotatedTrackUpright)
{
    // Red above blue, marked as turned a quarter; upright, red is on the left (as ffmpeg shows it).
    const QString plain = lavfiClip(dir.path(), QStringLiteral("plain.mp4"),
                                    QStringLiteral("color=c=red:size=320x90:duration=1[a];color=c=blue:size=320x90:"
                                                   "duration=1[b];[a][b]vstack"));
    ASSERT_FALSE(plain.isEmpty());
    // Copying the stream leaves the coded pixels as they are and adds only the rotation mark, so
    // the generator itself has to do the turning.
    const QString turned = fixtures::ffmpeg(QDir(dir.path()).filePath(QStringLiteral("turned.mp4")),
                                            {QStringLiteral("-i"), plain, QStringLiteral("-c"), QStringLiteral("copy"),
                                             QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")});
    ASSERT_FALSE(turned.isEmpty());
    const QImage image = AssetImageGenerator::generate({turned, 0.5});
    // Stacking two 320x90 halves gives 320x180, which is 180x320 once upright. Each colour then
    // fills a column 90 pixels wide, and the samples at x = 45 and x = 135 lie in the middle of
    // those columns. The size is asserted first because the samples depend on it.
    ASSERT_EQ(image.size(), QSize(180, 320));
    EXPECT_TRUE(near(image.pixelColor(45, 160), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(135, 160), Qt::blue));
}

TEST_F(AssetImageGeneratorTest, DecodesTheFrameShownAtTheTimeNotTheKeyFrame)
{
    // Red for 1 s, then blue, with a single key frame at the start.
    const QString path = lavfiClip(
        dir.path(), QStringLiteral("two.mp4"),
        QStringLiteral("color=c=red:size=160x90:rate=25:duration=1[a];color=c=blue:size=160x90:rate=25:duration=1[b];"
                       "[a][b]concat=n=2:v=1:a=0"),
        {QStringLiteral("-g"), QStringLiteral("250")});
    ASSERT_FALSE(path.isEmpty());
    // The 1.5 s case is the telling one: a generator that stopped at the key frame would answer
    // red there. At 25 frames a second the clip has about 50 frames, well under the key frame
    // interval of 250.
    const struct {
        double seconds;
        QColor colour;
    } cases[] = {{0, Qt::red}, {0.5, Qt::red}, {1.5, Qt::blue}, {30, Qt::blue} /* past the end: the last frame */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const QImage image = AssetImageGenerator::generate({path, c.seconds});
        EXPECT_TRUE(near(centre(image), c.colour)) << centre(image).name().toStdString();
    }
}

TEST_F(AssetImageGeneratorTest, FailsWithItsOwnCodes)
{
    const QString text = QDir(dir.path()).filePath(QStringLiteral("notes.mp4"));
    {
        // The inner block closes the file, which flushes the text to disk before the generator
        // opens it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a video at all\n");
    }
    const QString fifo = QDir(dir.path()).filePath(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString audio = fixtures::ffmpeg(QDir(dir.path()).filePath(QStringLiteral("tone.m4a")),
                                           {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-c:a"),
                                            QStringLiteral("aac")});
    ASSERT_FALSE(audio.isEmpty());
    const QString clip = fixtures::videoWithAudio(dir.path(), 1.0);
    ASSERT_FALSE(clip.isEmpty());

    EXPECT_EQ(failure({QDir(dir.path()).filePath(QStringLiteral("missing.mp4")), 1}), AssetImageError::Code::unreadable);
    // A directory exists but holds no media, so it must end in the same code as a missing file.
    EXPECT_EQ(failure({dir.path(), 1}), AssetImageError::Code::unreadable);
    EXPECT_EQ(failure({text, 1}), AssetImageError::Code::unreadable);
    // A FIFO nobody writes to would block the open for ever.
    EXPECT_EQ(failure({fifo, 1}), AssetImageError::Code::unreadable);
    // The tone opens as valid media and lacks only a video track, which sets this code apart from
    // unreadable.
    EXPECT_EQ(failure({audio, 1}), AssetImageError::Code::noVideo);
    // With no time allowed at all, even a good clip must run out of time.
    EXPECT_EQ(failure({clip, 1, {640, 360}, std::chrono::milliseconds(0)}), AssetImageError::Code::timedOut);

    CancellationToken cancelled;
    cancelled.cancel();
    // Cancelling is reported by an exception type of its own and not by a code, so the failure
    // helper does not fit here.
    EXPECT_THROW(AssetImageGenerator::generate({clip, 1}, cancelled), CancelledError);
}

TEST_F(AssetImageGeneratorTest, CoroutineReadsLocalFilesOffTheGuiThread)
{
    const QString clip = fixtures::videoWithAudio(dir.path(), 2.0, {1280, 720});
    ASSERT_FALSE(clip.isEmpty());

    const auto made = test::runTask(AssetImageGenerator::image(QUrl::fromLocalFile(clip), 1.0));
    // Two optionals are nested: the outer one comes from running the task, the inner one holds the
    // image. Both must be filled before the size is read.
    ASSERT_TRUE(made && *made);
    EXPECT_EQ((*made)->size(), QSize(640, 360));

    CancellationToken cancelled;
    cancelled.cancel();
    // A remote address, a missing file and a cancelled token each give an empty image instead of
    // an exception, so the outer optional is still filled.
    const QList<std::pair<QUrl, CancellationToken>> none{
        {QUrl(QStringLiteral("http://127.0.0.1:9/clip.mp4")), {}},
        {QUrl::fromLocalFile(clip + QStringLiteral(".gone")), {}},
        {QUrl::fromLocalFile(clip), cancelled},
    };
    for (const auto& [url, token] : none) {
        SCOPED_TRACE(url.toString().toStdString());
        const auto answer = test::runTask(AssetImageGenerator::image(url, 1.0, token));
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->has_value());
    }
}

// Serves a file's bytes as a resource loader would, and counts what was asked of it.
class BytesLoader final : public AssetResourceLoaderDelegate {
public:
    explicit BytesLoader(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    bool failing = false;
    int requests = 0;
    qint64 largestRequest = 0;

    bool shouldWaitForLoadingOfRequestedResource(AssetLoadingRequest& request) override
    {
        // Counted before the failing branch, so refused requests are included.
        ++requests;
        if (failing) {
            // The error is delivered through the request, and true still says that the delegate
            // has dealt with it.
            request.finishLoading(QStringLiteral("Test"), 1);
            return true;
        }
        // One request may ask for the content information, for data or for both, so the two parts
        // are answered independently.
        if (auto* information = request.contentInformationRequest()) {
            information->contentLength = m_bytes.size();
        }
        if (auto* data = request.dataRequest()) {
            // This records the length asked for, not the length answered: mid() cuts the answer at
            // the end of the bytes, so a request near the end gets fewer.
            largestRequest = std::max(largestRequest, data->requestedLength);
            request.respond(m_bytes.mid(data->currentOffset, data->requestedLength));
        }
        request.finishLoading();
        return true;
    }

private:
    QByteArray m_bytes;
};

TEST_F(AssetImageGeneratorTest, ReadsThroughAResourceLoaderWithoutTheFile)
{
    const QString clip = lavfiClip(dir.path(), QStringLiteral("loaded.mp4"),
                                   QStringLiteral("testsrc=size=1280x720:rate=25:duration=2"));
    ASSERT_FALSE(clip.isEmpty());
    QFile file(clip);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto loader = std::make_shared<BytesLoader>(file.readAll());
    file.close();
    // With the file gone, the picture can only come from the bytes held by the loader.
    ASSERT_TRUE(QFile::remove(clip));

    AssetImageRequest request;
    request.seconds = 1;
    request.resourceLoader = loader;
    request.resourceAddress = QStringLiteral("quorvel-test://clip.mp4");
    const QImage image = AssetImageGenerator::generate(request);
    EXPECT_EQ(image.size(), QSize(640, 360));
    // More than one request, none above 256 KiB, shows that the clip is read in pieces and not
    // fetched whole.
    EXPECT_GT(loader->requests, 1);
    EXPECT_LE(loader->largestRequest, 262'144);

    // The request shares this loader, so the flag takes effect when the same request is used
    // again.
    loader->failing = true;
    EXPECT_EQ(failure(request), AssetImageError::Code::unreadable);
}

} // namespace
} // namespace quorvel
