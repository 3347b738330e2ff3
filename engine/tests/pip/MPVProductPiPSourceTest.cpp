/*
 * Runs the source that encodes a clip into a live HLS playlist on a loopback server, and checks
 * its pacing, its options, its failures and its shutdown. A source is started once, then told the
 * player's time through followPlaybackTime, which decides how far the encoder may run ahead.
 * Progress and errors show up in its metrics and not in return values, so the tests poll those.
 * Each source that was started ends with stopAndRelease, which waits until its resources are gone.
 */
#include "engine/pip/MPVProductPiPSource.h"
#include "engine/pip/ProbeLoopbackServer.h"
#include "platform/testsupport/MediaFixtures.h"

#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

// Follows what a client has really fetched from the loopback server, through the server's
// validation log on standard error (redirected into a file while this object lives).
class FetchLog {
public:
    FetchLog()
    {
        // If the capture file cannot be opened, _saved stays -1: capturing() answers false and the
        // destructor leaves standard error alone.
        if (!_capture.open()) {
            return;
        }
        _reader.setFileName(_capture.fileName());
        _reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Text still buffered for the real standard error goes out before the descriptor is
        // exchanged; otherwise it would end up in the capture file.
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        ::dup2(_capture.handle(), STDERR_FILENO);
        ProbeLoopbackServer::setValidationLoggingForTesting(1);
    }
    ~FetchLog()
    {
        ProbeLoopbackServer::setValidationLoggingForTesting(-1);
        if (_saved >= 0) {
            // Flushed while the descriptor still points at the capture file, so that no log text
            // spills onto the restored standard error.
            std::fflush(stderr);
            ::dup2(_saved, STDERR_FILENO);
            ::close(_saved);
        }
    }
    bool capturing() const { return _saved >= 0; }

    // Media seconds the client has received: the durations of the segments it fetched.
    double fetchedSeconds()
    {
        _pending += _reader.readAll();
        // The log may be read in the middle of a line. Only text up to the last line break is
        // parsed, and the rest waits in _pending: "ab\ncd" handles "ab" and keeps "cd".
        const qsizetype end = _pending.lastIndexOf('\n');
        if (end < 0) {
            return total();
        }
        const QList<QByteArray> lines = _pending.left(end).split('\n');
        _pending.remove(0, end + 1);
        // Pairs a duration with its segment number inside a playlist: "#EXTINF:1.5," followed by
        // "segment-7.m4s" gives 1.5 s for segment 7.
        static const QRegularExpression entry(QStringLiteral("#EXTINF:([0-9.]+),\\nsegment-([0-9]+)\\.m4s"));
        static const QRegularExpression segment(QStringLiteral("/segment-([0-9]+)\\.m4s$"));
        for (const QByteArray& line : lines) {
            // Other output on standard error is not JSON, yields an empty object and is skipped by
            // the event check.
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("event")).toString() != QStringLiteral("hls_response")) {
                continue;
            }
            auto entries = entry.globalMatch(object.value(QStringLiteral("playlist")).toString());
            while (entries.hasNext()) {
                const auto match = entries.next();
                // Live playlists repeat their entries; keyed by segment number, a repeated one
                // replaces itself and adds nothing.
                _durations.insert(match.captured(2).toULongLong(), match.captured(1).toDouble());
            }
            const auto fetched = segment.match(object.value(QStringLiteral("path")).toString());
            // Only a successful answer counts as received, and the set counts a segment once even
            // if it is fetched again.
            if (fetched.hasMatch() && object.value(QStringLiteral("status")).toInt() == 200) {
                _fetched.insert(fetched.captured(1).toULongLong());
            }
        }
        return total();
    }

private:
    double total() const
    {
        double seconds = 0;
        for (quint64 sequence : _fetched) {
            // A segment whose duration has not been seen in a playlist counts as 0, so the sum
            // errs on the low side.
            seconds += _durations.value(sequence, 0.0);
        }
        return seconds;
    }

    QTemporaryFile _capture;
    // Opened separately from _capture so that it has its own file position; reading through the
    // descriptor shared with standard error would move the place where the log is written.
    QFile _reader;
    int _saved = -1;
    QByteArray _pending;
    QMap<quint64, double> _durations;
    QSet<quint64> _fetched;
};

// Makes two clips once for the suite: an ordinary one of 10 s, and one of 4 s with so few frames a
// second that its fragments become too long.
struct SourceFixture : ::testing::Test {
    static inline QTemporaryDir* folder = nullptr;
    static void SetUpTestSuite()
    {
        using namespace quorvel::test::MediaFixtures;
        folder = new QTemporaryDir;
        ASSERT_FALSE(videoWithAudio(folder->path(), 10, {320, 240}, 30, "clip.mp4").isEmpty());
        // Eight frames a second: a keyframe every 12 frames makes fragments of 1.5 s.
        ASSERT_FALSE(ffmpeg(slowClip(), QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=8:duration=4"} + h264())
                         .isEmpty());
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    static QString clip() { return folder->filePath("clip.mp4"); }
    static QString slowClip() { return folder->filePath("slow.mp4"); }

    static QString failure(const MPVProductPiPSource& source) { return source.metrics().value("failure").toString(); }
    static QVariantMap decoder(const MPVProductPiPSource& source) { return source.metrics().value("decoder").toMap(); }

    static QString option(const MPVProductPiPSource& source, const QString& name)
    {
        for (const auto& [key, value] : source.encoderOptions()) {
            if (key == name) {
                return value;
            }
        }
        // A marker instead of an empty string, so that an option which is absent differs from one
        // set to nothing.
        return QStringLiteral("<unset>");
    }

    static void stopAndRelease(MPVProductPiPSource& source)
    {
        // requestStop only asks; the release finishes later and must be awaited before the source
        // is destroyed.
        source.requestStop();
        ASSERT_TRUE(waitUntil([&] { return source.released(); }));
    }
};

} // namespace

TEST_F(SourceFixture, EncodesAClipIntoAPlaylistThatFfprobeReads)
{
    // Declared before the source, so the log is captured for as long as the source exists.
    FetchLog fetches;
    ASSERT_TRUE(fetches.capturing());
    MPVProductPiPSource source(QUrl::fromLocalFile(clip()), 0, {}, {});
    ASSERT_TRUE(source.start());
    EXPECT_FALSE(source.start());
    // A failure ends the wait too, so the next line reports its name instead of the test running
    // into the timeout.
    ASSERT_TRUE(waitUntil([&] { return source.metrics().value("playlistReady").toInt() == 1 || !failure(source).isEmpty(); }, 30000));
    ASSERT_EQ(failure(source), QString());

    // ffprobe follows the live playlist as a player would. The "player" runs at twice real time
    // but, like a real one, never past what it has fetched: otherwise a slow ffprobe (a loaded
    // machine) finds the first segments already gone from the playlist and skips them.
    QProcess ffprobe;
    // Index 0 makes ffprobe begin with the oldest segment listed and not near the live edge. It
    // prints one line of start time and duration for each video packet.
    ffprobe.start("/usr/bin/ffprobe", {"-v", "error", "-live_start_index", "0", "-select_streams", "v:0",
                                       "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0",
                                       source.playlistURL()});
    ASSERT_TRUE(ffprobe.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] {
        // Dividing milliseconds by 500 gives media seconds at double speed: after 3000 ms the
        // player would be at 6 s, or less if fewer seconds have been fetched.
        source.followPlaybackTime(std::min(clock.elapsed() / 500.0, fetches.fetchedSeconds()), false, 2.0);
        return ffprobe.state() == QProcess::NotRunning;
    }));
    EXPECT_EQ(failure(source), QString());
    const QVariantMap metrics = source.metrics();
    EXPECT_TRUE(metrics.value("ended").toBool());
    EXPECT_NEAR(metrics.value("encodedEnd").toDouble(), 10.0, 0.2);
    EXPECT_GT(metrics.value("audioSubmitted").toULongLong(), 400u);
    EXPECT_GT(metrics.value("httpRequests").toULongLong(), 14u);
    EXPECT_EQ(metrics.value("transport").toMap().value("eof").toInt(), 1);
    EXPECT_EQ(decoder(source).value("eof").toBool(), true);

    const QList<QByteArray> lines = ffprobe.readAllStandardOutput().trimmed().split('\n');
    // Ten seconds at 30 frames a second make about 300 packets, so skipped segments would show
    // here.
    ASSERT_GT(lines.size(), 250);
    const QList<QByteArray> last = lines.last().split(',');
    ASSERT_EQ(last.size(), 2);
    // The start of the last packet plus its duration is the end of the stream.
    EXPECT_NEAR(last[0].toDouble() + last[1].toDouble(), 10.0, 0.2) << lines.last().constData();
    stopAndRelease(source);
}

TEST_F(SourceFixture, ReportsARejectedSegmentForAnEightFrameClip)
{
    MPVProductPiPSource source(QUrl::fromLocalFile(slowClip()), 0, {}, {});
    ASSERT_TRUE(source.start());
    // A time far past the end of the 4 s clip keeps the player's position from holding the encoder
    // back.
    source.followPlaybackTime(100, false);
    ASSERT_TRUE(waitUntil([&] { return !failure(source).isEmpty(); }, 30000));
    EXPECT_EQ(failure(source), "segment_rejected");
    stopAndRelease(source);
}

TEST_F(SourceFixture, SetsItsOptionsAndRecordsTheFirstFailure)
{
    MPVProductPiPSource negative(QUrl::fromLocalFile(clip()), -3, {}, {});
    // A negative start counts as the beginning: no start option is set and the content offset is
    // 0.
    EXPECT_EQ(option(negative, "start"), "<unset>");
    EXPECT_EQ(negative.metrics().value("contentOffsetSeconds").toDouble(), 0.0);
    MPVProductPiPSource later(QUrl::fromLocalFile(clip()), 12.5, {}, {{"sid", "no"}, {"ovcopts", "b=1"}});
    // The start is passed as text with six decimals, and the caller's own options stand beside
    // those of the source, such as the codec.
    EXPECT_EQ(option(later, "start"), "12.500000");
    EXPECT_EQ(option(later, "sid"), "no");
    EXPECT_EQ(option(later, "ovcopts"), "b=1");
    EXPECT_EQ(option(later, "ovc"), "libx264");

    struct Case {
        const char* name;
        QUrl input;
        QMap<QString, QString> options;
        const char* failure;
    };
    const QList<Case> cases{
        {"ftp address", QUrl("ftp://127.0.0.1/clip.mp4"), {}, "unsupported_address"},
        {"unknown option", QUrl::fromLocalFile(clip()), {{"foo", "1"}}, "option:foo"},
        {"refused option value", QUrl::fromLocalFile(clip()), {{"aid", "nonsense"}}, "option:aid"},
        // The engine's track and subtitle options as libmpv 0.35 takes them; the eventual
        // failure proves they were all accepted.
        {"engine options", QUrl("ftp://127.0.0.1/clip.mp4"),
         {{"sid", "no"}, {"secondary-sid", "no"}, {"aid", "auto"}, {"sub-delay", "0.0"},
          {"secondary-sub-delay", "0.0"}, {"sub-pos", "100.0"}, {"secondary-sub-pos", "100.0"}},
         "unsupported_address"},
    };
    // start() succeeds even for input that cannot work; the reason arrives later in the metrics. A
    // refused option is named as option: and its name, so reaching unsupported_address means that
    // the options went through.
    for (const Case& c : cases) {
        MPVProductPiPSource source(c.input, 0, {}, c.options);
        ASSERT_TRUE(source.start()) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !failure(source).isEmpty(); })) << c.name;
        EXPECT_EQ(failure(source), c.failure) << c.name;
        // The first failure is the cause and must survive whatever fails as a consequence.
        source.fail("later_failure");
        EXPECT_EQ(failure(source), c.failure) << c.name;
        stopAndRelease(source);
    }
}

TEST_F(SourceFixture, PausesWithThePlayerAndReleasesEverythingOnStop)
{
    MPVProductPiPSource source(QUrl::fromLocalFile(clip()), 2, {}, {});
    ASSERT_TRUE(source.start());
    // Runs ahead by 4.25 s and no further.
    ASSERT_TRUE(waitUntil([&] { return decoder(source).value("position").toDouble() >= 6.2; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return source.metrics().value("playlistReady").toInt() == 1; }, 30000));
    EXPECT_EQ(decoder(source).value("inputWidth").toString(), "320");
    const double ahead = decoder(source).value("position").toDouble();
    // The decoder's position is in clip time: the start at 2 s plus the 4.25 s lead is 6.25, with
    // half a second allowed for overshoot.
    EXPECT_LT(ahead, 6.25 + 0.5);
    // Right after first reaching 6.2 s the position is there with or without the limit; a
    // second later an encoder without it has run on to about 10 s.
    QElapsedTimer held;
    held.start();
    // The result is ignored on purpose: this only lets a second pass while the event loop keeps
    // running.
    waitUntil([&] { return held.elapsed() > 1000; });
    EXPECT_LT(decoder(source).value("position").toDouble(), 6.25 + 0.5);

    source.followPlaybackTime(1, true);
    EXPECT_EQ(source.metrics().value("producerRunning").toInt(), 0);
    EXPECT_TRUE(decoder(source).value("paused").toBool());
    const quint64 read = source.metrics().value("streamBytesRead").toULongLong();
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 300; });
    // The first 300 ms after pausing must bring no new bytes, so a pause has to stop the encoder's
    // output and not just set a flag.
    EXPECT_EQ(source.metrics().value("streamBytesRead").toULongLong(), read);

    // The player's time counts from the start of the stream, so 3 s is 5 s into the clip; with the
    // lead of 4.25 s the encoder may go to 9.25, which puts 9.0 within reach.
    source.followPlaybackTime(3, false);
    ASSERT_TRUE(waitUntil([&] { return decoder(source).value("position").toDouble() >= 9.0; }, 30000));
    EXPECT_GT(source.metrics().value("streamBytesRead").toULongLong(), read);
    EXPECT_EQ(source.metrics().value("contentOffsetSeconds").toDouble(), 2.0);

    EXPECT_TRUE(source.metrics().value("temporaryFilePresent").toBool());
    stopAndRelease(source);
    EXPECT_FALSE(source.metrics().value("temporaryFilePresent").toBool());
    EXPECT_TRUE(decoder(source).value("released").toBool());
    EXPECT_EQ(source.metrics().value("retainedBytes").toULongLong(), 0u);
    EXPECT_EQ(source.metrics().value("transport").toMap().value("closed").toBool(), true);
    // A source that has been stopped cannot be used again; playing on needs a new one.
    EXPECT_FALSE(source.start());
}

// A player whose clock runs ahead (an audio device that takes samples at once) reports positions
// far past real time; the encoder keeps to real time at the player's rate, 4.25 s ahead at most,
// so the segment store never fills faster than the floating window could really play.
TEST_F(SourceFixture, FollowsAPlayerNoFasterThanRealTime)
{
    // Started before the source, so the measured time is never shorter than the time the encoder
    // has had.
    QElapsedTimer elapsed;
    elapsed.start();
    MPVProductPiPSource source(QUrl::fromLocalFile(clip()), 0, {}, {});
    ASSERT_TRUE(source.start());
    double furthest = 0;
    double ahead = -1;
    ASSERT_TRUE(waitUntil([&] {
        // Claims 1000 s at normal speed from the first call, so only the real-time limit can hold
        // the encoder back.
        source.followPlaybackTime(1000, false, 1.0);
        const double position = decoder(source).value("position").toDouble();
        furthest = std::max(furthest, position);
        // The lead is the position minus the elapsed time, with 5 percent of slack for the clock:
        // at 6.25 s after 2 s it is 6.25 - 2.1 = 4.15. The largest value is kept, so a short burst
        // is caught as well.
        ahead = std::max(ahead, position - 1.05 * double(elapsed.elapsed()) / 1000.0);
        // Stops short of the 10 s clip end, by which point an encoder that keeps to the limit has
        // run well beyond its first 4.25 s.
        return furthest >= 9.0 || !failure(source).isEmpty();
    }));
    EXPECT_EQ(failure(source), QString());
    // Past the first 4.25 s only as real time goes by (a frame or two over where it pauses).
    EXPECT_LT(ahead, 4.25 + 0.5) << "the encoder ran ahead of real time with its player";
    stopAndRelease(source);
}
