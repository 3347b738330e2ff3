#pragma once
// For tests over a real playback store: the checkpoint's writes land on the store's writer, and
// their answers reach continuous playback through the event loop.

#include "data/PlaybackLibraryStore.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFuture>

namespace quorvel::test {

// Every write queued on `store` so far has run and its answer has been delivered (each answer is
// posted before the next write starts).
inline bool writesLanded(const PlaybackLibraryStore& store)
{
    QFuture<void> written = store.written();
    if (!waitUntil([&] { return written.isFinished(); })) {
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

} // namespace quorvel::test
