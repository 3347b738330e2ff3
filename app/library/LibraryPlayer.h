#pragma once
// What the library window needs of the main player. The shell implements it over the player
// model; tests script it. GUI thread only.

#include "data/MediaLibraryItem.h"
#include "data/MediaRecord.h"
#include "playback/ContinuousPlayback.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace quorvel {

class LibraryPlayer {
public:
    virtual ~LibraryPlayer() = default;

    // The main player's queue and history; nothing for a player without one.
    virtual ContinuousPlayback* library() const = 0;
    // Its queue and history list is shown, and shows the history rather than the queue.
    virtual void setShowsLibrary(bool shows) = 0;
    virtual void setShowingPlaybackHistory(bool showing) = 0;
    // The queue record of a managed file (id = the item's UUID text); throws when the file
    // cannot be opened.
    virtual MediaRecord makeManagedRecord(const QUrl& file, const MediaLibraryItem& item) = 0;
    // The subtitles of the item (none without one) for the next file that opens.
    virtual void setManagedSubtitles(const std::optional<MediaLibraryItem>& item, const std::optional<QUrl>& file) = 0;
    virtual void presentOpenPanel(bool keepManagedSubtitles) = 0;
    // Forgets the file remembered for reopening.
    virtual void forgetLastFile() = 0;

    // Hooks the library window controller sets.
    std::function<void(const MediaRecord&)> didCheckpoint;
    std::function<void(const MediaRecord&, ContinuousPlayback::QueuePlacement)> enqueueHistoryRecord;
};

} // namespace quorvel
