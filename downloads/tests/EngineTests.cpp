// The site-script engine against a fake interpreter: command line, environment and request,
// the event file, the judgement of a run, progress reports, the result checks and stopping.

#include "data/LibraryFailure.h"
#include "downloads/BundledDownloadEngine.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeSiteScript.h"
#include "platform/testsupport/TaskSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::test;
using Platform = DownloadVideo::Platform;
using State = DownloadJob::State;

namespace {

// A process counts as gone when it no longer exists or is only a zombie nobody reaped yet.
bool processGone(pid_t pid)
{
    // The kernel removes the /proc entry once a process has been reaped, so a failed open means
    // the pid no longer exists.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return true;
    }
    std::string line;
    std::getline(stat, line);
    // The line has the form "pid (name) state ...", and the name may itself hold spaces or
    // parentheses, so the search runs from the end. In "42 (sleep) Z 1" the last ')' is at index 9
    // and the state letter two further on, at index 11.
    const auto close = line.rfind(')');
    // An empty or cut-off line counts as "not gone"; the size test keeps the index inside the
    // string. Callers poll this function, so such a reading just leads to another try.
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// The id has to match the "videoID" in the scripted "completed" events, because download() rejects
// a result for another video with "invalid_media".
const DownloadVideo youtubeVideo(QStringLiteral("dQw4w9WgXcQ"), QStringLiteral("T"), std::nullopt, {720}, 720);

// The declaration order matters: the runtime, the engine and the work path are built from the
// temporary folder, so it comes first and is removed last. The work folder is deliberately not
// created here, since some tests check that a refused run leaves it absent.
class EngineTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeRuntime runtime{dir.path() + "/DownloadRuntime"};
    BundledDownloadEngine engine{runtime.root()};
    QString work = dir.path() + "/work/one";

    // Goes to runSiteScript() directly, past the checks that download() makes on the video id and
    // file name, so a result here reflects just the events and the exit status. The outcome comes
    // back as "success" or an error code.
    QString runEvents(const QList<QByteArray>& lines, int status)
    {
        runtime.setEvents(lines, status);
        return outcome(engine.runSiteScript({QStringLiteral("download"), QStringLiteral("u"), 1}, work, {}, {}));
    }
};

} // namespace

TEST_F(EngineTest, CommandLineEnvironmentAndRequest)
{
    runtime.setEvents({R"({"event":"completed","videoID":"dQw4w9WgXcQ","file":"media.mp4"})"}, 0);
    // Quality 0 is not among the video's offered qualities, and it must still appear in the
    // request as a number instead of being left out.
    const auto file = runTask(engine.download(youtubeVideo, 0, work, {}, {}));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, work + "/media.mp4");
    // The fake notes one argument per line. For Python, -I ignores the user's environment
    // variables and site folder, -B writes no bytecode files, and -u leaves output unbuffered, so
    // an event reaches the file as soon as it is printed.
    EXPECT_EQ(readFile(work + "/argv.txt"), "-I\n-B\n-u\n" + QFile::encodeName(runtime.root()) + "/sitegrab.py\n");
    // Splitting leaves an empty piece after the final line feed, which is dropped, and sorting
    // makes the comparison independent of order. Because whole lists are compared, one extra
    // variable inherited from the test process would fail the test.
    QList<QByteArray> environment = readFile(work + "/environment.txt").split('\n');
    environment.removeAll(QByteArray());
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ(environment, (QList<QByteArray>{"HOME=" + qgetenv("HOME"), "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin",
                                              "TMPDIR=" + QFile::encodeName(work)}));
    // One line, then the end of input (the fake's "cat" returned); a download always carries a quality.
    EXPECT_EQ(readFile(work + "/request.txt"),
              R"({"operation":"download","quality":0,"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ"})" "\n");
    EXPECT_TRUE(readFile(work + "/events.jsonl").startsWith(R"({"event":"completed")"));

    runtime.setEvents({R"({"event":"metadata","videoID":"dQw4w9WgXcQ","title":"T","qualities":[720],"defaultQuality":720})"}, 0);
    // The text goes to the script as typed, with no link picked out of it beforehand, and the
    // request carries no quality. The reply names no platform, which is read as youtube. This
    // second run reuses the work folder, so its request replaces the first one.
    const auto video = runTask(engine.resolve(QStringLiteral("look at https://youtu.be/x"), work, {}));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->platform, Platform::youtube);
    EXPECT_EQ(readFile(work + "/request.txt"), R"({"operation":"resolve","url":"look at https://youtu.be/x"})" "\n");
}

TEST_F(EngineTest, TheScriptWritesIntoTheFileTheRunnerOpened)
{
    // The script notes the open flags and inode of its standard output.
    runtime.setScenario("/usr/bin/python3 -I -c 'import fcntl, os; open(\"stdout.txt\", \"w\").write("
                        "\"%d %d\" % (fcntl.fcntl(1, fcntl.F_GETFL), os.fstat(1).st_ino))'\n"
                        "printf '%s\\n' '{\"event\":\"completed\",\"videoID\":\"dQw4w9WgXcQ\",\"file\":\"media.mp4\"}'\n");
    // The fake's commands run inside the work folder, which is why the relative name "stdout.txt"
    // is found there afterwards.
    ASSERT_TRUE(runTask(engine.download(youtubeVideo, 720, work, {}, {})));
    // It is the runner's own descriptor of "events.jsonl", opened without following links, not a
    // second open of the name.
    const QList<QByteArray> output = readFile(work + "/stdout.txt").split(' ');
    ASSERT_EQ(output.size(), 2);
    // On Linux F_GETFL reports this flag along with the access mode. A plain shell redirection
    // would not have set it, so its presence shows the descriptor was inherited from the runner.
    EXPECT_NE(output[0].toInt() & O_NOFOLLOW, 0);
    struct stat events {};
    ASSERT_EQ(::stat(QFile::encodeName(work + "/events.jsonl").constData(), &events), 0);
    // Equal inode numbers tie the inherited descriptor to the file now found under the name.
    EXPECT_EQ(output[1].toULongLong(), qulonglong(events.st_ino));

    // A link already at the name is refused, and the script never starts.
    const QString other = dir.path() + "/other";
    QDir().mkpath(other);
    // The link's target does not exist. An open that followed the link and created the file would
    // bring "elsewhere.txt" into being, so its absence below shows the link was not followed.
    QFile::link(dir.path() + "/elsewhere.txt", other + "/events.jsonl");
    EXPECT_EQ(outcome(engine.download(youtubeVideo, 720, other, {}, {})), "download_storage_error");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/elsewhere.txt"));
    EXPECT_FALSE(QFileInfo::exists(other + "/argv.txt"));
}

TEST_F(EngineTest, JudgementOfARun)
{
    const QByteArray completed = R"({"event":"completed","videoID":"dQw4w9WgXcQ","file":"media.mp4"})";
    // Each case pairs the lines the fake prints with its exit status and the outcome expected from
    // them.
    struct Case {
        QList<QByteArray> lines;
        int status;
        const char* expected;
    };
    // Success takes a "completed" event and exit status 0. With several errors the last decides:
    // disk_full followed by drm_protected gives drm_protected, and a last error with a null code
    // gives download_failed without falling back to the earlier code. Codes outside the known list
    // also become download_failed. An empty line and an unknown event name are skipped, but a line
    // of blanks, a wrongly typed field, an unknown platform, an array or an object without "event"
    // fails the run even when "completed" follows.
    const QList<Case> cases = {
        {{completed}, 0, "success"},
        {{R"({"event":"error","code":"disk_full"})"}, 0, "disk_full"},
        {{R"({"event":"error","code":"out_of_luck"})"}, 0, "download_failed"},
        {{R"({"event":"error"})"}, 0, "download_failed"},
        {{R"({"event":"error","code":"login_required"})", completed}, 1, "login_required"},
        {{completed}, 1, "download_failed"},
        {{R"({"event":"progress"})"}, 0, "download_failed"},
        {{R"({"event":"error","code":"disk_full"})", R"({"event":"error","code":"drm_protected"})"}, 3, "drm_protected"},
        {{R"({"event":"error","code":"disk_full","diagnostic":"x"})", R"({"event":"error","code":null})"}, 1, "download_failed"},
        {{"", R"({"event":"twinkle","extra":[1]})", completed}, 0, "success"},
        {{"   ", completed}, 0, "download_failed"},
        {{R"({"event":"progress","total":"many"})", completed}, 0, "download_failed"},
        {{R"({"event":"metadata","platform":"vimeo"})", completed}, 0, "download_failed"},
        {{R"([{"event":"completed"}])", completed}, 0, "download_failed"},
        {{R"({"code":"disk_full"})", completed}, 0, "download_failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runEvents(c.lines, c.status), QString::fromLatin1(c.expected)) << c.lines.join(" | ").toStdString();
    }
    // Looping over the engine's own list means a newly added code is covered here without editing
    // the test.
    for (const QString& code : siteScriptErrorCodes()) {
        EXPECT_EQ(runEvents({R"({"event":"error","code":")" + code.toUtf8() + "\"}"}, 1), code);
    }
    // A last line without a line feed is never read as an event.
    runtime.setScenario("printf '%s' '" + completed + "'\n");
    // The same event passed in the table above, where a line feed ended it, so the missing line
    // feed is what makes the difference.
    EXPECT_EQ(outcome(engine.runSiteScript({QStringLiteral("download"), QStringLiteral("u"), 1}, work, {}, {})),
              QStringLiteral("download_failed"));
    // The last "completed" wins.
    runtime.setEvents({R"({"event":"completed","file":"a"})", R"({"event":"completed","file":"b"})"}, 0);
    // Neither event has a "videoID", which runSiteScript() accepts; comparing the id is left to
    // download().
    const auto last = runTask(engine.runSiteScript({QStringLiteral("download"), QStringLiteral("u"), 1}, work, {}, {}));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->file, QStringLiteral("b"));
}

TEST_F(EngineTest, AOneMebibyteLineFailsTheRun)
{
    // 1048577 is 1024 * 1024 + 1, so the output passes one mebibyte without a line feed. The sleep
    // keeps the child alive afterwards, so the run has to notice the overlong line while the
    // script is still going.
    runtime.setScenario("head -c 1048577 /dev/zero | tr '\\000' 'a'\nsleep 30\n");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(outcome(engine.runSiteScript({QStringLiteral("download"), QStringLiteral("u"), 1}, work, {}, {})),
              QStringLiteral("download_failed"));
    EXPECT_LT(timer.elapsed(), 10000); // the run stopped the child instead of waiting for it
}

TEST_F(EngineTest, ProgressReports)
{
    // The fraction is downloaded / total held within 0 and 1: 50/200 gives 0.25, 300/200 gives 1
    // and -5/10 gives 0. A total that is zero or absent gives no fraction. The first preview, one
    // stream without the ".part" ending, is dropped without failing the run, and "completed" makes
    // no report, so ten events lead to eight reports.
    runtime.setEvents({R"({"event":"resolving"})",
                       R"({"event":"progress","downloaded":50,"total":200})",
                       R"({"event":"progress","downloaded":300,"total":200})",
                       R"({"event":"progress","downloaded":5,"total":0})",
                       R"({"event":"progress","downloaded":5})",
                       R"({"event":"progress","downloaded":-5,"total":10})",
                       R"({"event":"preview","streams":[{"file":"media.f1.mp4","length":5}]})",
                       R"({"event":"preview","streams":[{"file":"media.f1.mp4.part","length":5},{"file":"media.f2.m4a.part","length":7}]})",
                       R"({"event":"merging"})",
                       R"({"event":"completed","videoID":"dQw4w9WgXcQ","file":"media.mkv"})"},
                      0);
    QList<QString> reports;
    std::optional<DownloadPreview> preview;
    auto handler = [&](const DownloadProgress& report) {
        // Each report becomes "state:fraction", with "-" for no fraction, so one list comparison
        // checks order, number and values together.
        reports.append(DownloadJob::rawValue(report.state) + ":"
                       + (report.fraction ? QString::number(*report.fraction) : QStringLiteral("-")));
        // Later reports without a preview must not wipe the one already received.
        if (report.preview) {
            preview = report.preview;
        }
    };
    const auto file = runTask(engine.download(youtubeVideo, 720, work, handler, {}));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, work + "/media.mkv"); // the engine does not look at the file
    EXPECT_EQ(reports, (QList<QString>{"resolving:-", "downloading:0.25", "downloading:1", "downloading:-",
                                       "downloading:-", "downloading:0", "downloading:-", "merging:-"}));
    ASSERT_TRUE(preview);
    // The dropped preview had a single stream, so a second stream of length 7 shows that the other
    // one was delivered.
    EXPECT_EQ(preview->streams[1].length, 7);
}

TEST_F(EngineTest, ResultChecks)
{
    struct Case {
        QByteArray line;
        const char* expected;
    };
    // The file must have an accepted ending and be a plain name, since "../media.mp4" would point
    // outside the work folder. The id must match the requested video, and so must the platform if
    // it is given. A lone "metadata" event does count as a result, but of the wrong kind, hence
    // "invalid_media" and not "download_failed".
    const Case downloads[] = {
        {R"({"event":"completed","videoID":"dQw4w9WgXcQ","file":"media.webm"})", "invalid_media"},
        {R"({"event":"completed","videoID":"dQw4w9WgXcQ","file":"../media.mp4"})", "invalid_media"},
        {R"({"event":"completed","videoID":"aaaaaaaaaaa","file":"media.mp4"})", "invalid_media"},
        {R"({"event":"completed","platform":"tiktok","videoID":"dQw4w9WgXcQ","file":"media.mp4"})", "invalid_media"},
        {R"({"event":"completed","platform":"youtube","videoID":"dQw4w9WgXcQ","file":"media.mp4"})", "success"},
        {R"({"event":"metadata","videoID":"dQw4w9WgXcQ","title":"T","qualities":[720],"defaultQuality":720})", "invalid_media"},
    };
    for (const Case& c : downloads) {
        runtime.setEvents({c.line}, 0);
        EXPECT_EQ(outcome(engine.download(youtubeVideo, 720, work, {}, {})), QString::fromLatin1(c.expected)) << c.line.data();
    }
    runtime.setEvents({R"({"event":"completed","videoID":"dQw4w9WgXcQ","file":"media.mp4"})"}, 0);
    // The reverse mix-up: a resolution that gets "completed" in place of metadata reports
    // "download_failed".
    EXPECT_EQ(outcome(engine.resolve(QStringLiteral("x"), work, {})), QStringLiteral("download_failed"));
    // An audio export needs a local source and a final "media.m4a".
    EXPECT_EQ(outcome(engine.exportAudio(QUrl(QStringLiteral("https://video.example.com/a.mp4")), work + "/none", {})),
              QStringLiteral("audio_export_error"));
    // The remote address is refused before the work folder is created.
    EXPECT_FALSE(QFileInfo::exists(work + "/none"));
    runtime.setEvents({R"({"event":"completed","file":"media.m4a"})"}, 0);
    // The space in the name shows that the script receives a plain local path under "url", neither
    // percent-encoded nor in file: form.
    const auto audio = runTask(engine.exportAudio(QUrl::fromLocalFile(dir.path() + "/in put.mkv"), work, {}));
    ASSERT_TRUE(audio);
    EXPECT_EQ(*audio, work + "/media.m4a");
    EXPECT_EQ(readFile(work + "/request.txt"),
              R"({"operation":"export_audio","url":")" + QFile::encodeName(dir.path()) + R"(/in put.mkv"})" "\n");
}

TEST(ResolutionCheckTest, MetadataBecomesAVideo)
{
    const auto event = [](const char* json) { return DownloadEvent::decode(QByteArray(json)); };
    // Turns a thrown LibraryFailure into its code so that results can be compared as text. Another
    // type of exception passes through and fails the test.
    const auto code = [](const std::function<void()>& body) {
        try {
            body();
            return QStringLiteral("success");
        } catch (const LibraryFailure& failure) {
            return failure.code();
        }
    };
    // An empty title is accepted, while a missing one is refused in the table below. The qualities
    // need not be in ascending order.
    EXPECT_EQ(videoFromMetadata(event(R"({"event":"metadata","videoID":"dQw4w9WgXcQ","title":"","qualities":[720,360],"defaultQuality":360})"))
                  .platform,
              Platform::youtube);
    struct Case {
        const char* json;
        const char* expected;
    };
    // The two website entries differ only in their source address, and the loopback one gets its
    // own code, "unsupported_url". Among the youtube entries, a negative quality, a default
    // outside the list, a missing title, an empty list and an id of ten characters instead of
    // eleven each fail.
    const Case cases[] = {
        {R"({"event":"metadata","platform":"tiktok","videoID":"1","title":"T","qualities":[0],"defaultQuality":0})", "download_failed"},
        {R"({"event":"metadata","platform":"website","videoID":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","title":"T","qualities":[0],"defaultQuality":0,"sourceURL":"https://video.example.com/a"})", "success"},
        {R"({"event":"metadata","platform":"website","videoID":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","title":"T","qualities":[0],"defaultQuality":0,"sourceURL":"http://127.0.0.1/a"})", "unsupported_url"},
        {R"({"event":"metadata","videoID":"dQw4w9WgXcQ","title":"T","qualities":[-1,720],"defaultQuality":720})", "download_failed"},
        {R"({"event":"metadata","videoID":"dQw4w9WgXcQ","title":"T","qualities":[720],"defaultQuality":480})", "download_failed"},
        {R"({"event":"metadata","videoID":"dQw4w9WgXcQ","qualities":[720],"defaultQuality":720})", "download_failed"},
        {R"({"event":"metadata","videoID":"dQw4w9WgXcQ","title":"T","qualities":[],"defaultQuality":720})", "download_failed"},
        {R"({"event":"metadata","videoID":"dQw4w9WgXc","title":"T","qualities":[720],"defaultQuality":720})", "download_failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code([&] { videoFromMetadata(event(c.json)); }), QString::fromLatin1(c.expected)) << c.json;
    }

    // Builds a metadata event for the video "own" whose parts carry the given ids, then runs both
    // conversions on it, so a failure may come from either. Ids and titles are pasted in unescaped
    // and must therefore hold no quotes or backslashes.
    const auto parts = [&](const QString& own, const QList<QString>& ids, const QString& title = QStringLiteral("P"),
                           const QString& platform = QStringLiteral("bilibili")) {
        QByteArray list;
        for (const QString& id : ids) {
            list += (list.isEmpty() ? "" : ",") + QByteArray(R"({"videoID":")") + id.toUtf8() + R"(","title":")"
                + title.toUtf8() + R"(","duration":12})";
        }
        const QByteArray json = R"({"event":"metadata","platform":")" + platform.toUtf8() + R"(","videoID":")" + own.toUtf8()
            + R"(","title":"T","qualities":[720],"defaultQuality":720,"parts":[)" + list + "]}";
        return code([&] {
            const DownloadEvent e = DownloadEvent::decode(json);
            partsFromMetadata(e, videoFromMetadata(e));
        });
    };
    const QString bv = QStringLiteral("BV1xx411c7mD");
    // The part numbers run from 1 without a gap and the video's own id is among them. The next
    // three calls each break one condition: a gap between 1 and 3, a list of one part, and an own
    // id that is not listed.
    EXPECT_EQ(parts(bv + "_p2", {bv + "_p1", bv + "_p2", bv + "_p3"}), QStringLiteral("success"));
    EXPECT_EQ(parts(bv + "_p1", {bv + "_p1", bv + "_p3"}), QStringLiteral("download_failed"));
    EXPECT_EQ(parts(bv + "_p1", {bv + "_p1"}), QStringLiteral("download_failed"));
    EXPECT_EQ(parts(bv + "_p4", {bv + "_p1", bv + "_p2"}), QStringLiteral("download_failed"));
    // 512 characters is the longest title accepted for a part; one more fails the metadata.
    EXPECT_EQ(parts(bv + "_p1", {bv + "_p1", bv + "_p2"}, QString(512, u'x')), QStringLiteral("success"));
    EXPECT_EQ(parts(bv + "_p1", {bv + "_p1", bv + "_p2"}, QString(513, u'x')), QStringLiteral("download_failed"));
    EXPECT_EQ(parts(QStringLiteral("dQw4w9WgXcQ"), {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("P"),
                    QStringLiteral("youtube")),
              QStringLiteral("download_failed"));
    // An empty parts list is treated as having no parts, so it is fine on youtube.
    EXPECT_EQ(parts(QStringLiteral("dQw4w9WgXcQ"), {}, QStringLiteral("P"), QStringLiteral("youtube")), QStringLiteral("success"));
    QList<QString> many;
    // The ids are numbered consecutively so that only the count can be at fault: 501 parts fail,
    // and taking off the last one leaves 500, which pass.
    for (int k = 1; k <= 501; ++k) {
        many.append(bv + "_p" + QString::number(k));
    }
    EXPECT_EQ(parts(bv + "_p1", many), QStringLiteral("download_failed"));
    many.removeLast();
    EXPECT_EQ(parts(bv + "_p1", many), QStringLiteral("success"));
}

TEST_F(EngineTest, MissingRuntimeCreatesNothing)
{
    BundledDownloadEngine missing(dir.path() + "/NoRuntime");
    EXPECT_EQ(outcome(missing.download(youtubeVideo, 720, work, {}, {})), QStringLiteral("download_engine_unavailable"));
    EXPECT_FALSE(QFileInfo::exists(work));
    CancellationToken cancelled;
    cancelled.cancel();
    // The runtime is present this time, so it is the token, cancelled before the call, that ends
    // the download before its work folder is made.
    EXPECT_EQ(outcome(engine.download(youtubeVideo, 720, work, {}, cancelled)), QStringLiteral("cancelled"));
    EXPECT_FALSE(QFileInfo::exists(work));
}

TEST_F(EngineTest, ResolutionTimeLimit)
{
    engine.setResolveTimeLimitForTesting(std::chrono::milliseconds(300));
    // The script would outlast the 300 ms limit by far. Returning in under 5 seconds shows that
    // the limit stopped it, and it surfaces as "download_failed", with no code of its own.
    runtime.setScenario("sleep 30\n");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(outcome(engine.resolve(QStringLiteral("x"), work, {})), QStringLiteral("download_failed"));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(EngineTest, OnlyResolutionsHaveATimeLimit)
{
    // With no time at all allowed, a download still runs until its script has finished: the
    // script goes on only once the runner has reported its progress.
    engine.setResolveTimeLimitForTesting(std::chrono::milliseconds(0));
    runtime.setScenario("printf '%s\\n' '{\"event\":\"progress\",\"downloaded\":1,\"total\":2}'\n"
                        "while [ ! -e release ]; do sleep 0.02; done\n"
                        "printf '%s\\n' '{\"event\":\"completed\",\"videoID\":\"dQw4w9WgXcQ\",\"file\":\"media.mp4\"}'\n");
    // Opening the file for writing creates it, which lets the script leave its loop. The temporary
    // QFile closes it again at the end of the statement.
    const auto release = [&](const DownloadProgress&) { QFile(work + "/release").open(QIODevice::WriteOnly); };
    EXPECT_TRUE(runTask(engine.download(youtubeVideo, 720, work, release, {})));
    // Without this the second script would find the old file and finish by itself. A resolution
    // has no progress handler to create it again, so the time limit has to end that run.
    QFile::remove(work + "/release");
    EXPECT_EQ(outcome(engine.resolve(QStringLiteral("x"), work, {})), QStringLiteral("download_failed"));
}

TEST_F(EngineTest, CancelStopsAScriptThatIgnoresTermWithItsGrandchild)
{
    // An ignored signal stays ignored in child processes, so the background sleep disregards TERM
    // as well and both need a KILL. It would also outlive the shell if only the shell were ended.
    // "$!" is the sleep's pid and "$$" the shell's own.
    runtime.setScenario("trap '' TERM\n"
                        "sleep 60 &\n"
                        "echo $! > grandchild.pid\n"
                        "echo $$ > script.pid\n"
                        "while :; do sleep 1; done\n");
    CancellationToken token;
    auto task = engine.download(youtubeVideo, 720, work, {}, token);
    QString result;
    bool done = false;
    // Drive the task by hand so the cancellation can come while it runs.
    auto outcomeTask = [&](QCoro::Task<QString> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
            result = QStringLiteral("success");
        } catch (const CancelledError&) {
            result = QStringLiteral("cancelled");
        } catch (const LibraryFailure& f) {
            result = f.code();
        }
        done = true;
    };
    // A QCoro task starts running when called and returns at its first real wait. The returned
    // task is kept in a variable, and the lambda has to stay alive too, since the coroutine
    // reaches "result" and "done" through its captures.
    auto running = outcomeTask(std::move(task));
    // A shell creates the file before it writes the number: wait for the whole line.
    ASSERT_TRUE(waitUntil([&] { return readFile(work + "/script.pid").endsWith('\n') && readFile(work + "/grandchild.pid").endsWith('\n'); }));
    const pid_t script = pid_t(readFile(work + "/script.pid").trimmed().toInt());
    const pid_t grandchild = pid_t(readFile(work + "/grandchild.pid").trimmed().toInt());
    // Text that is not a number converts to 0, and processGone(0) would answer true, so without
    // these checks the last expectation could pass without testing anything.
    ASSERT_GT(script, 0);
    ASSERT_GT(grandchild, 0);
    QElapsedTimer timer;
    timer.start();
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Taken before the later waits so that they do not count towards the time the stop needed.
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(result, QStringLiteral("cancelled"));
    // The kill follows forty 50 ms waits: never sooner than about 2 s, and on a loaded machine
    // each wait runs late. The upper bound still tells it from the 10 s grace of the other stops.
    EXPECT_GE(elapsed, 1700);
    EXPECT_LT(elapsed, 8000);
    // The orphaned grandchild is not reaped by the test process, so it may linger briefly after
    // the task has ended; hence the polling, and the zombie state counting as gone.
    EXPECT_TRUE(waitUntil([&] { return processGone(script) && processGone(grandchild); }));
}

TEST_F(EngineTest, AChildThatEndsOnTermIsNotKilled)
{
    // No trap is set here, so the shell ends on the first TERM while it waits for the sleep.
    runtime.setScenario("sleep 60 &\nwait\n");
    CancellationToken token;
    QString result;
    bool done = false;
    auto run = [&](QCoro::Task<QString> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const CancelledError&) {
            // A normal finish leaves the text empty and fails the comparison below; another
            // exception skips the line that sets "done", so the wait for it fails.
            result = QStringLiteral("cancelled");
        }
        done = true;
    };
    auto running = run(engine.download(youtubeVideo, 720, work, {}, token));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(work + "/request.txt"); }));
    // The request file shows that the fake has started, not that its shell has reached "wait"; the
    // pause gives it time. qWait keeps the event loop running meanwhile, which the download needs.
    QTest::qWait(200);
    QElapsedTimer timer;
    timer.start();
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(result, QStringLiteral("cancelled"));
    // The kill comes about 2 seconds after the cancellation at the earliest, so ending within 1.5
    // seconds means that stage was never reached.
    EXPECT_LT(timer.elapsed(), 1500);
}
