/*
 * Checks that a media file's duration can be read through libmpv, and that bad input and
 * cancellation end in a definite result instead of a hang. Most tests go through runProbe, which
 * starts the probeInto coroutine, turns the event loop until it ends and hands back a
 * ProbeOutcome. Two tests drive an MPVMediaProbe object directly, because they need its option
 * hook or its cancel call. Input files live in a temporary directory that each test creates for
 * itself.
 */
#include "LoopbackHttpServer.h"

#include "engine/MPVMediaProbe.h"
#include "engine/ProbeMediaDuration.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <mpv/client.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// No error and no duration is a valid answer for media of unknown length and also the initial
// state, so finished has to be a flag of its own.
struct ProbeOutcome {
    bool finished = false;
    std::optional<double> duration;
    enum { none, probeError, cancelled, other } error = none;
};

// A coroutine function, not a lambda: a lambda's captures would die with the temporary lambda
// while the coroutine is still suspended.
QCoro::Task<> probeInto(QUrl url, CancellationToken token, ProbeOutcome* outcome)
{
    try {
        outcome->duration = co_await probeMediaDuration(url, token);
    } catch (const MediaProbeError& error) {
        // Only code 259 counts as probeError. Any other code becomes other, so a test that
        // compares with probeError pins the code as well as the exception type.
        outcome->error = error.code() == 259 ? ProbeOutcome::probeError : ProbeOutcome::other;
    } catch (const CancelledError&) {
        outcome->error = ProbeOutcome::cancelled;
    } catch (...) {
        outcome->error = ProbeOutcome::other;
    }
    // Set last, because runProbe stops waiting and copies the outcome once this is true. Every
    // exception is caught above: nobody awaits this task, so one that escaped would leave finished
    // false and its cause lost.
    outcome->finished = true;
}

// Runs probeMediaDuration to its end on the event loop.
ProbeOutcome runProbe(const QUrl& url, CancellationToken token = {}, int cancelAfterMs = -1)
{
    ProbeOutcome outcome;
    // The default of -1 means no cancellation, while 0 cancels as soon as the event loop turns.
    // The timer is armed before the probe starts but fires only while the loop runs. It holds a
    // copy of the token, so this relies on copies sharing their cancelled state.
    if (cancelAfterMs >= 0) {
        QTimer::singleShot(cancelAfterMs, [token]() { token.cancel(); });
    }
    auto task = probeInto(url, token, &outcome);
    waitUntil([&outcome]() { return outcome.finished; }, 30000);
    return outcome;
}

} // namespace

TEST(MPVMediaProbeTest, ReadsTheDurationOfAClip)
{
    QTemporaryDir dir;
    const QString clip = MediaFixtures::videoWithAudio(dir.path(), 95.5, {32, 32}, 2);
    ASSERT_FALSE(clip.isEmpty());
    const ProbeOutcome outcome = runProbe(QUrl::fromLocalFile(clip));
    ASSERT_EQ(outcome.error, ProbeOutcome::none);
    ASSERT_TRUE(outcome.duration.has_value());
    // Accepts 95.45 to 95.55 seconds, so a duration cut to whole seconds, 95, would fail.
    EXPECT_NEAR(*outcome.duration, 95.5, 0.05);
}

TEST(MPVMediaProbeTest, ALibmpvWithoutTheOptionalFeaturesStillProbes)
{
    QTemporaryDir dir;
    const QString clip = MediaFixtures::videoWithAudio(dir.path(), 1.0, {32, 32}, 5);
    ASSERT_FALSE(clip.isEmpty());
    const QUrl url = QUrl::fromLocalFile(clip);
    QStringList names;
    {
        // The first run changes no answer and only collects the option names, so the loop below
        // follows whatever the probe really sets.
        MPVMediaProbe probe;
        probe.setOptionAnswerForTesting([&names](const char* name, int answer) {
            names.append(QString::fromLatin1(name));
            return answer;
        });
        ASSERT_TRUE(probe.durationAtURL(url).has_value());
    }
    // A build without Lua, the on-screen controller or the stream grabber lacks these.
    const QStringList mayLack{"load-auto-profiles", "load-stats-overlay", "load-console", "osc", "load-select",
                              "load-positioning", "load-commands", "load-context-menu", "load-scripts", "ytdl",
                              "load-osd-console"};
    for (const QString& name : mayLack) {
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    }
    // Each option in turn answers "option not found": only the optional ones are forgiven.
    for (const QString& missing : names) {
        // A fresh probe for each name, so exactly one option is missing per run. Without "osc" a
        // duration must still come back; without an option that is not in mayLack there must be
        // none.
        MPVMediaProbe probe;
        probe.setOptionAnswerForTesting([&missing](const char* name, int answer) {
            return missing == QLatin1String(name) ? MPV_ERROR_OPTION_NOT_FOUND : answer;
        });
        const std::optional<double> duration = probe.durationAtURL(url);
        EXPECT_EQ(duration.has_value(), mayLack.contains(missing)) << missing.toStdString();
    }
}

TEST(MPVMediaProbeTest, MediaWithoutKnownDurationGivesNothing)
{
    QTemporaryDir dir;
    const QString stream = MediaFixtures::rawVideoStream(dir.path());
    ASSERT_FALSE(stream.isEmpty());
    const ProbeOutcome outcome = runProbe(QUrl::fromLocalFile(stream));
    // An unknown length is an answer, not a failure, so the error must stay none while the
    // duration is empty.
    EXPECT_EQ(outcome.error, ProbeOutcome::none);
    EXPECT_FALSE(outcome.duration.has_value());
}

TEST(MPVMediaProbeTest, RefusesWhatIsNotALocalMediaFile)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.mp4");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("These are plain words, not a movie.\n");
    file.close();
    // The mp4 suffix does not help: content that is no media gives the same error as a file that
    // does not exist.
    EXPECT_EQ(runProbe(QUrl::fromLocalFile(text)).error, ProbeOutcome::probeError);
    EXPECT_EQ(runProbe(QUrl::fromLocalFile(dir.filePath("missing.mp4"))).error, ProbeOutcome::probeError);

    LoopbackHttpServer server(QByteArray(1000, 'x'));
    QUrl secure = server.url();
    secure.setScheme("https");
    for (const QUrl& remote : {secure, server.url()}) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(runProbe(remote).error, ProbeOutcome::probeError) << remote.toString().toStdString();
        // The refusal has to come promptly, not after a network timeout.
        EXPECT_LT(timer.elapsed(), 5000);
    }
    // The error alone could also come from fetching the 1000 bytes and failing to parse them. A
    // count of zero shows that the address was turned down before any request.
    EXPECT_EQ(server.requests(), 0);
}

TEST(MPVMediaProbeTest, CancellingAWaitingProbeEndsItQuickly)
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath("stalled.mp4"));
    // Opening a FIFO for reading blocks until a writer appears, so the probe is still waiting when
    // the cancel arrives after 300 ms.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    QElapsedTimer timer;
    timer.start();
    CancellationToken token;
    const ProbeOutcome outcome = runProbe(QUrl::fromLocalFile(QString::fromLocal8Bit(fifo)), token, 300);
    EXPECT_TRUE(outcome.finished);
    // Here cancelling surfaces as a MediaProbeError with code 259, the same result as for an
    // unreadable file, and not as CancelledError.
    EXPECT_EQ(outcome.error, ProbeOutcome::probeError);
    EXPECT_LT(timer.elapsed(), 3000);

    // Give the reader libmpv left blocked on the FIFO a writer, so it can finish.
    const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    // With no reader left, a non-blocking open for writing fails, which only means that there is
    // nobody to release.
    if (writer >= 0) {
        ::close(writer);
    }
}

TEST(MPVMediaProbeTest, ACancelledProbeObjectStaysCancelled)
{
    QTemporaryDir dir;
    const QString clip = MediaFixtures::videoWithAudio(dir.path(), 1.0, {32, 32});
    ASSERT_FALSE(clip.isEmpty());
    MPVMediaProbe probe;
    ASSERT_TRUE(probe.durationAtURL(QUrl::fromLocalFile(clip)).has_value());
    probe.cancel();
    // The same object read the same clip a moment ago, so only the cancel explains the empty
    // answer. A new call does not reset it; probing again takes a new object.
    EXPECT_FALSE(probe.durationAtURL(QUrl::fromLocalFile(clip)).has_value());
}
