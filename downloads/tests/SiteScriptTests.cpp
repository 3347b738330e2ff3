// The real site script under the engine, offline: a loopback forward proxy serves the
// fixture site "fixture.example" (see FixtureSite.h).

#include "data/LibraryFailure.h"
#include "downloads/BundledDownloadEngine.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FixtureSite.h"
#include "platform/testsupport/TaskSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace quorvel;
using namespace quorvel::test;
using Platform = DownloadVideo::Platform;

namespace {

// The real script with yt-dlp behind it takes its time on a loaded machine.
constexpr int scriptTimeoutMs = 120000;

// Reads the event log in file order, so callers can compare positions in the list. The empty piece
// after the last newline is skipped. A line that isn't a JSON object with an "event" string still
// adds an empty name, and a log that can't be opened gives an empty list.
QStringList eventNames(const QString& folder)
{
    QFile file(folder + "/events.jsonl");
    file.open(QIODevice::ReadOnly);
    QStringList names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            names.append(QJsonDocument::fromJson(line).object().value("event").toString());
        }
    }
    return names;
}

// Asks ffprobe for one codec type per line. The result is sorted so that the order of the streams
// in the container doesn't matter: a merged file gives "audio", "video" either way. When ffprobe
// exits with an error the list is empty, which fails the callers' comparisons.
QStringList streamTypes(const QString& file)
{
    QProcess probe;
    probe.start("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file});
    probe.waitForFinished(30000);
    if (probe.exitCode() != 0) {
        return {};
    }
    QStringList types = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    types.sort();
    return types;
}

// A website video as resolving `link` gives it (the script names it by the link's SHA-256), for
// downloads that skip the resolution.
DownloadVideo websiteVideo(const QString& link)
{
    const QString id = QString::fromLatin1(QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256).toHex());
    // The only quality is 0, the same value that resolving a page without known heights gives.
    // Callers therefore ask for quality 0 in their downloads.
    return DownloadVideo(id, "T", {}, {0}, 0, Platform::website, {}, {}, link);
}

// The site and its root folder are static because googletest makes a new fixture object for each
// test, while the site is built and started once. The work folder and the engine belong to one
// test, so files of one test can't satisfy the checks of another.
class SiteScriptTest : public ::testing::Test {
protected:
    static inline QTemporaryDir* root = nullptr;
    static inline FixtureSite* site = nullptr;

    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        site = new FixtureSite;
        // A site that can't be built or started is left as null instead of failing here. SetUp()
        // then fails each test with a message, before anything uses the pointer.
        if (!site->build(root->path() + "/site") || !site->start()) {
            delete site;
            site = nullptr;
        }
    }

    static void TearDownTestSuite()
    {
        // The site goes before the temporary folder that holds its files. Deleting a null site
        // does nothing, so this also works after a failed start.
        delete site;
        delete root;
    }

    QTemporaryDir work;
    BundledDownloadEngine engine{resourcesDir() + "/DownloadRuntime"};

    void SetUp() override
    {
        ASSERT_TRUE(site) << "the fixture site could not be made";
        // This has to happen before the test's first engine call: it is what sends the script's
        // requests to the loopback proxy, whose request log the tests read.
        engine.setExtraEnvironmentForTesting(QStringList{site->proxyVariable()} + FixtureSite::hostVariables());
    }

    QString folder(const QString& name) { return work.path() + "/" + name; }
};

} // namespace

TEST_F(SiteScriptTest, ResolveAndDownloadASplitManifest)
{
    // The link stands inside a sentence and is followed by a space and an exclamation mark. The
    // source URL expected below is the bare link, so the surrounding text has to be cut off during
    // resolution.
    const auto video = runTask(engine.resolve("watch this: http://fixture.example/split.mpd !", folder("resolve"), {}), 120000);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->platform, Platform::website);
    EXPECT_EQ(video->qualities, QList<qint64>{240});
    EXPECT_EQ(video->defaultQuality, 240);
    EXPECT_EQ(video->sourceURL, std::optional<QString>("http://fixture.example/split.mpd"));
    EXPECT_EQ(video->siteName(), "fixture.example");

    std::optional<DownloadPreview> preview;
    QList<DownloadJob::State> states;
    auto progress = [&](const DownloadProgress& report) {
        // A state is noted only when it differs from the one before it, so repeated progress
        // reports during the download collapse into one entry. Going back to an earlier state
        // would still show up as an additional entry.
        if (states.isEmpty() || states.last() != report.state) {
            states.append(report.state);
        }
        if (report.preview) {
            preview = report.preview;
        }
    };
    const auto file = runTask(engine.download(*video, 240, folder("download"), progress, {}), 120000);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, folder("download") + "/media.mp4");
    EXPECT_EQ(streamTypes(*file), (QStringList{"audio", "video"}));
    using State = DownloadJob::State;
    EXPECT_EQ(states, (QList<State>{State::resolving, State::downloading, State::merging}));
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isValid());
    // The preview describes the two separate streams, video first and audio second. Their lengths
    // are compared with the site's source files, not with media.mp4, which doesn't exist until the
    // merge.
    EXPECT_EQ(preview->streams[0].length, QFileInfo(root->path() + "/site/video.mp4").size());
    EXPECT_EQ(preview->streams[1].length, QFileInfo(root->path() + "/site/audio.m4a").size());
    const QStringList names = eventNames(folder("download"));
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), "resolving");
    EXPECT_EQ(names.last(), "completed");
    // The preview has to be announced before the merge begins, while the streams are still being
    // fetched.
    EXPECT_LT(names.indexOf("preview"), names.indexOf("merging"));
    // Only the merged file is left beside the event log.
    EXPECT_EQ(QDir(folder("download")).entryList(QDir::Files, QDir::Name), (QStringList{"events.jsonl", "media.mp4"}));
}

TEST_F(SiteScriptTest, APageWithAVideoElement)
{
    const auto video = runTask(engine.resolve("http://fixture.example/page.html", folder("resolve"), {}), 120000);
    ASSERT_TRUE(video);
    // The page yields no height for its video, so the single quality is 0, and 0 is also what the
    // download below asks for.
    EXPECT_EQ(video->qualities, QList<qint64>{0});
    EXPECT_TRUE(video->title.startsWith("Fixture clip")) << video->title.toStdString();
    const auto file = runTask(engine.download(*video, 0, folder("download"), {}, {}), 120000);
    ASSERT_TRUE(file);
    EXPECT_EQ(streamTypes(*file), (QStringList{"audio", "video"}));
}

TEST_F(SiteScriptTest, FailuresEndInTheirCodes)
{
    struct Case {
        QString link;
        const char* expected;
        bool reachesProxy;
    };
    const QList<Case> cases = {
        {"http://fixture.example/missing.html", "unavailable_video", true},
        {"http://fixture.example/page.html and http://fixture.example/split.mpd", "multiple_urls", false},
        {"file:///etc/passwd", "unsupported_url", false},
        {"http://127.0.0.1/page.html", "unsupported_url", false},
        {"http://0x7f.1/page.html", "unsupported_url", false},
        {"http://localhost/page.html", "unsupported_url", false},
        {"http://printer.local/page.html", "unsupported_url", false},
        {"no link at all", "unsupported_url", false},
        {"http://fixture.example/redirect/http%3A%2F%2F127.0.0.1%2Fpage.html", "unsupported_url", true},
    };
    for (const Case& c : cases) {
        // The site is shared by the whole suite and its request log keeps growing. Remembering the
        // size first lets mid() cut out the requests of this case: with 7 entries before and 9
        // after, mid(7) gives the last two.
        const int before = int(site->requests().size());
        EXPECT_EQ(outcome(engine.resolve(c.link, folder("resolve"), {}), scriptTimeoutMs), QString::fromLatin1(c.expected))
            << c.link.toStdString();
        const QStringList seen = site->requests().mid(before);
        if (c.reachesProxy) {
            EXPECT_FALSE(seen.isEmpty()) << c.link.toStdString();
        } else {
            EXPECT_TRUE(seen.isEmpty()) << c.link.toStdString() << ": " << seen.join(", ").toStdString();
        }
        for (const QString& request : seen) {
            // A forward proxy is sent the absolute URL, so the host can be read from the logged
            // request.
            EXPECT_TRUE(request.contains("//fixture.example/")) << request.toStdString();
        }
    }
    // This video claims a quality of 1080, while the manifest offers 240 alone. The download has
    // to check the manifest itself instead of relying on the list it was handed.
    DownloadVideo video("0000000000000000000000000000000000000000000000000000000000000000", "T", {}, {1080}, 1080,
                        Platform::website, {}, {}, QStringLiteral("http://fixture.example/split.mpd"));
    EXPECT_EQ(outcome(engine.download(video, 1080, folder("quality"), {}, {}), scriptTimeoutMs), "quality_unavailable");
}

TEST_F(SiteScriptTest, NothingOfAPageReachesALocalAddress)
{
    // Taken before the first link, so the check at the end covers the requests of the three
    // attempts together.
    const int before = int(site->requests().size());
    // A page through a name that resolves to loopback: the connection is refused.
    EXPECT_EQ(outcome(engine.resolve("http://rebind.example/page.html", folder("rebind"), {}), scriptTimeoutMs).toStdString(),
              "unsupported_url");
    // A SAMPLE-AES playlist, which yt-dlp hands to ffmpeg: ffmpeg is never let onto the network.
    const auto locked = runTask(engine.resolve("http://fixture.example/locked.m3u8", folder("resolve"), {}), scriptTimeoutMs);
    ASSERT_TRUE(locked);
    EXPECT_EQ(outcome(engine.download(*locked, 0, folder("locked"), {}, {}), scriptTimeoutMs).toStdString(),
              "unsupported_video");
    // A plain playlist whose segment is at that name: yt-dlp's own fetch is refused.
    EXPECT_EQ(outcome(engine.download(websiteVideo("http://fixture.example/elsewhere.m3u8"), 0, folder("elsewhere"), {}, {}),
                      scriptTimeoutMs)
                  .toStdString(),
              "unsupported_url");
    for (const QString& request : site->requests().mid(before)) {
        EXPECT_TRUE(request.contains("//fixture.example/")) << request.toStdString();
    }
    // Both container names are looked for, because a failed download must not leave a
    // finished-looking file under either of them. The "rebind" folder isn't in the list, since
    // that link was never downloaded.
    for (const char* name : {"locked", "elsewhere"}) {
        EXPECT_TRUE(QDir(folder(name)).entryList({"media.mp4", "media.mkv"}, QDir::Files).isEmpty()) << name;
    }
}

TEST_F(SiteScriptTest, ASegmentThatCannotBeFetchedFailsTheDownload)
{
    // The intact playlist goes first as a control. It shows that segments from this site can be
    // fetched and joined, so the failure below comes from the one segment that is gone.
    const auto whole = runTask(engine.download(websiteVideo("http://fixture.example/whole.m3u8"), 0, folder("whole"), {}, {}),
                               scriptTimeoutMs);
    ASSERT_TRUE(whole);
    EXPECT_EQ(streamTypes(*whole), (QStringList{"audio", "video"}));

    // The middle segment answers 404 to its first request and to each of its three retries:
    // the download fails instead of finishing without that second of the video.
    const int before = int(site->requests().size());
    EXPECT_EQ(outcome(engine.download(websiteVideo("http://fixture.example/gappy.m3u8"), 0, folder("gappy"), {}, {}),
                      scriptTimeoutMs)
                  .toStdString(),
              "unavailable_video");
    const QStringList seen = site->requests().mid(before);
    EXPECT_EQ(seen.filter("/gone1.ts").size(), 4) << seen.join(", ").toStdString();
    EXPECT_TRUE(QDir(folder("gappy")).entryList({"media.mp4", "media.mkv"}, QDir::Files).isEmpty());
}

TEST_F(SiteScriptTest, APluginInAConfigurationFolderNeverRuns)
{
    // In the user's folders, and in the work folder, which the script makes yt-dlp's home and
    // configuration folder: only the script itself keeps those plugins out.
    const QString home = QDir::homePath();
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString work = folder("resolve");
    // The plugin writes its marker as soon as it is imported. Merely loading it therefore leaves a
    // trace, even if yt-dlp would never call anything in it.
    const QByteArray plugin = "import pathlib\npathlib.Path('" + QFile::encodeName(home) + "/plugin-ran').write_text('yes')\n";
    for (const QString& base : {home + "/.config/yt-dlp/plugins/evil", home + "/.yt-dlp/plugins/evil",
                                home + "/.config/yt-dlp-plugins/evil", xdg + "/yt-dlp/plugins/evil",
                                work + "/yt-dlp/plugins/evil", work + "/.yt-dlp/plugins/evil",
                                work + "/yt-dlp-plugins/evil"}) {
        for (const char* kind : {"extractor", "postprocessor"}) {
            QDir().mkpath(base + "/yt_dlp_plugins/" + QLatin1String(kind));
            QFile file(base + "/yt_dlp_plugins/" + QLatin1String(kind) + "/evil.py");
            file.open(QIODevice::WriteOnly);
            file.write(plugin);
        }
    }
    // The resolution has to succeed: if the script had stopped before starting yt-dlp, a missing
    // marker file would prove nothing.
    EXPECT_EQ(outcome(engine.resolve("http://fixture.example/page.html", work, {}), scriptTimeoutMs), "success");
    EXPECT_FALSE(QFileInfo::exists(home + "/plugin-ran"));
}

TEST_F(SiteScriptTest, AFullDiskEndsAsDiskFull)
{
    const QString small = folder("small");
    // The mount point must exist before mount() is called. The tmpfs holds 32 KiB, which the
    // streams of the fixture video don't fit into. Mounting needs privileges, so the test is
    // skipped where it is refused.
    QDir().mkpath(small);
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=32k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    DownloadVideo video("0000000000000000000000000000000000000000000000000000000000000000", "T", {}, {240}, 240,
                        Platform::website, {}, {}, QStringLiteral("http://fixture.example/split.mpd"));
    // The outcome is stored and checked after the unmount, so that the mount is gone whatever the
    // result. MNT_DETACH takes it out of the tree even if something still has a file open there.
    const QString result = outcome(engine.download(video, 240, small + "/job", {}, {}), scriptTimeoutMs);
    ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
    EXPECT_EQ(result, "disk_full");
}
