/*
 * Feeds synthetic fragmented MP4 streams to ProbeMP4Fragments and checks the segments returned,
 * the failure string left behind and what finish() does with the rest. The box writer helpers
 * supply an initialisation section and fragments with a video run and an audio run, which RunSpec
 * lets a test alter field by field. Readers are never shared between streams, because a failure or
 * an end sticks to the reader. Expected times follow from 30000 ticks per second for video and
 * 48000 for audio.
 */
#include "engine/pip/ProbeMP4Fragments.h"
#include "engine/tests/pip/Mp4BoxWriter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Whatever is wrong with the bytes, appendData() reports this one string; a stream that merely
// stops too early gets a different one from finish().
const QString kMalformed = QStringLiteral("unsupported_or_malformed_fragment");

// The "free" box lands between fragments 0 and 1, so a reader has to skip it without breaking
// continuity or adding it to a segment's data.
QByteArray stream(int fragments)
{
    QByteArray bytes = initSection(avTracks());
    for (int i = 0; i < fragments; ++i) {
        bytes += avFragment(i);
        if (i == 0) {
            bytes += box("free", QByteArray(5, 0));
        }
    }
    return bytes;
}

} // namespace

TEST(ProbeMP4Fragments, SameResultWholeAndByteByByte)
{
    const QByteArray bytes = stream(4);
    ProbeMP4Fragments whole;
    const auto wholeSegments = whole.appendData(bytes);
    ASSERT_EQ(whole.failure(), QString());
    ASSERT_EQ(wholeSegments.size(), 4);

    ProbeMP4Fragments split;
    QList<ProbeMP4Segment> splitSegments;
    // One byte per call puts a call boundary inside every header and payload, so the reader must
    // carry partial boxes over from call to call.
    for (char c : bytes) {
        splitSegments += split.appendData(QByteArray(1, c));
    }
    ASSERT_EQ(split.failure(), QString());
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(split.initialization().has_value());
    EXPECT_EQ(*split.initialization(), *whole.initialization());
    EXPECT_EQ(*whole.initialization(), initSection(avTracks()));
    ASSERT_EQ(splitSegments.size(), wholeSegments.size());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(splitSegments[i].data, wholeSegments[i].data);
        EXPECT_EQ(splitSegments[i].data, avFragment(i));
        // A fragment's video lasts 24000 ticks, and 24000 / 30000 is 0.8 s.
        EXPECT_DOUBLE_EQ(splitSegments[i].start, 0.8 * i);
        EXPECT_DOUBLE_EQ(splitSegments[i].duration, 0.8);
        // Audio has its own clock: 37 * 1024 = 37888 samples last about 0.789 s, a little less
        // than the video. By fragment 3 the audio starts at 2.368 s and the video at 2.4 s, so the
        // two starts are checked separately.
        EXPECT_DOUBLE_EQ(splitSegments[i].audioStart, 37 * 1024 * i / 48000.0);
        EXPECT_EQ(splitSegments[i].audioSamples, 37u);
        EXPECT_EQ(splitSegments[i].inferredFinalVideoDuration, 0);
    }
    // The stream ends on a box boundary, so nothing is left over and finish() has neither a
    // segment to release nor a reason to fail.
    EXPECT_EQ(split.bufferedBytes(), 0u);
    EXPECT_TRUE(split.finish().isEmpty());
    EXPECT_EQ(split.failure(), QString());
}

TEST(ProbeMP4Fragments, RefusesEachMalformedShape)
{
    const QByteArray init = initSection(avTracks());
    // Keeps the initialisation section and the audio run fixed and lets `change` edit a plain 0.8
    // s video run, so a refusal can be traced to that one edit.
    auto withVideo = [&](std::function<void(RunSpec&)> change) {
        RunSpec v;
        v.durations = QList<uint32_t>(24, 1000);
        change(v);
        RunSpec a;
        a.trackID = 2;
        a.durations = QList<uint32_t>(37, 1024);
        return init + fragment({v, a});
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Several cases sit just past a limit that AcceptsTheLimits takes: 64 * 1001 ticks are 2.135
    // s, and 103 * 1025 audio samples are 2.199 s. A box's four size bytes stand before its type,
    // so cutting at indexOf("moov") - 4 leaves exactly the ftyp box. A size field of 1 announces a
    // 64-bit size, which is refused even though 16 would be a valid length.
    const QList<Case> cases{
        {"tfhd without default-base-is-moof", withVideo([](RunSpec& r) { r.tfhdFlags = 0; })},
        {"tfhd with base data offset", withVideo([](RunSpec& r) { r.tfhdFlags = 0x20001; })},
        {"trun with no samples", withVideo([](RunSpec& r) { r.durations.clear(); })},
        {"trun with 100001 samples", initSection({{1, "vide", 90000}, {2, "soun", 48000}}) + [] {
             // At 90000 ticks per second these samples last only 1.11 s, so the count alone breaks
             // a limit. At 30000 they would last 3.33 s and be refused for their duration instead.
             RunSpec v;
             v.durations = QList<uint32_t>(100001, 1);
             RunSpec a;
             a.trackID = 2;
             a.durations = QList<uint32_t>(37, 1024);
             return fragment({v, a});
         }()},
        {"composition offset", withVideo([](RunSpec& r) { r.extraTrunFlags = 0x800; r.compositionOffset = 1000; })},
        {"video run of 0 s", withVideo([](RunSpec& r) { r.durations = {0}; })},
        {"video over 2.1 s", withVideo([](RunSpec& r) { r.durations = QList<uint32_t>(64, 1001); })},
        {"first sample not a sync sample", withVideo([](RunSpec& r) { r.firstIsSync = false; })},
        {"track fragment without a run", withVideo([](RunSpec& r) { r.runs = 0; })},
        {"unknown track", withVideo([](RunSpec& r) { r.trackID = 7; })},
        {"audio run of 2.2 s", init + avFragment(0, {}, QList<uint32_t>(103, 1025))},
        {"continuity gap of 2.5 ms", init + avFragment(0) + [] {
             // 75 ticks at 30000 per second are 2.5 ms; the accepted case uses 45 ticks, 1.5 ms.
             // Both leave the audio run at its default base time, so the video gap makes the
             // difference.
             RunSpec v;
             v.baseTime = 24000 + 75; // 0.8 s + 2.5 ms
             v.durations = QList<uint32_t>(24, 1000);
             RunSpec a;
             a.trackID = 2;
             a.durations = QList<uint32_t>(37, 1024);
             return fragment({v, a});
         }()},
        {"missing audio fragment", init + [] {
             // The initialisation section declares an audio track, so a fragment that carries
             // video alone is incomplete.
             RunSpec v;
             v.durations = QList<uint32_t>(24, 1000);
             return fragment({v});
         }()},
        {"second ftyp", init + init.left(init.indexOf("moov") - 4)},
        {"moof before moov", init.left(init.indexOf("moov") - 4) + avFragment(0)},
        {"mdat without moof", init + box("mdat", "x")},
        {"unknown top-level box", init + box("uuid", "x")},
        {"oversize box", init + be32(2097153) + QByteArray("mdat")},
        {"box smaller than its header", init + be32(7) + QByteArray("free")},
        {"64-bit size", init + be32(1) + QByteArray("mdat") + be64(16)},
        {"two video tracks", initSection({{1, "vide", 30000}, {2, "vide", 30000}})},
        {"a subtitle track", initSection({{1, "vide", 30000}, {2, "soun", 48000}, {3, "subt", 1000}})},
        {"audio only", initSection({{2, "soun", 48000}})},
        {"video only when not allowed", initSection({{1, "vide", 30000}})},
        {"duplicate track ID", initSection({{1, "vide", 30000}, {1, "soun", 48000}})},
        {"zero timescale", initSection({{1, "vide", 0}, {2, "soun", 48000}})},
    };
    for (const Case& c : cases) {
        ProbeMP4Fragments reader;
        const auto segments = reader.appendData(c.bytes);
        // This holds for the continuity gap too, where a valid fragment comes first: a failure
        // withholds even the segments completed earlier in the same call.
        EXPECT_TRUE(segments.isEmpty()) << c.name;
        EXPECT_EQ(reader.failure(), kMalformed) << c.name;
        // A failure is final.
        EXPECT_TRUE(reader.appendData(avFragment(5)).isEmpty()) << c.name;
        EXPECT_TRUE(reader.finish().isEmpty()) << c.name;
        // finish() must not replace the first failure with its own end-of-stream one.
        EXPECT_EQ(reader.failure(), kMalformed) << c.name;
    }
}

TEST(ProbeMP4Fragments, AcceptsTheLimits)
{
    const QByteArray init = initSection(avTracks());
    RunSpec a;
    a.trackID = 2;
    a.durations = QList<uint32_t>(37, 1024);
    struct Case {
        const char* name;
        QByteArray bytes;
        int segments;
    };
    RunSpec many;
    many.durations = QList<uint32_t>(100000, 1); // 1.11 s at 1/90000
    RunSpec zeroOffsets;
    zeroOffsets.durations = QList<uint32_t>(24, 1000);
    // Flag 0x800 puts composition offsets into the run. They keep their default here, while the
    // refused case sets them to 1000, so it is the value that matters and not the flag.
    zeroOffsets.extraTrunFlags = 0x800;
    RunSpec v0tfdt = zeroOffsets;
    // Version 0 of the tfdt box stores the decode time in 32 bits. The copy also keeps the
    // composition offset flag from `zeroOffsets`.
    v0tfdt.tfdtVersion = 0;
    RunSpec gap;
    gap.baseTime = 24000 + 45; // 1.5 ms after the previous end
    gap.durations = QList<uint32_t>(24, 1000);
    RunSpec firstAnywhere;
    // 123456 ticks are 4.1152 s; with no earlier fragment there is no previous end to compare this
    // start with.
    firstAnywhere.baseTime = 123456;
    firstAnywhere.durations = QList<uint32_t>(24, 1000);
    RunSpec videoOnly;
    videoOnly.durations = QList<uint32_t>(24, 1000);
    // 100800 samples are 2.1 s, but the integer division gives 98 whole frames, or 100352 samples
    // and 2.091 s; a 99th would reach 2.112 s. The video run meets the limit exactly: 63 * 1000 /
    // 30000 = 2.1.
    const QList<Case> cases{
        {"100000 samples", initSection({{1, "vide", 90000}, {2, "soun", 48000}}) + fragment({many, a}), 1},
        {"zero composition offsets", init + fragment({zeroOffsets, a}), 1},
        {"32-bit decode time", init + fragment({v0tfdt, a}), 1},
        {"2.1 s audio run", init + avFragment(0, {}, QList<uint32_t>(100800 / 1024, 1024)) , 1},
        {"2.1 s video run", init + avFragment(0, QList<uint32_t>(63, 1000)), 1},
        {"1.5 ms after the previous end", init + avFragment(0) + fragment({gap, a}), 2},
        {"first fragment starts anywhere", init + fragment({firstAnywhere, a}), 1},
    };
    for (const Case& c : cases) {
        ProbeMP4Fragments reader;
        EXPECT_EQ(reader.appendData(c.bytes).size(), c.segments) << c.name;
        EXPECT_EQ(reader.failure(), QString()) << c.name;
    }
    ProbeMP4Fragments videoReader;
    // Must come before the first bytes: without it, a video-only initialisation section is refused
    // as soon as it is read.
    videoReader.setAllowsVideoOnly(true);
    EXPECT_EQ(videoReader.appendData(initSection({{1, "vide", 30000}}) + fragment({videoOnly})).size(), 1);
    EXPECT_EQ(videoReader.failure(), QString());
    // An audio track is still accepted when video only is allowed.
    ProbeMP4Fragments both;
    both.setAllowsVideoOnly(true);
    EXPECT_EQ(both.appendData(stream(2)).size(), 2);
}

TEST(ProbeMP4Fragments, PatchesAndHoldsBackAnInferredFinalDuration)
{
    RunSpec last;
    last.baseTime = 24000;
    // The sample takes its length from the tfhd default, and 0 there leaves it unknown. The reader
    // fills in the length of the video sample before it, 1000 ticks from fragment 0.
    last.useDefaultDuration = true;
    last.defaultDuration = 0;
    RunSpec a;
    a.trackID = 2;
    a.baseTime = 37 * 1024;
    a.durations = QList<uint32_t>(3, 1024);
    const QByteArray finalFragment = fragment({last, a});

    ProbeMP4Fragments reader;
    EXPECT_EQ(reader.appendData(initSection(avTracks()) + avFragment(0)).size(), 1);
    // The guess is acceptable only for the last fragment, and appendData() cannot know that no
    // more will follow, so the fragment waits for finish() without counting as a failure.
    EXPECT_TRUE(reader.appendData(finalFragment).isEmpty());
    EXPECT_EQ(reader.failure(), QString());
    EXPECT_GE(reader.bufferedBytes(), quint64(finalFragment.size()));
    const auto held = reader.finish();
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].inferredFinalVideoDuration, 1);
    EXPECT_DOUBLE_EQ(held[0].start, 0.8);
    EXPECT_DOUBLE_EQ(held[0].duration, 1000 / 30000.0);
    // The tfhd default duration now carries the previous sample's duration.
    RunSpec patched = last;
    patched.defaultDuration = 1000;
    // Comparing with a fragment built with 1000 from the start shows that the patch changes the
    // duration and no other byte.
    EXPECT_EQ(held[0].data, fragment({patched, a}));
    // The held segment is handed out once.
    EXPECT_TRUE(reader.finish().isEmpty());

    ProbeMP4Fragments further;
    further.appendData(initSection(avTracks()) + avFragment(0) + finalFragment);
    // Another fragment proves that the zero duration was not at the end, so the stream is refused
    // and the held segment is not released.
    EXPECT_TRUE(further.appendData(avFragment(2)).isEmpty());
    EXPECT_EQ(further.failure(), kMalformed);

    // Not inferable without a previous video sample.
    ProbeMP4Fragments first;
    RunSpec alone = last;
    alone.baseTime = 0;
    first.appendData(initSection(avTracks()) + fragment({alone, a}));
    // The refusal comes from appendData() itself; finish() has not been called.
    EXPECT_EQ(first.failure(), kMalformed);
}

TEST(ProbeMP4Fragments, FinishChecksTheStreamIsComplete)
{
    const QByteArray complete = stream(2);
    struct Case {
        const char* name;
        QByteArray bytes;
        QString failure;
    };
    // A stream counts as complete only after at least one whole fragment with nothing pending, so
    // empty input fails as well. Truncation has its own failure string, which lets a caller tell a
    // cut stream from a bad one.
    const QList<Case> cases{
        {"complete", complete, QString()},
        {"moof without mdat", complete + avFragment(2).left(avFragment(2).indexOf("mdat") - 4), "incomplete_fragment_eof"},
        {"partial box", complete + avFragment(2).left(20), "incomplete_fragment_eof"},
        {"ftyp only", initSection(avTracks()).left(24), "incomplete_fragment_eof"},
        {"nothing", QByteArray(), "incomplete_fragment_eof"},
    };
    for (const Case& c : cases) {
        ProbeMP4Fragments reader;
        reader.appendData(c.bytes);
        // Empty for the complete stream too, because appendData() has already returned its
        // segments.
        EXPECT_TRUE(reader.finish().isEmpty()) << c.name;
        EXPECT_EQ(reader.failure(), c.failure) << c.name;
        EXPECT_TRUE(reader.finish().isEmpty()) << c.name;
        // Nothing is accepted after the end, not even the next fragment of a complete stream.
        EXPECT_TRUE(reader.appendData(avFragment(2)).isEmpty()) << c.name;
    }
}

TEST(ProbeMP4Fragments, BoundsItsMemory)
{
    // Valid boxes, so that only the size of the chunk can refuse it.
    QByteArray bytes = initSection(avTracks());
    // Runs until the size is above kMaxBox, so that left(kMaxBox + 1) below really is one byte
    // longer than the limit.
    for (int i = 0; bytes.size() <= ProbeMP4Fragments::kMaxBox; ++i) {
        bytes += avFragment(i);
    }
    ProbeMP4Fragments atLimit;
    // The cut may fall inside a box; the segments before it are still returned and the tail waits
    // for more bytes.
    EXPECT_FALSE(atLimit.appendData(bytes.left(ProbeMP4Fragments::kMaxBox)).isEmpty());
    EXPECT_EQ(atLimit.failure(), QString());

    ProbeMP4Fragments reader;
    EXPECT_TRUE(reader.appendData(bytes.left(ProbeMP4Fragments::kMaxBox + 1)).isEmpty());
    EXPECT_EQ(reader.failure(), kMalformed);
}
