/*
 * Runs BundledAudioExporter against shell scripts in a temporary binaries folder and checks its
 * command lines, failures, time limits and what it leaves in the work folder. Each script first
 * writes its arguments and environment beside itself, so a test can tell later whether a program
 * was started; the rest of the script hands over to the installed ffprobe or ffmpeg or plays a
 * fixed part. runExport() drives the coroutine to its end, and failureOf() turns an
 * AudioExportFailure into a value to compare. One test uses the programs of the resource folder
 * instead, and the last one kills a helper process in the middle of an export and has
 * MediaFileStorage clear up after it.
 */
#include "data/MediaFileStorage.h"
#include "platform/Cancellation.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"
#include "playback/AudioExportFailure.h"
#include "playback/BundledAudioExporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Clips shared by the tests: made once per run.
class Clips {
public:
    // The clips are encoded on the first call, so a filtered run that needs none of them spends no
    // time on it. The static object owns the temporary folder, which therefore lasts until the
    // program ends.
    static Clips& shared()
    {
        static Clips clips;
        return clips;
    }

    QString mono, surround, silentVideo;

private:
    Clips()
    {
        const QString dir = m_dir.path();
        const QStringList video{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};
        mono = MediaFixtures::ffmpeg(QDir(dir).filePath("mono.mp4"),
                                     video + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac",
                                                         "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                                         "aac", "-shortest"});
        // aformat spreads the tone over the six channels of 5.1, which gives the export something
        // to mix down to two.
        surround = MediaFixtures::ffmpeg(
            QDir(dir).filePath("surround.mkv"),
            video + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-af",
                                "aformat=channel_layouts=5.1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                "aac", "-shortest"});
        silentVideo = MediaFixtures::ffmpeg(QDir(dir).filePath("silent.mp4"),
                                            video + QStringList{"-c:v", "libx264", "-preset", "ultrafast"});
    }

    QTemporaryDir m_dir;
};

// A file that cannot be opened gives an empty list, which the tests read as "this program was
// never started". A program started without arguments still differs from that, because its printf
// writes one empty line.
QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList list = QString::fromUtf8(file.readAll()).split(u'\n');
    // The text ends in a newline, so "a\nb\n" splits into three parts; dropping the empty last one
    // leaves the two real lines.
    if (!list.isEmpty() && list.last().isEmpty()) {
        list.removeLast();
    }
    return list;
}

// Hidden is needed to see the probe file, whose name begins with a dot, and System to see dangling
// links. Without them a folder with leftovers would pass as empty.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class AudioExportTest : public ::testing::Test {
protected:
    // Declared before the two paths because their initialisers read it. The work folder is two
    // levels deep and is not created here, so the export has to make it.
    QTemporaryDir scratch;
    QString binaries = QDir(scratch.path()).filePath("bin");
    QString work = QDir(scratch.path()).filePath("work/export");

    void SetUp() override { QDir().mkpath(binaries); }

    // A program in the binaries folder: records its arguments and environment, then runs `body`.
    void program(const QString& name, const QString& body)
    {
        const QString path = QDir(binaries).filePath(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // $$ is the shell's own process, and its environ file holds the variables it was started
        // with, not ones the shell sets later. Entries there end in NUL, which tr turns into
        // lines. Both values go into one arg() call, so a %1 inside the body would be left alone.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.args'\ntr '\\0' '\\n' < /proc/$$/environ > "
                                  "'%1.env'\n%2\n")
                       .arg(path, body)
                       .toUtf8());
        // The script has to be closed before an export starts it: closing flushes the text, and
        // Linux refuses to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Both programs pass through to Debian's.
    void realPrograms()
    {
        // exec replaces the shell and keeps its process id, so signals and the exit status belong
        // to the real program and no shell stays between it and the exporter.
        program("ffprobe", "exec /usr/bin/ffprobe \"$@\"");
        program("ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
    }

    QStringList arguments(const QString& name) { return lines(QDir(binaries).filePath(name + ".args")); }

    QUrl runExport(const QString& source, CancellationToken token = CancellationToken(),
                   std::chrono::milliseconds probeLimit = BundledAudioExporter::probeTimeLimit)
    {
        BundledAudioExporter exporter(binaries, probeLimit);
        auto result = runTask(exporter.exportAudio(QUrl::fromLocalFile(source), QUrl::fromLocalFile(work), token),
                              60000);
        // No value means the task did not end in time. ADD_FAILURE is used because the ASSERT
        // macros need a function that returns void. An exception from the export passes through to
        // the caller.
        if (!result) {
            ADD_FAILURE() << "the export did not finish";
            return {};
        }
        return *result;
    }

    // The failure an export ends with; nothing when it succeeded.
    std::optional<AudioExportFailure::Case> failureOf(const QString& source,
                                                      std::chrono::milliseconds probeLimit = 30s)
    {
        // Other exceptions, such as CancelledError, are not caught here, so they fail the test
        // instead of passing as an export failure.
        try {
            runExport(source, CancellationToken(), probeLimit);
        } catch (const AudioExportFailure& failure) {
            return failure.value;
        }
        return std::nullopt;
    }
};

TEST_F(AudioExportTest, MonoAndSurroundSourcesWithTheExactCommandLines)
{
    realPrograms();
    const Clips& clips = Clips::shared();
    ASSERT_FALSE(clips.mono.isEmpty());
    ASSERT_FALSE(clips.surround.isEmpty());

    const QUrl output = runExport(clips.mono);
    EXPECT_EQ(output, QUrl::fromLocalFile(QDir(work).filePath("media.m4a")));
    EXPECT_EQ(entries(work), QStringList{"media.m4a"}); // the probe file is gone
    EXPECT_GT(QFileInfo(output.toLocalFile()).size(), 0);
    EXPECT_EQ(arguments("ffprobe"), (QStringList{"-v", "error", "-protocol_whitelist", "file,pipe",
                                                 "-select_streams", "a:0", "-show_entries", "stream=channels", "-of",
                                                 "json", clips.mono}));
    const QString m4a = QDir(work).filePath("media.m4a");
    // The whole list is compared, so an added, dropped or moved option fails the test. Here -n
    // makes ffmpeg refuse to overwrite a file, the whitelist keeps it to local files and pipes,
    // and -ac follows the source: one channel in, one channel out.
    EXPECT_EQ(arguments("ffmpeg"),
              (QStringList{"-nostdin", "-v", "error", "-n", "-protocol_whitelist", "file,pipe", "-i", clips.mono,
                           "-map", "0:a:0", "-vn", "-sn", "-dn", "-map_metadata", "-1", "-map_chapters", "-1", "-c:a",
                           "aac", "-b:a", "96k", "-ac", "1", "-movflags", "+faststart", "-f", "ipod", m4a}));
    QStringList environment = lines(QDir(binaries).filePath("ffmpeg.env"));
    // The order of environment variables carries no meaning, hence the sort. Comparing the full
    // list also shows that nothing else is inherited from the test's own environment.
    environment.sort();
    EXPECT_EQ(environment, (QStringList{"HOME=" + QDir::homePath(), "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin",
                                        "TMPDIR=" + work}));

    // An export refuses a folder that already holds media.m4a, so the first result has to go
    // before the second run.
    QFile::remove(m4a);
    runExport(clips.surround);
    // Six channels have to come out as two. The option is checked first, then the finished file is
    // probed, as the command line alone would not prove what was encoded.
    const QStringList encode = arguments("ffmpeg");
    const qsizetype ac = encode.indexOf("-ac");
    ASSERT_GE(ac, 0);
    EXPECT_EQ(encode.value(ac + 1), "2");
    QProcess probe;
    probe.start("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=channels", "-of", "csv=p=0", m4a});
    ASSERT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "2");
}

TEST_F(AudioExportTest, TheProbeWritesIntoTheFileTheExportCreated)
{
    realPrograms();
    const QString mono = Clips::shared().mono;
    ASSERT_FALSE(mono.isEmpty());
    // The content is a marker: any write that reaches this file through the link changes it.
    const QString victim = QDir(scratch.path()).filePath("victim.txt");
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    BundledAudioExporter exporter(binaries);
    // The fresh probe file is swapped for a link to another file before ffprobe starts.
    exporter.setProbeCreatedForTesting([&victim](const QString& probe) {
        QFile::remove(probe);
        QFile::link(victim, probe);
    });
    // Output opened again by name would follow the link and replace the marker. The export must
    // also still succeed, which shows that the answer is read back from the file it created and
    // not through the swapped name.
    const auto result = runTask(exporter.exportAudio(QUrl::fromLocalFile(mono), QUrl::fromLocalFile(work)), 60000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QUrl::fromLocalFile(QDir(work).filePath("media.m4a")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
    // Cleaning up removes the link under the probe's name, not the file it points to.
    EXPECT_EQ(entries(work), QStringList{"media.m4a"});
}

TEST_F(AudioExportTest, AVideoWithoutAudioLeavesACleanFolder)
{
    realPrograms();
    ASSERT_FALSE(Clips::shared().silentVideo.isEmpty());
    EXPECT_EQ(failureOf(Clips::shared().silentVideo), AudioExportFailure::noAudio);
    EXPECT_TRUE(entries(work).isEmpty());
    // No recorded arguments means the encoder was not started: the missing audio was already known
    // from the probe.
    EXPECT_TRUE(arguments("ffmpeg").isEmpty());
}

TEST_F(AudioExportTest, ProbeAnswersThatAreNotAUsableChannelCount)
{
    const QString answer = QDir(scratch.path()).filePath("answer.json");
    program("ffprobe", "cat '" + answer + "'");
    program("ffmpeg", "exit 0");
    struct Case {
        QByteArray output;
        std::optional<AudioExportFailure::Case> expected;
        // True for the last case alone: an unknown key beside a good channel count does not spoil
        // the answer. The padded case also holds valid JSON and two channels, so it is its length,
        // over 70000 bytes, that gets it refused.
        bool encoderStarts = false;
    };
    // ffmpeg here exits 0 without writing anything, which fails on its own: a refused answer shows
    // only in ffmpeg never being started.
    const QList<Case> cases{
        {R"({"streams":[]})", AudioExportFailure::noAudio},
        {R"({"programs":[],"streams":[{}]})", AudioExportFailure::failed},
        {R"({"streams":[{"channels":0}]})", AudioExportFailure::failed},
        {R"({"streams":[{"channels":"two"}]})", AudioExportFailure::failed},
        {R"({})", AudioExportFailure::failed},
        {"not json", AudioExportFailure::failed},
        {R"({"streams":[{"channels":2}],"pad":")" + QByteArray(70000, 'x') + "\"}", AudioExportFailure::failed},
        {R"({"streams":[{"channels":2,"extra":1}]})", AudioExportFailure::failed, true},
    };
    const QString source = QDir(scratch.path()).filePath("source.mp4");
    QFile(source).open(QIODevice::WriteOnly);
    for (const Case& c : cases) {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.output);
        file.close();
        // Without this, a record from an earlier case would look like an encoder start in this
        // one.
        QFile::remove(QDir(binaries).filePath("ffmpeg.args"));
        EXPECT_EQ(failureOf(source), c.expected) << c.output.left(60).toStdString();
        EXPECT_EQ(QFile::exists(QDir(binaries).filePath("ffmpeg.args")), c.encoderStarts)
            << c.output.left(60).toStdString();
        EXPECT_TRUE(entries(work).isEmpty()) << c.output.left(60).toStdString();
    }
}

TEST_F(AudioExportTest, RefusedPathsFailBeforeAnyProgramRuns)
{
    realPrograms();
    const QString mono = Clips::shared().mono;
    ASSERT_FALSE(mono.isEmpty());
    QDir().mkpath(work);
    const QString output = QDir(work).filePath("media.m4a");

    {
        // The block closes the file, so its content is on disk before the export looks at the
        // folder.
        QFile existing(output);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    EXPECT_EQ(failureOf(mono), AudioExportFailure::failed);
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    QFile::remove(output);

    // QFile::exists() follows links and reports false for this one, so a plain existence check
    // would miss that the name is taken.
    ASSERT_TRUE(QFile::link(QDir(scratch.path()).filePath("nowhere.m4a"), output)); // dangling
    EXPECT_EQ(failureOf(mono), AudioExportFailure::failed);
    QFile::remove(output);

    const QString linkedSource = QDir(scratch.path()).filePath("linked.mp4");
    // The link leads to a clip that exports well on its own, so the refusal is due to the link
    // itself.
    ASSERT_TRUE(QFile::link(mono, linkedSource));
    EXPECT_EQ(failureOf(linkedSource), AudioExportFailure::failed);
    EXPECT_EQ(failureOf(QDir(scratch.path()).filePath("missing.mp4")), AudioExportFailure::failed);
    EXPECT_EQ(failureOf(scratch.path()), AudioExportFailure::failed); // a folder

    BundledAudioExporter exporter(binaries);
    // runExport() turns its argument into a file URL, so a remote address has to be handed to the
    // exporter directly.
    EXPECT_THROW(runTask(exporter.exportAudio(QUrl("https://example.com/a.mp4"), QUrl::fromLocalFile(work))),
                 AudioExportFailure);

    // The argument records are not removed between the attempts above, so one check at the end
    // covers all of them.
    EXPECT_TRUE(arguments("ffprobe").isEmpty());
    EXPECT_TRUE(arguments("ffmpeg").isEmpty());
}

TEST_F(AudioExportTest, MissingProgramsAreUnavailableBeforeTheFolderIsMade)
{
    program("ffprobe", "exec /usr/bin/ffprobe \"$@\""); // no ffmpeg
    const QString mono = Clips::shared().mono;
    ASSERT_FALSE(mono.isEmpty());
    EXPECT_EQ(failureOf(mono), AudioExportFailure::unavailable);
    // The programs are looked for before anything is created; a failure at that point leaves no
    // empty folder behind.
    EXPECT_FALSE(QFileInfo::exists(work));

    QFile::remove(QDir(binaries).filePath("ffprobe"));
    // Now ffmpeg is usable and ffprobe is the one that is not, so both programs are shown to be
    // checked.
    program("ffmpeg", "exit 0");
    QFile(QDir(binaries).filePath("ffprobe")).open(QIODevice::WriteOnly); // present, not executable
    EXPECT_EQ(failureOf(mono), AudioExportFailure::unavailable);
    EXPECT_FALSE(QFileInfo::exists(work));
}

TEST_F(AudioExportTest, AHungProbeFailsAtItsTimeLimit)
{
    // sleep takes over the script's process, so ending that process leaves no child running, and
    // 60 s is far beyond the limit under test.
    program("ffprobe", "exec sleep 60");
    program("ffmpeg", "exit 0");
    const QString mono = Clips::shared().mono;
    ASSERT_FALSE(mono.isEmpty());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(failureOf(mono, 1s), AudioExportFailure::failed);
    // The lower bound shows that the time limit ended the export and not an early error; the upper
    // one shows that nobody waited for the sleep to finish.
    EXPECT_GE(timer.elapsed(), 1000);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(entries(work).isEmpty());
    EXPECT_TRUE(arguments("ffmpeg").isEmpty());
    // The default limit is compared as a value, which spares the test a wait of 30 s.
    EXPECT_EQ(BundledAudioExporter::probeTimeLimit, 30s);
}

TEST_F(AudioExportTest, CancellingStopsTheEncoderAndCleansUp)
{
    // An encoder that writes a partial file and ignores the termination signal.
    realPrograms();
    const QString started = QDir(scratch.path()).filePath("started");
    // The empty loop leaves the last argument, the output path, in $last. The marker file is
    // touched after the partial output is written, so once it appears the output exists as well.
    // The ignored TERM forces the exporter to go on to a kill.
    program("ffmpeg", "trap '' TERM\nfor last; do :; done\necho partial > \"$last\"\ntouch '" + started
                          + "'\nwhile :; do sleep 0.05; done");
    const QString mono = Clips::shared().mono;
    ASSERT_FALSE(mono.isEmpty());

    CancellationToken token;
    BundledAudioExporter exporter(binaries);
    bool cancelled = false;
    bool finished = false;
    // The lambda captures nothing on purpose. Coroutine parameters are kept in the coroutine's
    // frame, while captures would live in the lambda object, which is gone at the end of this
    // statement. The two references point to locals that outlive the wait below.
    auto task = [](BundledAudioExporter exporter, QUrl source, QUrl folder, CancellationToken token, bool& cancelled,
                   bool& finished) -> QCoro::Task<void> {
        try {
            co_await exporter.exportAudio(source, folder, token);
        } catch (const CancelledError&) {
            cancelled = true;
        }
        finished = true;
    }(exporter, QUrl::fromLocalFile(mono), QUrl::fromLocalFile(work), token, cancelled, finished);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }));
    EXPECT_TRUE(QFileInfo::exists(QDir(work).filePath("media.m4a")));
    QElapsedTimer timer;
    timer.start();
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(cancelled);
    // The bound is 100 ms short of the two seconds to allow for timer slack.
    EXPECT_GE(timer.elapsed(), 1900); // the kill comes 2 s after the termination signal
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_TRUE(entries(work).isEmpty());
}

TEST_F(AudioExportTest, CancellingARealEncoderEndsItAtOnce)
{
    program("ffprobe", "exec /usr/bin/ffprobe \"$@\"");
    const QString started = QDir(scratch.path()).filePath("started");
    // Unlike the script in the previous test, this one leaves TERM alone, so sleep ends at the
    // first signal.
    program("ffmpeg", "touch '" + started + "'\nexec sleep 60");
    const QString mono = Clips::shared().mono;
    ASSERT_FALSE(mono.isEmpty());
    CancellationToken token;
    BundledAudioExporter exporter(binaries);
    bool finished = false;
    std::exception_ptr error;
    auto task = [](BundledAudioExporter exporter, QUrl source, QUrl folder, CancellationToken token,
                   std::exception_ptr& error, bool& finished) -> QCoro::Task<void> {
        try {
            co_await exporter.exportAudio(source, folder, token);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    }(exporter, QUrl::fromLocalFile(mono), QUrl::fromLocalFile(work), token, error, finished);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }));
    QElapsedTimer timer;
    timer.start();
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Staying under the two seconds before a kill shows that the exporter goes on as soon as the
    // process has ended and does not sit out the whole delay.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
}

TEST(BundledAudioExporterTest, UsesTheProgramsOfTheResourceFolder)
{
    const BundledAudioExporter exporter = BundledAudioExporter::bundled();
    EXPECT_EQ(exporter.binaries(), QDir(resourcesDir()).filePath("AudioExportRuntime/x86_64/bin"));
    const QString mono = Clips::shared().mono;
    ASSERT_FALSE(mono.isEmpty());
    // This folder exists already, so the test also shows that an existing empty work folder is
    // accepted.
    QTemporaryDir work;
    const auto output = runTask(exporter.exportAudio(QUrl::fromLocalFile(mono), QUrl::fromLocalFile(work.path())),
                                60000);
    ASSERT_TRUE(output.has_value());
    EXPECT_GT(QFileInfo(output->toLocalFile()).size(), 0);
}

// An export killed while ffprobe or ffmpeg runs leaves its work folder beside the library's
// files; what the next start removes is exactly that folder, and nothing that only looks alike.
TEST_F(AudioExportTest, WhatAKilledExportLeftGoesAtTheNextStartAndNothingElse)
{
    const QString helper = QCoreApplication::applicationDirPath() + "/audio_export_crash_helper";
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    // The stand-in holding the export: says it is there, then lives as long as its parent.
    const QString reached = QDir(scratch.path()).filePath("reached");
    const QString hold = QStringLiteral("echo $$ > '%1.new' && mv '%1.new' '%1'\n"
                                        "while kill -0 $PPID 2>/dev/null; do sleep 0.05; done")
                             .arg(reached);
    const QString answer = R"(printf '{"streams":[{"channels":2}]}')";
    const QString encode = R"(for last; do :; done; printf 'partial' > "$last")";
    struct Case {
        const char* stage;
        QString ffprobe, ffmpeg;
        QString left; // the work folder's entries, as a pattern
    };
    const QString probeName = R"(\.probe-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.json)";
    // The first case holds in ffprobe after it has answered, so no output file exists yet. The
    // second lets the probe finish and holds in ffmpeg after a partial write, which leaves the
    // probe file and media.m4a.
    const Case cases[] = {
        {"probing", answer + "\n" + hold, encode, "^" + probeName + "$"},
        {"encoding", answer, encode + "\n" + hold, "^" + probeName + " media\\.m4a$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        QTemporaryDir documents;
        const QString media = documents.filePath("Media");
        const QString source = media + "/6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8.mp4";
        // The name has the exact form of a work folder, so only what lies inside can tell that it
        // is not one.
        const QString foreign = media + "/.export-2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F6A";
        // The library's own file, and names alike that no export makes.
        const QStringList kept{
            source,
            media + "/.export-1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f", // a UUID as the program never writes it
            media + "/export-3E4F5A6B-7C8D-4E9F-8A1B-2C3D4E5F6A7B",  // not hidden
            foreign + "/media.m4a",                                 // beside something no export makes
            foreign + "/notes.txt",
        };
        // Each file holds its own path as content, so the check at the end notices a changed file
        // as well as a missing one. mkpath also creates the folders with the similar names.
        for (const QString& path : kept) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(path.toUtf8()) == path.toUtf8().size());
        }
        program("ffprobe", c.ffprobe);
        program("ffmpeg", c.ffmpeg);
        QFile::remove(reached);

        QProcess process;
        process.start(helper, {media, source, binaries});
        ASSERT_TRUE(process.waitForStarted(30000));
        // The second condition stops the wait early when the helper ends by itself, and the next
        // line then shows its output.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(reached) || process.state() != QProcess::Running; }));
        ASSERT_TRUE(QFileInfo::exists(reached)) << "the export ended first: " << process.readAll().toStdString();
        process.kill(); // SIGKILL
        ASSERT_TRUE(process.waitForFinished(30000));
        // A crash exit confirms that the kill ended the helper and that no cleanup of its own ran.
        ASSERT_EQ(process.exitStatus(), QProcess::CrashExit);
        const QString standIn = lines(reached).value(0);
        ASSERT_FALSE(standIn.isEmpty());
        // Gone, or a zombie left for whoever adopted it to reap.
        EXPECT_TRUE(waitUntil([&] {
            QFile stat("/proc/" + standIn + "/stat");
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        })) << "the stand-in lives on";

        QStringList work = entries(media).filter(QRegularExpression(
            "^\\.export-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        // The foreign folder matches the pattern too and is taken out, which leaves the killed
        // export's folder as the single entry. The lower-case name does not match in the first
        // place.
        work.removeAll(QFileInfo(foreign).fileName());
        ASSERT_EQ(work.size(), 1) << entries(media).join(u' ').toStdString();
        const QString killed = work.first();
        // entries() sorts by name, so the probe file with its leading dot comes before media.m4a,
        // as the pattern expects.
        EXPECT_TRUE(entries(media + "/" + killed).join(u' ').contains(QRegularExpression(c.left)))
            << entries(media + "/" + killed).join(u' ').toStdString();

        MediaFileStorage::removeExportLeftovers(media);

        EXPECT_FALSE(QFileInfo::exists(media + "/" + killed)) << "left for good: " << killed.toStdString();
        for (const QString& path : kept) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == path.toUtf8())
                << "gone or changed: " << path.mid(documents.path().size()).toStdString();
        }
    }
}

} // namespace
