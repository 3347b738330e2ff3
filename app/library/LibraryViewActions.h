/*
 * Bundles the callbacks through which the library's widgets ask for playback, export, queueing and
 * import, so that the widgets need no pointer to whoever carries them out.
 */
#pragma once
// The actions the window controller hands the library content view.

#include "data/MediaLibraryItem.h"
#include "data/MediaRecord.h"
#include "playback/ContinuousPlayback.h"

#include <QList>

#include <functional>

namespace quorvel {

struct LibraryViewActions {
    std::function<void(const MediaLibraryItem&)> play;
    std::function<void(const MediaRecord&)> playHistory;
    std::function<void(const MediaLibraryItem&)> exportVideo;
    std::function<void(const MediaLibraryItem&)> exportAudio;
    std::function<void(const QList<MediaLibraryItem>&, ContinuousPlayback::QueuePlacement)> enqueue;
    // Passes no files; the handler asks the user for them.
    std::function<void()> importVideos;
    std::function<void()> openFile;
    std::function<void()> cancelImport;
};

} // namespace quorvel
