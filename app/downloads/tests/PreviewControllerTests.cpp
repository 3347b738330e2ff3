// The download preview over a real download coordinator and library: the script contract
// (command line, environment, request line, events file), the ready-line rules, stopping,
// the automatic stop and the resume position, for website jobs and for the files of a torrent
// job. The preview's player runs a scripted engine.
#include "app/downloads/DownloadPreviewController.h"
#include "app/player/PlayerModel.h"
#include "app/player/tests/FakePlayerEngine.h"
#include "data/MediaLibraryService.h"
#include "data/LibraryGroupStore.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"
#include "playback/PlayerSession.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <signal.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Reports what it was given (arguments, the environment it was started with, its folder and
// request line), then behaves as its body says. The termination handler is in place before
// "contract.json" appears, so a test that waits for that file may stop the script at once.
const char* recorder = R"(import json, os, signal, sys, time
signal.signal(signal.SIGTERM, lambda *_: open("terminated", "w").write("term"))
request = sys.stdin.buffer.readline()
environment = open("/proc/self/environ", "rb").read().split(b"\0")
json.dump({"argv": open("/proc/self/cmdline", "rb").read().decode().split("\0")[:-1], "env": sorted(e.decode() for e in environment if e), "cwd": os.getcwd(),
           "request": request.decode()}, open("contract.part", "w"))
os.replace("contract.part", "contract.json")
)";

// Notes the end of input (the termination request is noted by the handler, in either order).
const char* waitForEnd = R"(
data = sys.stdin.buffer.read()
open("ended", "w").write("eof")
time.sleep(0.5)
)";

// The body runs after the recorder has consumed the request line and published "contract.json". It
// can use the recorder's imports, and a read of standard input sees only what follows that line.
QString script(const QString& body) { return QString::fromUtf8(recorder) + body; }

// Runs real script processes against a real coordinator, while the download engine and both
// players are scripted. Members are declared so that what others refer to comes first: the
// controller refers to the coordinator and the main player, and the coordinator to the library and
// the download engine.
class PreviewTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString support = dir.path() + "/support";
    QString runtime = dir.path() + "/runtime";
    FakeDownloadEngine downloadEngine;
    std::unique_ptr<MediaLibraryService> library;
    std::unique_ptr<DownloadCoordinator> coordinator;
    std::unique_ptr<PlayerModel> ordinary;
    // Both engine pointers are borrowed from the player models and filled in by environment().
    // Tests set previewEngine to null before opening another preview, so that a wait on it cannot
    // be satisfied by the engine of the previous player.
    test::FakePlayerEngine* ordinaryEngine = nullptr;
    test::FakePlayerEngine* previewEngine = nullptr;
    std::unique_ptr<DownloadPreviewController> controller;
    // Shared with the scripted engine: the test reports progress through it, and setting its error
    // makes the running download fail.
    std::shared_ptr<FakeDownloadEngine::Call> call;
    // A copy taken by startPreviewableJob(). It does not follow later changes, so tests ask the
    // coordinator for current values.
    DownloadJob job;

    // The factory keeps a reference to the slot and writes to it whenever a player creates its
    // engine, which may be long after this function returns. The slot must therefore outlive the
    // player, as the fixture's members do.
    static PlayerModel::Environment environment(test::FakePlayerEngine*& slot)
    {
        PlayerModel::Environment env;
        env.engineFactory = [&slot](const PlayerEngineOptions&) {
            auto made = std::make_unique<test::FakePlayerEngine>();
            made->fake.stopsAtOnce = true;
            slot = made.get();
            return made;
        };
        env.inhibitsIdleSleep = false;
        return env;
    }

    void SetUp() override
    {
        QDir().mkpath(runtime + "/x86_64/python/bin");
        // The controller is given only the runtime folder and finds the interpreter below it, so
        // the system's Python is linked in at that place. The contract test expects this very path
        // as the first argument.
        QFile::link("/usr/bin/python3", runtime + "/x86_64/python/bin/python3.13");
        library = std::make_unique<MediaLibraryService>(support, dir.path() + "/documents", false);
        coordinator = std::make_unique<DownloadCoordinator>(support + "/Downloads", dir.path() + "/documents",
                                                            *library, downloadEngine);
        ordinary = std::make_unique<PlayerModel>(false, true, nullptr, environment(ordinaryEngine));
        controller = std::make_unique<DownloadPreviewController>(*coordinator, nullptr, *ordinary, runtime);
        // A preview gets its own player and its own slot, which lets a test tell the preview's
        // engine from that of the main player.
        controller->setPlayerFactoryForTesting([this] {
            return std::make_unique<PlayerModel>(false, true, nullptr, environment(previewEngine));
        });
        // The ready deadline only guards against a hang here: a loaded machine can take seconds
        // to start Python. The case that needs the deadline sets a short one of its own.
        controller->setTimingForTesting(hangGuardMs, 200);
    }

    void TearDown() override
    {
        // The controller goes first because it holds references to the coordinator and the main
        // player.
        controller.reset();
        // The stop woke the checkpoint loop through a posted call: it ends here.
        QCoreApplication::processEvents();
        // The shutdown is awaited while the library and the download engine, which the coordinator
        // refers to, are still alive.
        runTask(coordinator->shutdown());
        coordinator.reset();
    }

    void useScript(const QString& body, const QString& name = QStringLiteral("peekserve.py"))
    {
        writeFile(runtime + "/" + name, body.toUtf8());
    }

    void useRealScript()
    {
        for (const QString& name : {QStringLiteral("peekserve.py"), QStringLiteral("previewhttp.py")}) {
            QFile::copy(qEnvironmentVariable("QUORVEL_SOURCE_DIR") + "/resources/" + name, runtime + "/" + name);
        }
    }

    // A running job whose download announced its two partial streams.
    QString startPreviewableJob(const QByteArray& video = QByteArray(5000, 'v'), const QByteArray& audio = "aaaa")
    {
        // The job must reach the engine before anything can be announced for it, so this waits for
        // the download call, writes the partial files into its folder and only then reports
        // progress. The folder is returned because the script runs there and leaves its files in
        // it.
        const DownloadVideo wanted(QStringLiteral("video000001"), QStringLiteral("A clip"), 42.0, {720}, 720,
                                   DownloadVideo::Platform::youtube);
        const QUuid id = coordinator->enqueue(wanted, 720);
        EXPECT_TRUE(waitUntil([&] { return !downloadEngine.downloads.isEmpty(); }));
        call = downloadEngine.downloads.last();
        writeFile(call->directory + "/media.f1.mp4.part", video);
        writeFile(call->directory + "/media.f2.m4a.part", audio);
        DownloadPreview preview;
        // The video is announced at twice the size on disk, by default 10000 against 5000 bytes,
        // so it is half present. The audio is announced as 4, which matches the default "aaaa".
        preview.streams = {{QStringLiteral("media.f1.mp4.part"), video.size() * 2}, {QStringLiteral("media.f2.m4a.part"), 4}};
        call->progress(DownloadProgress(DownloadJob::State::downloading, 0.5, preview));
        EXPECT_TRUE(coordinator->previewSource(id).has_value());
        // Copied after the progress report, so that the job handed to preview() is the one that
        // has a preview.
        for (const DownloadJob& j : coordinator->jobs()) {
            if (j.id == id) {
                job = j;
            }
        }
        return call->directory;
    }

    // The window appears only once a ready line has been accepted, so this also waits for the
    // script to start.
    bool waitForWindow() { return waitUntil([&] { return controller->window() != nullptr; }); }
    // An error code left from an earlier attempt would end this wait at once. A test that expects
    // several failures has to clear the code in between or count the signals.
    bool waitForFailure()
    {
        return waitUntil([&] { return coordinator->errorCode() == QStringLiteral("download_preview_unavailable"); });
    }
};

TEST_F(PreviewTest, ScriptGetsTheContractAndItsReadyLineOpensThePreviewPlayer)
{
    useScript(script(R"(open("preview.edl", "w").write("# mpv EDL v0\n")
print(json.dumps({"event": "ready", "file": "preview.edl", "extra": 1}))
)" + QString::fromUtf8(waitForEnd)));
    const QString folder = startPreviewableJob();
    // Playback in the main player has to be under way first, so that there is something for the
    // preview to pause.
    ordinaryEngine->fake.play(100);

    // The mark in playingPreviews() is set within this call, before the script has written
    // anything, which is why the next line needs no wait.
    controller->preview(job);
    EXPECT_TRUE(coordinator->playingPreviews().contains(job.id));
    ASSERT_TRUE(waitForWindow());
    EXPECT_FALSE(coordinator->errorCode().has_value());

    // Can be read without a wait: the script puts this file in place before it prints the ready
    // line, and the window is already open.
    const QJsonObject contract = QJsonDocument::fromJson(readFile(folder + "/contract.json")).object();
    // "-I" keeps user settings and paths out of the interpreter and "-B" keeps it from writing
    // bytecode. "-u" turns off output buffering; without it the ready line could stay in the
    // buffer while the script blocks on its input.
    EXPECT_EQ(contract["argv"].toVariant().toStringList(),
              (QStringList{runtime + "/x86_64/python/bin/python3.13", "-I", "-B", "-u", runtime + "/peekserve.py"}));
    // The recorder sorts the entries, hence the alphabetical order here. The lists must be equal,
    // so a variable that leaks in from the test's own environment fails the check.
    EXPECT_EQ(contract["env"].toVariant().toStringList(),
              (QStringList{"HOME=" + qEnvironmentVariable("HOME"), "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"}));
    // os.getcwd() returns a path with links resolved, while the temporary folder may be reached
    // through one, so both sides are made canonical.
    EXPECT_EQ(QDir(contract["cwd"].toString()).canonicalPath(), QDir(folder).canonicalPath());
    const QString request = contract["request"].toString();
    // readline() returns the line feed only if one was sent; without it the script would have been
    // reading until the end of input.
    ASSERT_TRUE(request.endsWith('\n'));
    // Compared as parsed values, so the order of the members in the request does not matter.
    EXPECT_EQ(DownloadPreview::fromJson(QJsonDocument::fromJson(request.toUtf8()).object()),
              coordinator->previewSource(job.id)->preview);
    // Standard output went to the events file of this attempt.
    const QString events = folder + "/preview-events-" +
                           controller->generation().toString(QUuid::WithoutBraces).toUpper() + ".jsonl";
    EXPECT_TRUE(readFile(events).startsWith("{\"event\": \"ready\""));

    // The preview player opened "preview.edl" under the job's title; the main player paused.
    ASSERT_TRUE(waitUntil([&] { return previewEngine && !previewEngine->fake.opened.isEmpty(); }));
    EXPECT_EQ(previewEngine->fake.opened.last(), QUrl::fromLocalFile(folder + "/preview.edl"));
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("A clip"));
    // Exactly one entry: the main player was paused once and not resumed while the preview opened.
    EXPECT_EQ(ordinaryEngine->fake.pauses, QList<bool>{true});

    // Asking again brings the same window forward: the script keeps running.
    const qint64 pid = controller->processIdForTesting();
    QWidget* window = controller->window();
    // An open window is reused. While the script is still loading, the same call starts a new
    // attempt instead, as a later test shows.
    controller->preview(job);
    EXPECT_EQ(controller->processIdForTesting(), pid);
    EXPECT_EQ(controller->window(), window);

    // Closing the window ends it all: the script sees end of input, the mark goes.
    window->close();
    // The controller lets go of the window, the job and the mark within close(), so these are
    // checked at once. The script ends in its own time, so its traces are awaited.
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_FALSE(controller->jobID().has_value());
    EXPECT_TRUE(coordinator->playingPreviews().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(folder + "/ended"); }));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(folder + "/terminated"); }));
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child still
    // counts as existing until its parent has collected it, so this waits for that too.
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }));
    EXPECT_FALSE(coordinator->errorCode().has_value());
}

// One announced job serves all cases. In each, the script prints a different first line, and the
// outcome is either a window or the error code with nothing left marked as playing.
TEST_F(PreviewTest, ReadyLineRules)
{
    struct Case {
        const char* name;
        QString body;
        bool opens;
        int readyDeadlineMs = hangGuardMs;
    };
    // Most failing cases create the file as well, so that the line itself is the only reason for
    // the refusal.
    const QString edl = QStringLiteral("open('preview.edl', 'w').write('x')\n");
    // The two length cases lie on the far side of the limit in different ways: 5000 characters
    // with no line feed at all, and a complete object whose line feed comes only after 1 + 4100 +
    // 1 = 4102 characters.
    const QList<Case> cases = {
        {"no file", edl + "print(json.dumps({'event': 'ready'}))\n", false},
        {"another file", edl + "print(json.dumps({'event': 'ready', 'file': 'other.edl'}))\n", false},
        {"another event", edl + "print(json.dumps({'event': 'started', 'file': 'preview.edl'}))\n", false},
        {"not an object", edl + "print('[1, 2]')\n", false},
        {"event not a string", edl + "print(json.dumps({'event': 1, 'file': 'preview.edl'}))\n", false},
        {"no preview.edl", "print(json.dumps({'event': 'ready', 'file': 'preview.edl'}))\n", false},
        // Reads its input to the end, which comes only with the stop: the deadline fails it.
        {"silent", QStringLiteral("sys.stdin.buffer.read()\n"), false, 500},
        {"exits without a line", QStringLiteral("sys.exit(0)\n"), false},
        {"over 4096 bytes without a line feed", "sys.stdout.write('x' * 5000)\n", false},
        {"line feed only past 4096 bytes", "sys.stdout.write('{' + ' ' * 4100 + '}\\n')\n", false},
        {"extra members", edl + "print(json.dumps({'event': 'ready', 'file': 'preview.edl', 'port': 1}))\n", true},
    };
    const QString folder = startPreviewableJob();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise waitForFailure() would be satisfied by the code of the previous case.
        coordinator->setErrorCode(std::nullopt);
        // Earlier cases leave the file behind, and with it the case "no preview.edl" would open a
        // window.
        QFile::remove(folder + "/preview.edl");
        useScript(script(c.body + QString::fromUtf8(waitForEnd)));
        // Set for each case, so that the short deadline of "silent" does not carry over to the
        // scripts after it.
        controller->setTimingForTesting(c.readyDeadlineMs, 200);
        controller->preview(job);
        if (c.opens) {
            EXPECT_TRUE(waitForWindow());
            EXPECT_FALSE(coordinator->errorCode().has_value());
        } else {
            EXPECT_TRUE(waitForFailure());
            EXPECT_EQ(controller->window(), nullptr);
            EXPECT_FALSE(controller->jobID().has_value());
            EXPECT_TRUE(coordinator->playingPreviews().isEmpty());
        }
        controller->stop();
    }
}

// The error code is deliberately not cleared between the attempts. The second failure sets the
// value that is already there, and a signal sent only on a change of value would leave the count
// at 1.
TEST_F(PreviewTest, EveryFailedPreviewIsAnnouncedEvenWithTheSameCode)
{
    useScript(script(QStringLiteral("sys.exit(0)\n")));
    startPreviewableJob();
    int announced = 0;
    QObject::connect(coordinator.get(), &DownloadCoordinator::errorCodeChanged, [&] {
        // The comparison adds 1 or 0, so a signal for a cleared or different code is not counted.
        announced += coordinator->errorCode() == QStringLiteral("download_preview_unavailable");
    });
    for (int attempt = 1; attempt <= 2; ++attempt) {
        controller->preview(job);
        EXPECT_TRUE(waitUntil([&] { return announced == attempt; })) << "attempt " << attempt;
    }
}

TEST_F(PreviewTest, StopOrANewRequestWhileLoadingReportsNothing)
{
    // This script never prints a ready line, so the attempt stays in the loading state until it is
    // stopped.
    useScript(script(QString::fromUtf8(waitForEnd)));
    const QString folder = startPreviewableJob();
    controller->preview(job);
    // From here on the termination handler is installed, so the request to end is sure to leave
    // its file.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + "/contract.json"); }));
    const qint64 first = controller->processIdForTesting();
    const QUuid firstGeneration = controller->generation();

    // The same job again while loading starts over: a new attempt, a new script.
    QFile::remove(folder + "/contract.json");
    // "contract.json" was removed just before, so the wait that follows can only be met by the
    // second script.
    controller->preview(job);
    EXPECT_NE(controller->generation(), firstGeneration);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + "/contract.json"); }));
    EXPECT_NE(controller->processIdForTesting(), first);
    // The first script has to be gone before its files are removed below. Otherwise it could write
    // "ended" or "terminated" again, and they would pass for those of the second script.
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(first), 0) != 0; }));
    // The events file is named after the attempt's generation, so the second attempt does not
    // overwrite the first one's.
    EXPECT_EQ(QDir(folder).entryList({"preview-events-*.jsonl"}).size(), 2);
    // What the first script left; the second one's end is awaited below.
    QFile::remove(folder + "/ended");
    QFile::remove(folder + "/terminated");

    controller->stop();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(folder + "/ended"); }));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(folder + "/terminated"); }));
    // Both loading attempts have ended, and neither reported anything.
    EXPECT_TRUE(waitUntil([&] { return controller->runningLoadsForTesting() == 0; }));
    EXPECT_FALSE(coordinator->errorCode().has_value());
    EXPECT_TRUE(coordinator->playingPreviews().isEmpty());
}

TEST_F(PreviewTest, NothingHappensWithoutAnAnnouncedPreview)
{
    useScript(script(QString::fromUtf8(waitForEnd)));
    const DownloadVideo wanted(QStringLiteral("video000002"), QStringLiteral("B"), 42.0, {720}, 720,
                               DownloadVideo::Platform::youtube);
    const QUuid id = coordinator->enqueue(wanted, 720);
    // Filled in with the id alone. The coordinator knows the job, but its download has reported no
    // progress and so has announced no preview.
    DownloadJob pending;
    pending.id = id;
    controller->preview(pending);
    // Checked straight after the call, because preview() is expected to return without starting
    // anything.
    EXPECT_FALSE(controller->jobID().has_value());
    EXPECT_TRUE(coordinator->playingPreviews().isEmpty());
    EXPECT_FALSE(coordinator->errorCode().has_value());
}

TEST_F(PreviewTest, FailedJobStopsThePreviewAndCheckpointsKeepThePosition)
{
    useScript(script("open('preview.edl', 'w').write('x')\nprint(json.dumps({'event': 'ready', 'file': 'preview.edl'}))\n" +
                     QString::fromUtf8(waitForEnd)));
    const QString folder = startPreviewableJob();
    controller->preview(job);
    ASSERT_TRUE(waitForWindow());
    ASSERT_TRUE(waitUntil([&] { return previewEngine && !previewEngine->fake.opened.isEmpty(); }));
    previewEngine->fake.play(100, 30);
    // The periodic checkpoint stores the position for the job.
    ASSERT_TRUE(waitUntil([&] { return coordinator->previewResume(job.id).has_value(); }));
    EXPECT_DOUBLE_EQ(coordinator->previewResume(job.id)->position, 30);

    // A checkpoint whose save fails in the background says so and keeps the position saved before.
    const auto written = [&]() -> std::optional<PortableResumeState> {
        // Reads the position from the job list, whereas previewResume() asks the coordinator for
        // it by id.
        for (const DownloadJob& shown : coordinator->jobs()) {
            if (shown.id == job.id) {
                return shown.previewResume;
            }
        }
        return std::nullopt;
    };
    // The first position must be in the job list before the writer is replaced, or there would be
    // no earlier value to keep.
    ASSERT_TRUE(waitUntil([&] { return written().has_value(); }));
    // From now on each save of the journal reports a full disk, without touching the real one.
    coordinator->setJournalWriterForTesting(
        [](const QString&, const QByteArray&) { return std::make_error_code(std::errc::no_space_on_device); });
    previewEngine->fake.play(100, 50);
    ASSERT_TRUE(waitUntil([&] { return coordinator->errorCode() == std::optional<QString>("library_save_error"); }));
    ASSERT_TRUE(coordinator->previewResume(job.id));
    // Still 30, although the player has moved to 50: the failed save did not replace the stored
    // position.
    EXPECT_DOUBLE_EQ(coordinator->previewResume(job.id)->position, 30);
    coordinator->setErrorCode(std::nullopt);
    // Back at 30, with a disk that takes it again.
    const QDateTime restored = QDateTime::currentDateTimeUtc();
    // The player goes back to 30 before the writer works again. In the other order a checkpoint in
    // between could save 50.
    previewEngine->fake.play(100, 30);
    // An empty function puts the ordinary writer back.
    coordinator->setJournalWriterForTesting({});
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<PortableResumeState> shown = written();
        // The position alone would already match the old save, which was 30 too. Only a
        // last-played time later than the moment noted above proves a new write.
        return shown && shown->position == 30 && shown->lastPlayed && *shown->lastPlayed > restored;
    }));

    // The next preview of the job starts there.
    controller->stop();
    // Without this the wait below would see the first player's engine, which has already opened a
    // file.
    previewEngine = nullptr;
    controller->preview(job);
    ASSERT_TRUE(waitForWindow());
    ASSERT_TRUE(waitUntil([&] { return previewEngine && !previewEngine->fake.opened.isEmpty(); }));
    // Plays without a position of its own, so the seek to 30 can only come from the stored one.
    previewEngine->fake.play(100);
    EXPECT_TRUE(waitUntil([&] { return previewEngine->fake.seeks.contains(30.0); }));

    // The download fails: the preview stops.
    call->error = std::make_exception_ptr(LibraryFailure(QStringLiteral("network_error")));
    ASSERT_TRUE(waitUntil([&] { return controller->window() == nullptr; }));
    EXPECT_TRUE(coordinator->playingPreviews().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(folder + "/ended"); }));
}

// The same controller with the torrent side: a file of a running torrent job.
class TorrentPreviewTest : public PreviewTest {
protected:
    FakeTorrentEngine torrentEngine;
    std::unique_ptr<TorrentCoordinator> torrents;
    // Null until showFirstFile() has queued the job; later calls resume that job instead of adding
    // another.
    QUuid jobID;

    void SetUp() override
    {
        // Must run first: it creates the coordinator, library and main player that the objects
        // below are built on.
        PreviewTest::SetUp();
        torrentEngine.metadata = TorrentMetadata{QString(40, u'a'),
                                                 QStringLiteral("Show"),
                                                 {{0, "Show/one.mp4", 1000, true}, {1, "Show/two.mkv", 2000, true}}};
        torrents = std::make_unique<TorrentCoordinator>(support + "/Torrents", *coordinator, library->groups(), torrentEngine);
        // Replaces the controller of the base fixture, which knows no torrents. The player factory
        // and timing set there went with it, so both are set again.
        controller = std::make_unique<DownloadPreviewController>(*coordinator, torrents.get(), *ordinary, runtime);
        controller->setPlayerFactoryForTesting([this] {
            return std::make_unique<PlayerModel>(false, true, nullptr, environment(previewEngine));
        });
        controller->setTimingForTesting(3000, 200);
        // Only the torrent script is written here, not "peekserve.py", so a window opens only if
        // the controller picks the script for torrents.
        useScript(script("open('preview.edl', 'w').write('x')\nprint(json.dumps({'event': 'ready', 'file': 'preview.edl'}))\n" +
                         QString::fromUtf8(waitForEnd)),
                  QStringLiteral("swarmpeek.py"));
    }

    void TearDown() override
    {
        // The controller holds a pointer to the torrent coordinator, and that one refers to the
        // download coordinator, so they are taken down in this order. The base fixture then resets
        // an already empty controller, which does nothing.
        controller.reset();
        QCoreApplication::processEvents();
        runTask(torrents->shutdown());
        torrents.reset();
        PreviewTest::TearDown();
    }

    // Returns a fresh copy on each call, so a wait that calls it sees the current state. An
    // unknown id gives an empty job, so files[0] may be read only once the job is queued.
    TorrentJob torrentJob() const
    {
        for (const TorrentJob& job : torrents->jobs()) {
            if (job.id == jobID) {
                return job;
            }
        }
        return {};
    }

    // Runs the job (again) until its download announces a preview of the first file, and opens
    // that preview.
    void showFirstFile()
    {
        torrentEngine.holdDownloads = true;
        // A test may have released the previous download. If this stayed true, the next one would
        // not be held and could finish before its preview opens.
        torrentEngine.released = false;
        // Taken before the job is started, so that the wait below recognises the new download and
        // not one from an earlier run.
        const int calls = torrentEngine.downloads.size();
        if (jobID.isNull()) {
            const TorrentDraft draft = *runTask(torrents->resolve("magnet:?xt=urn:btih:" + QString(40, u'a')));
            jobID = torrents->enqueue(draft, {0, 1}, std::nullopt, 0);
        } else {
            torrents->resume(jobID);
        }
        ASSERT_TRUE(waitUntil([&] { return torrentEngine.downloads.size() == calls + 1; }));
        torrentEngine.downloads.last()->progress(
            TorrentProgress{0, 0, 0, 0, 0, TorrentPreview{0, "payload/0.mp4", 1000, 0, 16384, 1}});
        previewEngine = nullptr;
        // The job is read after the progress report, so that it is the one with the announced
        // preview.
        controller->preview(torrentJob(), torrentJob().files[0]);
        ASSERT_TRUE(waitForWindow());
        ASSERT_TRUE(waitUntil([&] { return previewEngine && !previewEngine->fake.opened.isEmpty(); }));
    }
};

TEST_F(TorrentPreviewTest, AFilesPositionIsKeptWithItsJobAndThePreviewEndsWhenTheJobStops)
{
    showFirstFile();
    // This copy is used to the end of the test: the file keeps its id while the job is paused,
    // fails and is resumed.
    const TorrentSelectedFile file = torrentJob().files[0];
    EXPECT_EQ(previewEngine->fake.opened.last(), QUrl::fromLocalFile(torrents->jobFolder(jobID) + "/preview.edl"));
    // The title is the last part of "Show/one.mp4", not the name of the torrent.
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("one.mp4"));
    // For torrents the mark carries the id of the file, not that of the job.
    EXPECT_EQ(coordinator->playingPreviews(), QSet<QUuid>{file.id});

    // Checkpoints store the position with the job, where the next preview of the file starts.
    previewEngine->fake.play(100, 30);
    ASSERT_TRUE(waitUntil([&] { return torrentJob().files[0].previewResume.has_value(); }));
    EXPECT_DOUBLE_EQ(torrentJob().files[0].previewResume->position, 30);
    // The position has to be in the journal on disk as well, not only in memory.
    EXPECT_TRUE(readFile(support + "/Torrents/torrents.json").contains("\"previewResume\""));
    controller->stop();
    previewEngine = nullptr;
    // The file was copied before any position was stored, so the 30 expected below has to come
    // from the job.
    controller->preview(torrentJob(), file);
    ASSERT_TRUE(waitForWindow());
    ASSERT_TRUE(waitUntil([&] { return previewEngine && !previewEngine->fake.opened.isEmpty(); }));
    previewEngine->fake.play(100);
    EXPECT_TRUE(waitUntil([&] { return previewEngine->fake.seeks.contains(30.0); }));

    // Pausing takes the job's previews away at once, while the job still downloads: the preview
    // ends with them.
    torrents->pause(jobID);
    EXPECT_EQ(torrentJob().state, TorrentJob::State::downloading);
    // No wait here: the window goes within pause(), although the job needs longer to reach the
    // paused state.
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_TRUE(coordinator->playingPreviews().isEmpty());
    // The job has to be fully paused before showFirstFile() resumes it.
    ASSERT_TRUE(waitUntil([&] { return torrentJob().state == TorrentJob::State::paused; }));

    // A job that fails ends the preview; one that completes keeps it.
    showFirstFile();
    // Set before the download is released, since the release is what lets it run to its end.
    torrentEngine.downloadFailure = QStringLiteral("torrent_failed");
    torrentEngine.released = true;
    ASSERT_TRUE(waitUntil([&] { return torrentJob().state == TorrentJob::State::failed; }));
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_TRUE(coordinator->playingPreviews().isEmpty());

    torrentEngine.downloadFailure.reset();
    showFirstFile();
    torrentEngine.released = true;
    ASSERT_TRUE(waitUntil([&] { return torrentJob().state == TorrentJob::State::completed; }));
    // Lets reactions that are still queued run first. Without this the window might be found open
    // only because the controller had not yet heard of the completion.
    QCoreApplication::processEvents();
    EXPECT_NE(controller->window(), nullptr);
    EXPECT_EQ(coordinator->playingPreviews(), QSet<QUuid>{file.id});
    EXPECT_FALSE(coordinator->errorCode().has_value());
}

} // namespace
