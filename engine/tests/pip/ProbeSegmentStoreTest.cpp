/*
 * Takes a ProbeSegmentStore through its life: one initialisation, then segments, then finish() or
 * stop(). Results are read back as a client would fetch them, by path through bodyForPath(), and
 * as counters through metrics(). The fixture's store reads its time from a variable, so expiry is
 * tested by moving that variable instead of waiting.
 */
#include "engine/pip/ProbeSegmentStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace quorvel;

namespace {

// GoogleTest builds a new fixture for every test, so each starts with an empty store and the clock
// at 100.
struct StoreFixture : ::testing::Test {
    double now = 100;
    // The clock reads `now` through `this` on every call. `now` is declared first and so is
    // initialised before the store can ask for the time.
    std::unique_ptr<ProbeSegmentStore> store{ProbeSegmentStore::createWithTargetDuration(1, [this] { return now; })};

    std::optional<QByteArray> get(const QString& name, QString* type = nullptr)
    {
        // Starts as a type that no test expects from the store, so a matching type shows that the
        // store wrote it.
        QString contentType = QStringLiteral("text/plain");
        auto body = store->bodyForPath(store->sessionPath() + "/" + name, contentType);
        if (type) {
            *type = contentType;
        }
        return body;
    }
    // ASSERT_TRUE needs a void function and on failure leaves only this helper; the calling test
    // carries on.
    void appendSeconds(int count, double duration = 1.0)
    {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(store->appendSegment(QByteArray(100, 's'), i * duration, duration));
        }
    }
};

} // namespace

TEST_F(StoreFixture, BecomesReadyAtThreeSegmentsWithThePlaylistText)
{
    EXPECT_TRUE(store->sessionPath().startsWith('/'));
    // The leading slash and 36 further characters.
    EXPECT_EQ(store->sessionPath().size(), 37);
    EXPECT_EQ(store->sessionPath(), store->sessionPath().toUpper());
    EXPECT_FALSE(store->appendSegment("x", 0, 1)); // before the initialisation
    ASSERT_TRUE(store->setInitialization("init"));
    EXPECT_FALSE(store->setInitialization("again"));
    QString type;
    // The refused second call has not replaced the first content.
    EXPECT_EQ(get("init.mp4", &type), QByteArray("init"));
    EXPECT_EQ(type, "video/mp4");

    ASSERT_TRUE(store->appendSegment("seg0", 0, 0.8));
    ASSERT_TRUE(store->appendSegment("seg1", 0.8, 0.8));
    // Two segments are not enough for a playlist; the third makes it available.
    EXPECT_FALSE(get("live.m3u8").has_value());
    EXPECT_EQ(store->metrics().value("playlistReady").toInt(), 0);
    ASSERT_TRUE(store->appendSegment("seg2", 1.6, 0.75));
    const auto playlist = get("live.m3u8", &type);
    ASSERT_TRUE(playlist.has_value());
    EXPECT_EQ(type, "application/vnd.apple.mpegurl");
    EXPECT_EQ(*playlist, QByteArray("#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                    "#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                                    "#EXTINF:0.800000,\nsegment-0.m4s\n#EXTINF:0.800000,\nsegment-1.m4s\n"
                                    "#EXTINF:0.750000,\nsegment-2.m4s\n"));
    EXPECT_EQ(get("segment-1.m4s", &type), QByteArray("seg1"));
    EXPECT_EQ(type, "video/iso.segment");
    EXPECT_FALSE(get("segment-3.m4s").has_value());
    // Names are matched exactly; a query string is not stripped.
    EXPECT_FALSE(get("live.m3u8?x=1").has_value());
    QString untouched = "text/plain";
    EXPECT_FALSE(store->bodyForPath("/other/live.m3u8", untouched).has_value());

    const QVariantMap metrics = store->metrics();
    EXPECT_EQ(metrics.value("retainedSegments").toULongLong(), 3u);
    EXPECT_EQ(metrics.value("advertisedSegments").toULongLong(), 3u);
    // The initialisation counts too: 4 bytes for "init" and 3 * 4 for the segments.
    EXPECT_EQ(metrics.value("retainedBytes").toULongLong(), 16u);
    EXPECT_EQ(metrics.value("peakBytes").toULongLong(), 16u);
    EXPECT_EQ(metrics.value("segmentsProduced").toULongLong(), 3u);
    EXPECT_EQ(metrics.value("ended").toBool(), false);
}

TEST_F(StoreFixture, RetiresSegmentsThatLeaveThePlaylist)
{
    ASSERT_TRUE(store->setInitialization("init"));
    // The playlist lists eight segments, so the ninth pushes out segment 0 and the media sequence
    // moves to 1.
    appendSeconds(9);
    const QByteArray playlist = *get("live.m3u8");
    EXPECT_TRUE(playlist.contains("#EXT-X-MEDIA-SEQUENCE:1\n"));
    EXPECT_FALSE(playlist.contains("segment-0.m4s"));
    EXPECT_TRUE(playlist.contains("segment-1.m4s"));
    EXPECT_TRUE(playlist.contains("segment-8.m4s"));
    EXPECT_EQ(playlist.count("#EXTINF"), 8);
    // Still fetchable until 1 s + 8 s after it left.
    now += 8.999;
    EXPECT_TRUE(get("segment-0.m4s").has_value());
    // The clock has now gone from 100 to 109; the moment of expiry itself already counts as
    // expired.
    now += 0.001;
    EXPECT_FALSE(get("segment-0.m4s").has_value());
    EXPECT_EQ(store->metrics().value("retainedSegments").toULongLong(), 8u);
    // 4 bytes of initialisation and eight segments of 100 bytes; expiry has given back the bytes
    // of segment 0.
    EXPECT_EQ(store->metrics().value("retainedBytes").toULongLong(), 4u + 8 * 100);
}

TEST_F(StoreFixture, RefusesBadTimingAndKeepsItsLimits)
{
    ASSERT_TRUE(store->setInitialization("init"));
    struct Case {
        double start;
        double duration;
        bool accepted;
    };
    // NaN compares false with everything, so a simple `duration <= 0` test would let it through;
    // -0.0 equals zero and is accepted. The accepted rows share the same start, so starts need not
    // increase.
    const QList<Case> target1{
        {0, 1.4999, true}, {0, 1.5, false}, {0, 0, false}, {0, -1, false}, {0, NAN, false}, {0, INFINITY, false},
        {-0.0, 1, true}, {-0.001, 1, false}, {NAN, 1, false}, {INFINITY, 1, false},
    };
    for (const Case& c : target1) {
        EXPECT_EQ(store->appendSegment("s", c.start, c.duration), c.accepted) << c.start << " " << c.duration;
    }
    EXPECT_FALSE(store->appendSegment(QByteArray(), 0, 1));
    // One byte above 2 MiB; exactly 2 MiB is accepted in the next test.
    EXPECT_FALSE(store->appendSegment(QByteArray(2097153, 's'), 0, 1));

    std::unique_ptr<ProbeSegmentStore> two(ProbeSegmentStore::createWithTargetDuration(2));
    ASSERT_TRUE(two->setInitialization("init"));
    EXPECT_TRUE(two->appendSegment("s", 0, 2.0));
    // With target 2 the limit is 2 s itself, without the margin that lets target 1 go up to just
    // under 1.5 s.
    EXPECT_FALSE(two->appendSegment("s", 0, 2.01));
    std::unique_ptr<ProbeSegmentStore> defaults(new ProbeSegmentStore);
    EXPECT_EQ(defaults->targetDuration(), 2u);
}

TEST_F(StoreFixture, HoldsAtMost32SegmentsAnd16MiB)
{
    ASSERT_TRUE(store->setInitialization("init"));
    appendSeconds(32); // 24 retired but not yet expired
    EXPECT_EQ(store->metrics().value("retainedSegments").toULongLong(), 32u);
    // Retired segments still count towards the 32, although only eight are listed.
    EXPECT_FALSE(store->appendSegment("s", 32, 1));
    now += 100; // the retired ones expire and make room
    EXPECT_TRUE(store->appendSegment("s", 32, 1));

    // A clock that stands still keeps anything from expiring, so only the byte limit is at work.
    std::unique_ptr<ProbeSegmentStore> big(ProbeSegmentStore::createWithTargetDuration(1, [] { return 0.0; }));
    ASSERT_TRUE(big->setInitialization("init"));
    const QByteArray twoMiB(2097152, 'b');
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(big->appendSegment(twoMiB, i, 1));
    }
    // The store holds 7 * 2 MiB and the 4 bytes of "init", so another 2 MiB would end 4 bytes
    // above 16777216. The refusal does no harm: the next, slightly smaller segment is accepted.
    EXPECT_FALSE(big->appendSegment(twoMiB, 7, 1));
    EXPECT_TRUE(big->appendSegment(QByteArray(2097152 - 4, 'b'), 7, 1)); // exactly 16 MiB
    EXPECT_EQ(big->metrics().value("peakBytes").toULongLong(), 16777216u);
}

TEST_F(StoreFixture, FinishEndsThePlaylistAndStopFreesEverything)
{
    EXPECT_FALSE(store->finish()); // no initialisation
    ASSERT_TRUE(store->setInitialization("init"));
    EXPECT_FALSE(store->finish()); // no segment
    ASSERT_TRUE(store->appendSegment("last", 0, 0.5));
    EXPECT_FALSE(get("live.m3u8").has_value());
    // Ending the stream publishes the playlist even with fewer than three segments, so a short
    // stream can still be played.
    ASSERT_TRUE(store->finish());
    const auto playlist = get("live.m3u8");
    ASSERT_TRUE(playlist.has_value());
    EXPECT_TRUE(playlist->endsWith("segment-0.m4s\n#EXT-X-ENDLIST\n"));
    EXPECT_FALSE(store->appendSegment("more", 0.5, 0.5));
    EXPECT_TRUE(store->metrics().value("ended").toBool());

    store->stop();
    EXPECT_FALSE(get("init.mp4").has_value());
    EXPECT_FALSE(get("live.m3u8").has_value());
    EXPECT_FALSE(get("segment-0.m4s").has_value());
    EXPECT_FALSE(store->appendSegment("s", 1, 1));
    EXPECT_FALSE(store->finish());
    EXPECT_EQ(store->metrics().value("retainedBytes").toULongLong(), 0u);
    // A running total that stop() keeps, unlike the retained bytes and the ready flag.
    EXPECT_EQ(store->metrics().value("segmentsProduced").toULongLong(), 1u);
    EXPECT_EQ(store->metrics().value("playlistReady").toInt(), 0);
}
