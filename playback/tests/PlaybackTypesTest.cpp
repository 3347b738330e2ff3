/*
 * Checks the small value types that playback code passes around: snapshot defaults and equality,
 * the conversion of raw state numbers and track kinds, and the names that leases show. Values are
 * built directly, with no engine, clock or session, so a failure points at the type itself.
 */
#include "core/NetworkMedia.h"
#include "playback/NetworkPlaybackLease.h"
#include "playback/PlaybackFileLease.h"
#include "playback/PlaybackSnapshot.h"
#include "playback/PlaybackState.h"
#include "playback/PlaybackTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;

TEST(PlaybackSnapshotTest, DefaultsMatchAFieldByFieldSnapshot)
{
    // Starts from another state and writes the expected defaults by hand, so a changed default
    // makes the comparison fail.
    PlaybackSnapshot built(PlaybackState::playing);
    built.state = PlaybackState::idle;
    built.position = 0;
    built.duration = 0;
    built.volume = 100;
    built.rate = 1;
    built.primarySubtitlePosition = 100;
    built.secondarySubtitlePosition = 0;
    EXPECT_EQ(PlaybackSnapshot(PlaybackState::idle), built);
    EXPECT_EQ(PlaybackSnapshot(PlaybackState::idle).volume, 100);
    EXPECT_FALSE(built.audioTrackID.has_value());
    EXPECT_FALSE(built.subtitles.primary.has_value());
    EXPECT_FALSE(built.subtitles.secondary.has_value());
}

TEST(PlaybackSnapshotTest, EveryFieldTakesPartInEquality)
{
    const PlaybackSnapshot base(PlaybackState::paused);
    PlaybackSnapshot failures = base;
    failures.controlFailureID = 1;
    EXPECT_NE(base, failures);
    PlaybackSnapshot imports = base;
    imports.failedSubtitleImports.append(QUrl::fromLocalFile("/tmp/a.srt"));
    EXPECT_NE(base, imports);
    PlaybackSnapshot nan = base;
    // NaN is unequal to itself, so a snapshot holding one differs even from itself, and code that
    // compares snapshots to detect a change would see one every time.
    nan.position = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nan, nan);
}

TEST(PlaybackStateTest, RawStatesMapOneToOneAndOthersFail)
{
    EXPECT_EQ(playbackStateFromRaw(0), PlaybackState::idle);
    EXPECT_EQ(playbackStateFromRaw(1), PlaybackState::loading);
    EXPECT_EQ(playbackStateFromRaw(4), PlaybackState::ended);
    EXPECT_EQ(playbackStateFromRaw(5), PlaybackState::failed);
    // 6 and -1 lie just outside the known numbers and must become failed, not a state without a
    // name.
    EXPECT_EQ(playbackStateFromRaw(6), PlaybackState::failed);
    EXPECT_EQ(playbackStateFromRaw(-1), PlaybackState::failed);
}

TEST(PlaybackTrackTest, KindsConvertBothWaysAndIdsAreScopedByKind)
{
    EXPECT_FALSE(PlaybackTrack::kindFromRawValue("sub").has_value());
    for (auto kind : {PlaybackTrack::Kind::audio, PlaybackTrack::Kind::subtitle}) {
        EXPECT_EQ(PlaybackTrack::kindFromRawValue(PlaybackTrack::rawValue(kind)), kind);
    }
    EXPECT_EQ(PlaybackTrack::rawValue(PlaybackTrack::Kind::subtitle), "subtitle");
    const PlaybackTrack audio{"1", PlaybackTrack::Kind::audio, "", "en", "aac", false};
    // Only the kind differs, so an id alone does not identify a track.
    PlaybackTrack subtitle = audio;
    subtitle.kind = PlaybackTrack::Kind::subtitle;
    EXPECT_NE(audio, subtitle);
}

namespace {
class PlainLease final : public PlaybackFileLease {
public:
    explicit PlainLease(QUrl url) : m_url(std::move(url)) {}
    QUrl url() const override { return m_url; }
    void release() override {}

private:
    QUrl m_url;
};
} // namespace

TEST(PlaybackFileLeaseTest, DefaultDisplayNameIsTheLastPathComponent)
{
    EXPECT_EQ(PlainLease(QUrl::fromLocalFile("/media/Holiday Clip.mp4")).displayName(), "Holiday Clip.mp4");
    EXPECT_EQ(PlainLease(QUrl("https://example.org/videos/talk.webm?x=1")).displayName(), "talk.webm");
    // The trailing slash leaves the last component empty, so the name comes from the one before
    // it.
    EXPECT_EQ(PlainLease(QUrl("https://example.org/videos/")).displayName(), "videos");
}

TEST(NetworkPlaybackLeaseTest, CopiesTheAddressAndShowsItsHost)
{
    // The blanks at both ends are deliberate: the URL must come out without them, with port and
    // path kept.
    const NetworkMedia media(QStringLiteral("  https://media.example.org:8443/live/show.m3u8 "));
    NetworkPlaybackLease lease(media);
    EXPECT_EQ(lease.url(), media.url());
    EXPECT_EQ(lease.displayName(), "media.example.org");
    // A second release must be harmless, and url() must stay readable after both.
    lease.release();
    lease.release();
    EXPECT_EQ(lease.url(), QUrl("https://media.example.org:8443/live/show.m3u8"));
}
