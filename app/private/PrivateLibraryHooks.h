#pragma once
// How the private space reaches the ordinary library: closures that the downloads side fills
// (each holds its controller weakly). An absent closure means the side is gone. GUI thread only.

#include "data/MediaLibraryItem.h"

#include <QSet>
#include <QUuid>

#include <functional>

namespace quorvel {

struct PrivateLibraryHooks {
    // Whether the items may leave the library now (no preview, no active download of them).
    std::function<bool(const QSet<QUuid>&)> canMove;
    // Takes the item out of the library without a tombstone; throws LibraryFailure.
    std::function<void(const MediaLibraryItem&)> removePublicItem;
    // Takes a restored item (file already in place) back into the library; throws LibraryFailure.
    std::function<void(const MediaLibraryItem&)> adoptPublicItem;
    // The private page is about to be shown: the downloads side returns to its videos.
    std::function<void()> willEnter;
};

} // namespace quorvel
