// The ffmpeg cover-frame grab (real ffmpeg and scripted fakes) and the process-wide cache.
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryThumbnailFallback.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <limits>
#include <signal.h>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Runs the task through runTask and unwraps its result. An empty result means the time ran out,
// and that becomes an exception, so a test fails there and never dereferences nothing. Exceptions
// thrown by the task itself have to come through this call as well, because the EXPECT_THROW
// checks below look for CancelledError and CoverFrameLaunchError around it.
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = hangGuardMs)
{
    auto result = runTask(std::move(task), timeoutMs);
    if (!result) {
        throw std::runtime_error("the task did not finish in time");
    }
    return std::move(*result);
}

// The body has to begin with a "#!" line, since the script is started directly as a program. That
// is also why the owner gets the execute permission, and the close makes sure the whole text is on
// disk before anything runs it.
QString writeScript(const QString& path, const QString& body)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(body.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Lists what grabs have left behind in a folder, found by the prefix of their output files. Hidden
// files are included, so a leftover can't go unnoticed that way.
QStringList coverFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("quorvel-cover-*")}, QDir::Files | QDir::Hidden);
}

// The default 64 by 36 size serves as a mark: the cache tests tell by the size alone whether an
// image came from the fake fallback or from a generator.
QImage solidImage(int w = 64, int h = 36)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

// Gives each test its own folder. Scripts, logs and marker files go in its root, while grabs are
// handed the "tmp" folder inside it for their output.
class CoverGrabTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString tmp() const { return temp.filePath("tmp"); }
    // QTemporaryDir creates only the root, so the inner folder has to be made before a grab can
    // write there.
    void SetUp() override { QDir().mkpath(tmp()); }
};

TEST_F(CoverGrabTest, ARealClipGivesAFrameWithin640By360)
{
    const QString clip = MediaFixtures::videoWithAudio(temp.path(), 2.0, {1280, 720});
    ASSERT_FALSE(clip.isEmpty());
    auto grab = LibraryThumbnailFallback::bundled();
    // The grab's own deadline is set below the 90 seconds that await allows, so on a slow machine
    // the grab ends by its own rule before the test gives up on it.
    grab.setDeadlineForTesting(60s);
    const auto image = await(grab.image(QUrl::fromLocalFile(clip), 1.0), 90000);
    ASSERT_TRUE(image.has_value());
    // 1280 by 720 is halved to fit the 640 by 360 box exactly.
    EXPECT_EQ(image->size(), QSize(640, 360));
    // A time that the shortest notation would write with an exponent.
    EXPECT_TRUE(await(grab.image(QUrl::fromLocalFile(clip), 1e-05), 90000).has_value());
    // Past the end: no image.
    EXPECT_FALSE(await(grab.image(QUrl::fromLocalFile(clip), 30.0), 90000).has_value());
    // The bundled grab is given no folder here, so the system's temporary folder is the one to
    // check.
    EXPECT_TRUE(coverFiles(QDir::tempPath()).isEmpty());
}

TEST_F(CoverGrabTest, ArgumentsAndEnvironmentAreExactlyTheGrabs)
{
    const QString log = temp.filePath("log");
    // Stands in for ffmpeg: it records its arguments and environment as JSON, then writes a valid
    // 4 by 2 red PNG to its last argument, where the grab expects the frame. The inner arg() puts
    // quotes around the log path, because %1 lands in the Python source as a string literal.
    const QString fake = writeScript(temp.filePath("ffmpeg"), QStringLiteral(R"(#!/usr/bin/python3
import os, sys, json
# The environment as the process got it (Python itself may add locale variables to os.environ).
env = dict(e.split("=", 1) for e in open("/proc/self/environ").read().split("\0") if e)
open(%1, "w").write(json.dumps({"args": sys.argv[1:], "env": env}))
import zlib, struct
def chunk(t, d):
    c = struct.pack(">I", len(d)) + t + d
    return c + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
raw = b"".join(b"\x00" + b"\xff\x00\x00" * 4 for _ in range(2))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 2, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[-1], "wb").write(png)
)").arg(QStringLiteral("\"%1\"").arg(log)));
    const LibraryThumbnailFallback grab(fake, tmp(), QStringLiteral("/home/someone"));
    // The space in the name shows that the path travels as one argument and is not split by a
    // shell.
    const auto image = await(grab.image(QUrl::fromLocalFile("/videos/a b.mp4"), 0));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(4, 2));

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject recorded = QJsonDocument::fromJson(file.readAll()).object();
    QStringList args;
    for (const QJsonValue& v : recorded.value("args").toArray()) {
        args << v.toString();
    }
    // Twenty fixed arguments plus the output path. This is an ASSERT because the lines below take
    // the last entry, which an empty list doesn't have.
    ASSERT_EQ(args.size(), 21);
    // Order matters to ffmpeg: -ss and the first -threads stand before -i and so apply to the
    // input, while the second -threads comes after it and applies to the output.
    const QStringList expectedHead{"-nostdin", "-v", "error", "-threads", "1", "-protocol_whitelist", "file,pipe",
                                   "-ss", "0.0", "-i", "/videos/a b.mp4", "-frames:v", "1", "-an", "-sn", "-vf",
                                   "scale=640:360:force_original_aspect_ratio=decrease", "-threads", "1", "-y"};
    EXPECT_EQ(args.mid(0, 20), expectedHead);
    EXPECT_TRUE(QFileInfo(args.last()).fileName().startsWith("quorvel-cover-"));
    EXPECT_TRUE(args.last().endsWith(".png"));
    EXPECT_EQ(QFileInfo(args.last()).path(), tmp());
    // Cuts the ".png" ending and the prefix, which leaves the part that differs from grab to grab:
    // it must be a UUID in capital letters.
    const QString name = QFileInfo(args.last()).completeBaseName().mid(QStringLiteral("quorvel-cover-").size());
    EXPECT_EQ(name, name.toUpper());
    EXPECT_FALSE(QUuid::fromString(name).isNull());

    const QJsonObject env = recorded.value("env").toObject();
    // QJsonObject returns its keys sorted, so this list must stay alphabetical. Comparing the
    // whole list also proves that nothing else from the test's own environment reaches the
    // program.
    EXPECT_EQ(env.keys(), (QStringList{"HOME", "PATH", "TMPDIR"}));
    EXPECT_EQ(env.value("PATH").toString(), "/usr/bin:/bin");
    EXPECT_EQ(env.value("HOME").toString(), "/home/someone");
    EXPECT_EQ(env.value("TMPDIR").toString(), tmp());
    // The output file must be gone once the image has been read from it.
    EXPECT_TRUE(coverFiles(tmp()).isEmpty());
}

TEST_F(CoverGrabTest, RefusalsStartNothing)
{
    // The script creates this file as soon as it runs, so its absence proves that the program was
    // never started.
    const QString marker = temp.filePath("started");
    const QString fake = writeScript(temp.filePath("ffmpeg"), QStringLiteral("#!/bin/sh\ntouch '%1'\nexit 1\n").arg(marker));
    const LibraryThumbnailFallback grab(fake, tmp(), QDir::homePath());
    const QUrl file = QUrl::fromLocalFile(temp.filePath("x.mp4"));
    for (double time : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(await(grab.image(file, time)).has_value());
    }
    // Only the address differs from a good request: it does not name a local file.
    EXPECT_FALSE(await(grab.image(QUrl("https://example.invalid/x.mp4"), 1)).has_value());
    // A program that doesn't exist gives no image and no exception. One that exists but can't be
    // started throws instead, as the launch failure test shows.
    EXPECT_FALSE(await(LibraryThumbnailFallback(temp.filePath("missing"), tmp(), "").image(file, 1)).has_value());
    EXPECT_FALSE(QFile::exists(marker));

    // A token cancelled before the call makes the grab throw. Cancelling while the program runs
    // gives an empty result instead, as in the test of the program that ignores termination.
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(await(grab.image(file, 1, cancelled)), CancelledError);
    EXPECT_FALSE(QFile::exists(marker));

    // A failing program gives no image, and leaves no file.
    EXPECT_FALSE(await(grab.image(file, 1)).has_value());
    // This also backs up the earlier checks: the marker does appear when the script runs, so its
    // absence above meant something.
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_TRUE(coverFiles(tmp()).isEmpty());
}

// After the quit's stop no grab tries its program (one that cannot start would throw), until grabs
// are allowed again.
TEST_F(CoverGrabTest, AfterStopAllNoGrabStartsUntilAllowed)
{
    // The script exists and is executable, but its interpreter is missing, so every attempt to
    // start it fails. That turns an attempted start into a visible exception.
    const QString fake = writeScript(temp.filePath("ffmpeg"), QStringLiteral("#!/nonexistent/interpreter\n"));
    const LibraryThumbnailFallback grab(fake, tmp(), QDir::homePath());
    const QUrl file = QUrl::fromLocalFile(temp.filePath("x.mp4"));
    EXPECT_TRUE(runTask(LibraryThumbnailFallback::stopAll()).has_value());
    std::optional<QImage> image;
    EXPECT_NO_THROW(image = await(grab.image(file, 1)));
    EXPECT_FALSE(image.has_value());
    // The stop is static and so applies to the whole process. Without this call, grabs in later
    // tests would start nothing either.
    LibraryThumbnailFallback::allowAll();
    EXPECT_THROW(await(grab.image(file, 1)), CoverFrameLaunchError);
}

TEST_F(CoverGrabTest, ALaunchFailureThrowsAndLeavesNoFile)
{
    const QString fake = writeScript(temp.filePath("ffmpeg"), QStringLiteral("#!/nonexistent/interpreter\n"));
    const LibraryThumbnailFallback grab(fake, tmp(), QDir::homePath());
    EXPECT_THROW(await(grab.image(QUrl::fromLocalFile(temp.filePath("x.mp4")), 1)), CoverFrameLaunchError);
    EXPECT_TRUE(coverFiles(tmp()).isEmpty());
}

TEST_F(CoverGrabTest, AProgramThatIgnoresTerminationIsKilled)
{
    const QString pidFile = temp.filePath("pid");
    // The order inside the script matters: it ignores SIGTERM first, then leaves a partial output
    // file, and writes its pid last. Once the pid file exists, the other two steps are done. The
    // sleep is far longer than the grab should take to kill it.
    const QString fake = writeScript(temp.filePath("ffmpeg"), QStringLiteral(R"(#!/usr/bin/python3
import os, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
open(sys.argv[-1], "wb").write(b"partial")
open("%1", "w").write(str(os.getpid()))
time.sleep(60)
)").arg(pidFile));
    const LibraryThumbnailFallback grab(fake, tmp(), QDir::homePath());
    // Cancel once the program has set itself up to ignore the termination request.
    CancellationToken token;
    QElapsedTimer sinceCancel;
    QTimer poll;
    // The timer fires while await runs the event loop. The check for an earlier cancel keeps later
    // ticks from restarting the clock.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!token.isCancelled() && QFile::exists(pidFile)) {
            sinceCancel.start();
            token.cancel();
        }
    });
    poll.start(20);
    const auto image = await(grab.image(QUrl::fromLocalFile(temp.filePath("x.mp4")), 1, token));
    EXPECT_FALSE(image.has_value());
    ASSERT_TRUE(sinceCancel.isValid());
    // Ten 50 ms checks after the termination request before the kill.
    EXPECT_GE(sinceCancel.elapsed(), 450);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().toInt();
    // Unreadable text converts to 0, and kill with pid 0 addresses the test's own process group,
    // which would make the next check meaningless.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so a failure here means it was reaped too.
    EXPECT_NE(::kill(pid, 0), 0); // gone (reaped)
    EXPECT_TRUE(coverFiles(tmp()).isEmpty());
}

// Whole numbers keep a ".0", and fractions get only the digits they need, so 0.1 doesn't turn into
// a long binary approximation.
TEST(CoverGrabTime, ShortestDecimalInFixedNotation)
{
    EXPECT_EQ(LibraryThumbnailFallback::timeText(0), "0.0");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(1), "1.0");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(15), "15.0");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(0.5), "0.5");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(0.1), "0.1");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(12.345), "12.345");
    // Never an exponent, however small or large.
    EXPECT_EQ(LibraryThumbnailFallback::timeText(1e-05), "0.00001");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(0.000123), "0.000123");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(1e21), "1000000000000000000000.0");
    EXPECT_EQ(LibraryThumbnailFallback::timeText(1.5e17), "150000000000000000.0");
}

// Sets up a cache whose frames all come from a scripted fallback. Tests steer that fallback
// through the fields below and count its calls in made, which shows whether a request was answered
// from the cache or needed a new grab.
class CoverCacheTest : public ::testing::Test {
protected:
    DownloadThumbnail cache;
    int made = 0;
    std::chrono::milliseconds makeTime{0};
    // A grab that lasts until it is cancelled, however slowly the test itself runs.
    bool makeUntilCancelled = false;
    // A grab that gives nothing.
    bool failing = false;

    void SetUp() override
    {
        // With no generator in place, each grab goes to the fallback, so made counts them all.
        cache.setGeneratorForTesting({});
        // Reads the fields when a grab runs, so a test sets them before its request. It returns an
        // image even after being cancelled, which leaves it to the cache to drop the late result;
        // the cancel and purge tests depend on that.
        cache.setFallbackForTesting([this](QUrl, double, CancellationToken token) -> QCoro::Task<std::optional<QImage>> {
            ++made;
            const auto wait = makeTime;
            if (wait.count() > 0) {
                { auto pause = QCoro::sleepFor(wait); co_await std::move(pause); }
            }
            while (makeUntilCancelled && !token.isCancelled()) {
                { auto pause = QCoro::sleepFor(10ms); co_await std::move(pause); }
            }
            if (failing) {
                co_return std::nullopt;
            }
            co_return solidImage();
        });
    }
    QUrl url(int n) { return QUrl::fromLocalFile(QStringLiteral("/videos/%1.mp4").arg(n)); }
};

// A tenth of the length, capped at 15: 100 gives 10, 150 gives exactly 15, and 4000 would give 400
// but is capped. A missing, zero, negative, infinite or NaN length falls back to 1.
TEST_F(CoverCacheTest, FrameTimes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(DownloadThumbnail::frameTime(100), 10);
    EXPECT_EQ(DownloadThumbnail::frameTime(150), 15);
    EXPECT_EQ(DownloadThumbnail::frameTime(4000), 15);
    EXPECT_EQ(DownloadThumbnail::frameTime(5), 0.5);
    for (std::optional<double> d : {std::optional<double>(), std::optional<double>(0), std::optional<double>(-3),
                                    std::optional<double>(inf), std::optional<double>(nan)}) {
        EXPECT_EQ(DownloadThumbnail::frameTime(d), 1);
    }
}

TEST_F(CoverCacheTest, CostLimitKeepsEighteenFramesAndDropsTheLeastRecentlyUsed)
{
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(await(cache.image(url(i), 10)).has_value());
        // Keep the first frame in use.
        ASSERT_TRUE(cache.cached(url(0)).has_value());
    }
    // Frame 0 is read after every insertion, so it is never the oldest. With 18 places, frames 0
    // and 8 to 24 remain, and 1 to 7 have been dropped.
    EXPECT_EQ(cache.count(), 18);
    EXPECT_LE(cache.totalCost(), DownloadThumbnail::totalCostLimit);
    EXPECT_TRUE(cache.cached(url(0)).has_value());
    EXPECT_FALSE(cache.cached(url(1)).has_value());
    EXPECT_TRUE(cache.cached(url(24)).has_value());
    EXPECT_EQ(made, 25);
    // A cached frame costs no new grab.
    ASSERT_TRUE(await(cache.image(url(24), 10)).has_value());
    EXPECT_EQ(made, 25);
}

TEST_F(CoverCacheTest, TwoRequestsForOneFileShareOneGrab)
{
    // Long enough for the first grab to be still running when the second request arrives.
    makeTime = 200ms;
    std::optional<QImage> first;
    std::optional<QImage> second;
    // The coroutine reads its captures through the lambda object, so the lambda needs a name and
    // must outlive the task. The same holds for the other coroutine lambdas in these tests.
    auto a = [&]() -> QCoro::Task<void> {
        auto task = cache.image(url(1), 10);
        first = co_await std::move(task);
    };
    auto b = [&]() -> QCoro::Task<void> {
        auto task = cache.image(url(1), 10);
        second = co_await std::move(task);
    };
    auto ta = a();
    auto tb = b();
    ASSERT_TRUE(waitUntil([&] { return first.has_value() && second.has_value(); }));
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(cache.isGenerating());
}

TEST_F(CoverCacheTest, APurgeDropsAGrabInFlight)
{
    makeTime = 300ms;
    bool done = false;
    // Starts out filled, so an empty value at the end proves that the request really delivered
    // nothing.
    std::optional<QImage> result = solidImage();
    auto request = [&]() -> QCoro::Task<void> {
        auto task = cache.image(url(1), 10);
        result = co_await std::move(task);
        done = true;
    };
    auto task = request();
    // The task runs at once up to its first suspension, so the grab is already under way here,
    // before the event loop has turned.
    ASSERT_TRUE(cache.isGenerating());
    bool purged = false;
    auto purge = [&]() -> QCoro::Task<void> {
        auto task = cache.purge();
        co_await std::move(task);
        purged = true;
    };
    auto purging = purge();
    // The purge must not report completion while the grab is still in flight.
    EXPECT_FALSE(purged);
    ASSERT_TRUE(waitUntil([&] { return done && purged; }));
    EXPECT_FALSE(result.has_value());
    // The fallback did produce an image, but one begun before the purge must not be stored after
    // it.
    EXPECT_EQ(cache.count(), 0);
    EXPECT_FALSE(cache.isGenerating());
}

TEST_F(CoverCacheTest, CancelledRequestsYieldNothingAndStoreNothing)
{
    // Neither grab can end by itself, so the order of events depends only on the two cancel calls
    // and not on timing.
    makeUntilCancelled = true;
    CancellationToken grabbing;
    CancellationToken waiting;
    std::optional<QImage> a = solidImage();
    std::optional<QImage> b = solidImage();
    bool aDone = false;
    bool bDone = false;
    auto first = [&]() -> QCoro::Task<void> {
        auto task = cache.image(url(1), 10, grabbing);
        a = co_await std::move(task);
        aDone = true;
    };
    auto second = [&]() -> QCoro::Task<void> {
        auto task = cache.image(url(2), 10, waiting);
        b = co_await std::move(task);
        bDone = true;
    };
    // The first request has to start first: it then holds the running grab, and the second, for
    // another file, has to wait its turn.
    auto ta = first();
    auto tb = second();
    waiting.cancel();
    // The waiting request must end although the grab ahead of it is still running.
    ASSERT_TRUE(waitUntil([&] { return bDone; }));
    EXPECT_FALSE(b.has_value());
    EXPECT_TRUE(cache.isGenerating()); // the waiting request left the flag alone
    grabbing.cancel();
    ASSERT_TRUE(waitUntil([&] { return aDone; }));
    EXPECT_FALSE(a.has_value());
    EXPECT_FALSE(cache.isGenerating());
    EXPECT_EQ(cache.count(), 0);
}

TEST_F(CoverCacheTest, TheGeneratorIsTriedBeforeTheFallback)
{
    int generated = 0;
    // Gives a 32 by 18 image for file 1 and an empty result for any other, so the size of the
    // answer tells which source made it.
    cache.setGeneratorForTesting([&](QUrl u, double, CancellationToken) -> QCoro::Task<DownloadThumbnail::Decoded> {
        ++generated;
        if (u.path().endsWith("/1.mp4")) {
            co_return DownloadThumbnail::Decoded{solidImage(32, 18)};
        }
        co_return DownloadThumbnail::Decoded{};
    });
    EXPECT_EQ(await(cache.image(url(1), 10))->size(), QSize(32, 18));
    EXPECT_EQ(made, 0);
    EXPECT_EQ(await(cache.image(url(2), 10))->size(), QSize(64, 36));
    EXPECT_EQ(made, 1);
    // The generator was asked both times, and the fallback only after it came back empty.
    EXPECT_EQ(generated, 2);
}

// A download still being written gives no frame at first: it is not grabbed again until it
// changes, and then it is.
TEST_F(CoverCacheTest, AFileThatGaveNoFrameIsGrabbedAgainOnlyOnceItChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("growing.mp4");
    // The file is closed when the lambda returns, so the added bytes are on disk before the next
    // request. A failed ASSERT leaves only the lambda, not the test.
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    write("partial");
    const QUrl file = QUrl::fromLocalFile(path);
    failing = true;
    EXPECT_FALSE(await(cache.image(file, 10)).has_value());
    EXPECT_FALSE(await(cache.image(file, 10)).has_value());
    // The second request was answered from the remembered failure, without another grab.
    EXPECT_EQ(made, 1);

    failing = false;
    // The file grows from 7 to 20 bytes, which is the change that allows a new attempt.
    write(" and the rest");
    EXPECT_TRUE(await(cache.image(file, 10)).has_value());
    EXPECT_EQ(made, 2);
}

// Uses no fixture, because CoverCacheTest would take away the real generator that is tested here.
TEST(CoverCacheInProcess, RealClipsComeFromTheGeneratorAndOtherFilesFromTheFallback)
{
    QTemporaryDir dir;
    const QString clip = MediaFixtures::videoWithAudio(dir.path(), 2.0, {1280, 720});
    ASSERT_FALSE(clip.isEmpty());
    // Named like a video but holding plain text, so the generator can't decode it and the request
    // moves on to the fallback.
    const QString text = dir.filePath("notes.mp4");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a video\n");
    }
    DownloadThumbnail cache; // the default in-process generator
    QStringList fallbackAsked;
    cache.setFallbackForTesting([&](QUrl u, double, CancellationToken) -> QCoro::Task<std::optional<QImage>> {
        fallbackAsked << u.toLocalFile();
        co_return solidImage();
    });
    const auto frame = await(cache.image(QUrl::fromLocalFile(clip), 2.0));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), QSize(640, 360));
    // The real clip must never reach the fallback; its 640 by 360 size also differs from the
    // fallback's 64 by 36.
    EXPECT_TRUE(fallbackAsked.isEmpty());

    EXPECT_EQ(await(cache.image(QUrl::fromLocalFile(text), std::nullopt))->size(), QSize(64, 36));
    EXPECT_EQ(fallbackAsked, QStringList{text});
    // Frames from both sources end up in the same cache.
    EXPECT_EQ(cache.count(), 2);
}
