// The torrent engine with shell-script children: the runner (output, exit status, time limit,
// stopping, cancellation, environment), the engine against a fake worker that records its
// standard input, and the finished-file check with the real ffprobe on ffmpeg-made clips.

#include "data/LibraryFailure.h"
#include "downloads/BundledTorrentEngine.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "platform/SanitizerEnvironment.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Forty lower-case hexadecimal digits, the form the engine accepts as an info hash.
const QString hash40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// Everything lives under one temporary folder. The two runtime folders start without programs:
// fakeWorker puts a worker into the first, and the probe test links or writes ffprobe into the
// second.
class TorrentEngineTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString runtime = dir.path() + "/TorrentRuntime";
    QString downloadRuntime = dir.path() + "/DownloadRuntime";
    QString job = dir.path() + "/job";
    QString requestFile = dir.path() + "/request.line";
    BundledTorrentEngine engine{runtime, downloadRuntime};

    // The job folder is the child's working folder, so it has to exist before a child is started.
    void SetUp() override { QDir().mkpath(job); }

    // The last argument of writeFile makes the file executable; the runner refuses a script
    // written without it.
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = dir.path() + "/" + name;
        writeFile(path, "#!/bin/sh\n" + body, true);
        return path;
    }

    // A worker that records its request, then replays `output` and exits with `status`.
    void fakeWorker(const QByteArray& output, int status = 0, const QByteArray& before = {})
    {
        // The reply goes through a file and cat, so the shell doesn't interpret the quotes and
        // backslashes of its JSON, and a reply of more than a megabyte needs no command line.
        writeFile(dir.path() + "/reply.out", output);
        // The first cat reads until end of file, so the script gets further only once the engine
        // has closed its input. The commands in `before` run next, in the job folder, which puts
        // the files they make in place before the reply that names them.
        writeFile(runtime + "/x86_64/swarmlet",
                  "#!/bin/sh\ncat > '" + requestFile.toUtf8() + "'\n" + before + "cat '" + dir.path().toUtf8()
                      + "/reply.out'\nexit " + QByteArray::number(status) + "\n",
                  true);
    }

    // Passes fixed input and the job folder to the runner. The callback keeps the bare pointer, so
    // `collected` must outlive the task; null drops the output. An empty timeout sets no time
    // limit.
    QCoro::Task<BundledTorrentEngine::Exit> run(const QString& program, QByteArray* collected,
                                                std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                                CancellationToken token = {})
    {
        return BundledTorrentEngine::runHelperProcess(
            program, {}, QByteArray("request\n"), job, timeout,
            [collected](const QByteArray& chunk) {
                if (collected) {
                    collected->append(chunk);
                }
            },
            token);
    }

    // Indexes 2, 5, 9 and 11 have gaps, so an index mistaken for a list position shows up. Index
    // 11 is a subtitle and 4 is absent, which the selection checks rely on.
    TorrentMetadata twoVideos() const
    {
        return TorrentMetadata{hash40, "Show", {{2, "Show/a.mp4", 4, true}, {5, "Show/b.mkv", 3, true},
                                                {9, "Show/c.mp4", 2, true}, {11, "Show/d.srt", 1, false}}};
    }
};

} // namespace

TEST_F(TorrentEngineTest, RunnerDeliversEveryByteBeforeTheExitStatus)
{
    // The child writes 300004 bytes, more than a Linux pipe holds by default, and exits at once,
    // so the tail may still be in the pipe when it ends. Status 3 comes back as a plain result and
    // not as a failure.
    const QString program = script("burst", "head -c 300000 /dev/zero | tr '\\0' x\nprintf 'end\\n'\nexit 3\n");
    QByteArray collected;
    const auto exit = runTask(run(program, &collected));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 3);
    EXPECT_FALSE(exit->crashed);
    EXPECT_EQ(collected, QByteArray(300000, 'x') + "end\n");

    // This child leaves without reading its request, which must not turn the run into an error.
    const auto quiet = runTask(run(script("quiet", "exit 0\n"), nullptr));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->status, 0);
}

TEST_F(TorrentEngineTest, RunnerGivesTheChildExactlyItsEnvironmentFolderAndRequest)
{
    const QString out = dir.path() + "/seen";
    // /proc/$$/environ shows the block the child was started with, so variables the shell sets for
    // itself don't appear. Its entries end in NUL, which tr turns into line breaks. The last cat
    // also proves that the input is closed after the request.
    const QString program = script("env", "tr '\\0' '\\n' < /proc/$$/environ > '" + out.toUtf8() + ".env'\npwd -P > '"
                                              + out.toUtf8() + ".pwd'\ncat > '" + out.toUtf8() + ".in'\n");
    ASSERT_TRUE(runTask(run(program, nullptr)));
    QStringList environment = QString::fromUtf8(readFile(out + ".env")).split('\n', Qt::SkipEmptyParts);
    environment.sort();
    // Both lists are sorted because the order of the variables doesn't matter, but an extra or
    // missing one does. TMPDIR has to point at the job folder.
    QStringList expected = QStringList{"HOME=" + QDir::homePath(), "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin",
                                       "TMPDIR=" + job} + sanitizerEnvironment();
    expected.sort();
    EXPECT_EQ(environment, expected);
    // pwd -P resolves links, so the expected path has to be the canonical one as well.
    EXPECT_EQ(readFile(out + ".pwd").trimmed(), QFileInfo(job).canonicalFilePath().toUtf8());
    EXPECT_EQ(readFile(out + ".in"), "request\n");
}

TEST_F(TorrentEngineTest, RunnerRefusesAProgramThatCannotRun)
{
    const QString marker = dir.path() + "/ran";
    const QString program = dir.path() + "/plain";
    // Written without the executable flag. The marker would show up if the runner handed the file
    // to a shell instead of refusing it.
    writeFile(program, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    EXPECT_EQ(outcome(run(program, nullptr)), "torrent_engine_unavailable");
    EXPECT_EQ(outcome(run(dir.path() + "/missing", nullptr)), "torrent_engine_unavailable");
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(TorrentEngineTest, RunnerTimeLimitAndStopping)
{
    // A child that ends on SIGTERM is stopped at once.
    QElapsedTimer timer;
    timer.start();
    // exec replaces the shell with sleep, so the signal reaches the sleeping process itself. The
    // bound of 3 seconds lies well under both the 30 second sleep and the 10 second wait before a
    // kill.
    EXPECT_EQ(outcome(run(script("sleeper", "exec sleep 30\n"), nullptr, 300ms)), "torrent_metadata_timeout");
    EXPECT_LT(timer.elapsed(), 3000);

    // One that ignores it is killed about 10 s later. It ignores it from its very start (an
    // ignored signal stays ignored across exec): a trap of its own could come after the request.
    const QString pidFile = dir.path() + "/stubborn.pid";
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // The setting holds for the whole test process and is inherited by the child, so the old one
    // is saved here and put back after the run.
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
    timer.restart();
    EXPECT_EQ(outcome(run(script("stubborn", "echo $$ > '" + pidFile.toUtf8() + "'\nwhile :; do sleep 0.1; done\n"),
                          nullptr, 300ms)),
              "torrent_metadata_timeout");
    ::sigaction(SIGTERM, &previous, nullptr);
    // The limit of 300 ms plus a grace time of about 10 s gives roughly 10.3 s. An end before 9.5
    // s would mean that the child was killed without its grace time.
    EXPECT_GE(timer.elapsed(), 9500);
    EXPECT_LT(timer.elapsed(), 20000); // timers run late on a loaded machine
    const QByteArray pid = readFile(pidFile).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // A process that has ended but hasn't been reaped still has its /proc entry, with an empty
    // cmdline. A missing entry and an empty one therefore both count as gone.
    EXPECT_FALSE(QFile::exists("/proc/" + pid + "/cmdline") && !readFile("/proc/" + pid + "/cmdline").isEmpty());
}

TEST_F(TorrentEngineTest, CancellationStopsTheChildThenReportsCancellation)
{
    const QString marker = dir.path() + "/terminated";
    const QString ready = dir.path() + "/ready";
    // The shell runs its trap once the current sleep of 0.05 s returns. The marker proves that the
    // child was asked to end and could still act, and its exit status 0 must not hide the
    // cancellation.
    const QString program = script("waiter", "trap 'touch \"" + marker.toUtf8() + "\"; exit 0' TERM\ntouch '"
                                                 + ready.toUtf8() + "'\nwhile :; do sleep 0.05; done\n");
    CancellationToken token;
    // Cancelled once its trap is in place.
    QTimer poll;
    // The timer fires in the event loop while the task is waited for. run takes the token by
    // value, so its copy has to share state with this one; cancel may also be called more than
    // once before the child is gone.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFile::exists(ready)) {
            token.cancel();
        }
    });
    poll.start(10);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(outcome(run(program, nullptr, std::nullopt, token)), "cancelled");
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_LT(timer.elapsed(), 5000);

    // With a token cancelled beforehand the program must not be started at all.
    CancellationToken before;
    before.cancel();
    const QString started = dir.path() + "/started";
    EXPECT_EQ(outcome(run(script("never", "touch '" + started.toUtf8() + "'\n"), nullptr, std::nullopt, before)),
              "cancelled");
    EXPECT_FALSE(QFile::exists(started));
}

TEST_F(TorrentEngineTest, RequestLinesAreExact)
{
    // No output and status 1 make each of these runs fail; what counts is the request the worker
    // recorded.
    fakeWorker("", 1);
    EXPECT_EQ(outcome(engine.inspect("/media/x.torrent", job, {})), "torrent_failed");
    // The line is compact JSON with slashes escaped and one line break at its end.
    EXPECT_EQ(readFile(requestFile), "{\"operation\":\"inspect\",\"source\":\"\\/media\\/x.torrent\"}\n");

    // A download needs this file in the job folder before it starts; the fake worker doesn't read
    // its contents.
    writeFile(job + "/metadata.torrent", "d4:infoe");
    EXPECT_EQ(outcome(engine.download(twoVideos(), {9, 2, 5}, 0, job, {}, {})), "torrent_failed");
    // Keys come in alphabetical order and the selection 9, 2, 5 is sent sorted. The source is a
    // bare name, as the worker runs inside the job folder.
    EXPECT_EQ(readFile(requestFile), "{\"downloadLimit\":0,\"operation\":\"download\",\"selected\":[2,5,9],"
                                     "\"source\":\"metadata.torrent\",\"uploadLimit\":0}\n");

    // The worker takes at most 2^31 - 1 and would call anything larger a bad link.
    EXPECT_EQ(outcome(engine.download(twoVideos(), {2}, qint64(1) << 40, job, {}, {})), "torrent_failed");
    // 2^40 is 1099511627776 and is cut down to 2147483647 rather than refused.
    EXPECT_TRUE(readFile(requestFile).contains("\"uploadLimit\":2147483647}"));
}

TEST_F(TorrentEngineTest, DownloadPreChecksStartNothing)
{
    fakeWorker("", 1);
    writeFile(job + "/metadata.torrent", "d4:infoe");
    struct Case {
        QList<qint64> selected;
        qint64 limit;
        const char* code;
    };
    // In turn: an empty selection, a negative limit with a valid index, the subtitle, and an index
    // the torrent doesn't have.
    const Case cases[] = {
        {{}, 0, "torrent_invalid_selection"},
        {{2}, -1, "torrent_invalid_selection"},
        {{11}, 0, "torrent_invalid_selection"},
        {{4}, 0, "torrent_invalid_selection"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(engine.download(twoVideos(), c.selected, c.limit, job, {}, {})), c.code);
    }
    // The selection is valid here, so the hash alone causes the refusal.
    TorrentMetadata broken = twoVideos();
    broken.infoHash = "nothex";
    EXPECT_EQ(outcome(engine.download(broken, {2}, 0, job, {}, {})), "torrent_invalid_metadata");
    QFile::remove(job + "/metadata.torrent");
    EXPECT_EQ(outcome(engine.download(twoVideos(), {2}, 0, job, {}, {})), "invalid_media");
    writeFile(dir.path() + "/real.torrent", "d4:infoe");
    // The link leads to a regular file with the same contents as before, so it is refused for
    // being a link.
    QFile::link(dir.path() + "/real.torrent", job + "/metadata.torrent");
    EXPECT_EQ(outcome(engine.download(twoVideos(), {2}, 0, job, {}, {})), "invalid_media");
    // The worker's first act is to write this file, so its absence proves that none of the seven
    // refused calls started a child.
    EXPECT_FALSE(QFile::exists(requestFile));
}

TEST_F(TorrentEngineTest, DownloadReportsProgressAndChecksTheFinishedFiles)
{
    writeFile(job + "/metadata.torrent", "d4:infoe");
    // The script creates payload files of 4 and 3 bytes, the sizes that the metadata and the
    // closing event both give. Other sizes would fail the check of the finished files.
    fakeWorker("{\"event\":\"progress\",\"downloaded\":3,\"total\":7,\"downloadRate\":9}\n"
               "{\"event\":\"preview\",\"preview\":{\"index\":2,\"file\":\"payload\\/2.mp4\",\"length\":4,\"offset\":0,"
               "\"pieceLength\":16384,\"pieceCount\":1}}\n"
               "{\"event\":\"completed\",\"files\":[{\"index\":2,\"path\":\"payload\\/2.mp4\",\"size\":4},"
               "{\"index\":5,\"path\":\"payload\\/5.mkv\",\"size\":3}]}\n",
               0, "mkdir -p payload; printf 1234 > payload/2.mp4; printf 123 > payload/5.mkv\n");
    QList<TorrentProgress> seen;
    EXPECT_EQ(outcome(engine.download(twoVideos(), {5, 2}, 100, job, [&](const TorrentProgress& p) { seen << p; }, {})),
              "success");
    // The progress and the preview event cause one call each, and the closing event causes none.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].total, 7);
    // The event has no peers field, and a missing count reads as 0.
    EXPECT_EQ(seen[0].peers, 0);
    ASSERT_TRUE(seen[1].preview);
    EXPECT_EQ(seen[1].preview->file, "payload/2.mp4");
    // The same report for one file too many is refused.
    EXPECT_EQ(outcome(engine.download(twoVideos(), {2}, 100, job, {}, {})), "invalid_media");
}

TEST_F(TorrentEngineTest, InspectTakesTheLargestPackTheWorkerReports)
{
    // 10,000 files with ordinary names make a "metadata" line of about 1.5 MB.
    QByteArray line = "{\"event\":\"metadata\",\"infoHash\":\"" + hash40.toLatin1()
        + "\",\"name\":\"A Large Season Pack\",\"metadataFile\":\"metadata.torrent\",\"files\":[";
    for (int i = 0; i < 10000; ++i) {
        line += (i ? "," : "") + QByteArray("{\"index\":") + QByteArray::number(i)
            + ",\"path\":\"A Large Season Pack\\/Season 01\\/An Ordinary Episode Title " + QByteArray::number(i)
            + ".mkv\",\"size\":734003200,\"isVideo\":true}";
    }
    line += "]}\n";
    // The line has to exceed 1 MiB, or the test wouldn't show that the engine takes lines beyond
    // that size.
    ASSERT_GT(line.size(), 1048576);
    // inspect wants metadata.torrent in the job folder when it judges the result, so the worker
    // writes it before it replies.
    fakeWorker(line, 0, "printf d4:infoe > metadata.torrent\n");
    std::optional<TorrentMetadata> metadata;
    try {
        metadata = *runTask(engine.inspect("magnet:?xt=urn:btih:" + hash40, job, {}));
    } catch (const LibraryFailure& failure) {
        FAIL() << failure.code().toStdString();
    }
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->files.size(), 10000);
    // The escaped slashes come back as plain ones, and the last of the 10000 entries has number
    // 9999.
    EXPECT_EQ(metadata->files.last().path, "A Large Season Pack/Season 01/An Ordinary Episode Title 9999.mkv");
    EXPECT_EQ(readFile(requestFile), "{\"operation\":\"inspect\",\"source\":\"magnet:?xt=urn:btih:" + hash40.toLatin1() + "\"}\n");

    // A negative count fails an inspect although nothing is shown.
    fakeWorker("{\"event\":\"progress\",\"downloaded\":-1,\"total\":1}\n" + line, 0, "printf d4:infoe > metadata.torrent\n");
    EXPECT_EQ(outcome(engine.inspect("magnet:?xt=urn:btih:" + hash40, job, {})), "torrent_failed");
    // An error code the engine knows is passed on as it is, in place of the general
    // torrent_failed.
    fakeWorker("{\"event\":\"error\",\"code\":\"torrent_metadata_timeout\"}\n", 1);
    EXPECT_EQ(outcome(engine.inspect("magnet:?xt=urn:btih:" + hash40, job, {})), "torrent_metadata_timeout");
}

TEST_F(TorrentEngineTest, ValidateWithTheRealProbe)
{
    // The folder exists but holds no ffprobe yet. The missing file is still reported as
    // invalid_media, and a present one as torrent_engine_unavailable, so the file is checked
    // before the probe is looked for.
    QDir().mkpath(downloadRuntime + "/x86_64/bin");
    EXPECT_EQ(outcome(engine.validate(job + "/payload/0.mp4", job, {})), "invalid_media"); // missing file
    writeFile(job + "/payload/9.mp4", "x");
    EXPECT_EQ(outcome(engine.validate(job + "/payload/9.mp4", job, {})), "torrent_engine_unavailable");
    // The probe may be a link, unlike the media file.
    ASSERT_TRUE(QFile::link("/usr/bin/ffprobe", downloadRuntime + "/x86_64/bin/ffprobe"));

    const QString payload = job + "/payload";
    using namespace MediaFixtures;
    ASSERT_FALSE(ffmpeg(payload + "/0.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"})
                     .isEmpty());
    ASSERT_FALSE(ffmpeg(payload + "/1.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-c:v",
                                             "libx264", "-preset", "ultrafast"})
                     .isEmpty());
    ASSERT_FALSE(ffmpeg(payload + "/2.mp4", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}).isEmpty());
    ASSERT_FALSE(ffmpeg(payload + "/3.h264", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
                                              "libx264", "-f", "h264"})
                     .isEmpty());
    // The link leads to a clip that passes under its own name, so the link alone is the reason for
    // its refusal.
    QFile::link(payload + "/0.mp4", payload + "/4.mp4");

    std::optional<double> duration;
    try {
        duration = *runTask(engine.validate(payload + "/0.mp4", job, {}));
    } catch (const LibraryFailure& failure) {
        FAIL() << failure.code().toStdString();
    }
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 2.0, 0.15);
    const auto mkv = runTask(engine.validate(payload + "/1.mkv", job, {}));
    // There are two optionals: the outer one is runTask's result, the inner one is a duration the
    // probe may not know.
    ASSERT_TRUE(mkv && *mkv);
    EXPECT_NEAR(**mkv, 3.0, 0.15);

    EXPECT_EQ(outcome(engine.validate(payload + "/2.mp4", job, {})), "invalid_media"); // audio only
    EXPECT_EQ(outcome(engine.validate(payload + "/3.h264", job, {})), "invalid_media"); // format not listed
    EXPECT_EQ(outcome(engine.validate(payload + "/4.mp4", job, {})), "invalid_media");  // a link
    EXPECT_EQ(outcome(engine.validate(dir.path() + "/elsewhere.mp4", job, {})), "invalid_media");
    // This path leads to the clip accepted above, so the refusal is due to its \"..\" part.
    EXPECT_EQ(outcome(engine.validate(job + "/../job/payload/0.mp4", job, {})), "invalid_media");

    // A probe that talks too much is stopped.
    QFile::remove(downloadRuntime + "/x86_64/bin/ffprobe");
    // The link had to be removed first, since writing through it could reach /usr/bin/ffprobe
    // itself. The script now prints 2 MiB of zeros.
    writeFile(downloadRuntime + "/x86_64/bin/ffprobe", "#!/bin/sh\nhead -c 2097152 /dev/zero\n", true);
    EXPECT_EQ(outcome(engine.validate(payload + "/0.mp4", job, {})), "invalid_media");
    // The report names a video stream and would pass without a duration, so the exit status 1 is
    // what fails it.
    writeFile(downloadRuntime + "/x86_64/bin/ffprobe",
              "#!/bin/sh\necho '{\"streams\":[{\"codec_type\":\"video\"}]}'\nexit 1\n", true);
    EXPECT_EQ(outcome(engine.validate(payload + "/0.mp4", job, {})), "invalid_media");
}
