#pragma once

#include "core/SubtitleSelection.h"
#include "playback/PlaybackState.h"
#include "playback/PlaybackTrack.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace quorvel {

// Everything a poll of the engine tells about what is playing. Floating-point fields compare
// numerically, so a NaN position makes a snapshot unequal to itself.
struct PlaybackSnapshot {
    PlaybackState state = PlaybackState::idle;
    double position = 0;
    double duration = 0;
    double volume = 100;
    double rate = 1;
    bool canSeek = false;
    bool isBuffering = false;
    QList<PlaybackTrack> tracks;
    std::optional<QString> audioTrackID;
    SubtitleSelection subtitles;
    bool isUpdatingTracks = false;
    std::uint64_t controlFailureID = 0;
    QList<QUrl> failedSubtitleImports;
    double primarySubtitleDelay = 0;
    double secondarySubtitleDelay = 0;
    double primarySubtitlePosition = 100;
    double secondarySubtitlePosition = 0;

    explicit PlaybackSnapshot(PlaybackState initialState) : state(initialState) {}

    friend bool operator==(const PlaybackSnapshot&, const PlaybackSnapshot&) = default;
};

} // namespace quorvel
