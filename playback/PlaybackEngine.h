#pragma once

#include "playback/PlaybackSnapshot.h"
#include "playback/SubtitleSlot.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace quorvel {

// What playback logic needs of a media engine. Every call is made on the GUI thread, returns at
// once and never fails directly: refusals and failures show in the following snapshots.
class PlaybackEngine {
public:
    virtual ~PlaybackEngine() = default;

    // Replaces whatever is loaded; subtitle files added for the previous media are forgotten.
    virtual void open(const QUrl& url) = 0;
    // Snapshots show loading until the stop completes, then idle.
    virtual void stop() = 0;
    virtual void setPaused(bool paused) = 0;
    // Absolute, exact; a non-finite value is ignored.
    virtual void seek(double seconds) = 0;
    // Limited to 0.25...2.0.
    virtual void setRate(double rate) = 0;
    virtual void setVolume(double percent) = 0;
    virtual void addSubtitle(const QUrl& url) = 0;
    // nullopt switches audio off.
    virtual void selectAudioTrack(const std::optional<QString>& trackID) = 0;
    virtual void selectSubtitles(const std::optional<QString>& primary, const std::optional<QString>& secondary) = 0;
    // Limited to -60...60 seconds.
    virtual void setSubtitleDelay(double seconds, SubtitleSlot slot) = 0;
    // Limited to 0...100 percent of the picture height.
    virtual void setSubtitlePosition(double percent, SubtitleSlot slot) = 0;
    // Drains pending engine events; cheap and never blocking, called on every display poll.
    virtual PlaybackSnapshot snapshot() = 0;
};

} // namespace quorvel
