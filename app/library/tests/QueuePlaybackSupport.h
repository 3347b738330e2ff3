#pragma once
// A real queue and history ("playback.sqlite" in a temporary folder) over a fake engine that
// stops at once; opening a record's file always fails.

#include "LibraryTestSupport.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Clock.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlayerSession.h"
#include "playback/tests/FakePlaybackEngine.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace quorvel::test {

class QueuePlaybackSupport {
protected:
    QTemporaryDir folder;
    FakePlaybackEngine engine;
    ManualClock clock;
    PlayerSession session{engine, clock, nullptr};
    PlaybackLibraryStore store{QDir(folder.path()).filePath("playback.sqlite")};
    std::unique_ptr<ContinuousPlayback> playback;

    // Makes the queue and hands it to `player`.
    void startPlayback(ScriptedPlayer& player)
    {
        engine.stopsAtOnce = true;
        playback = std::make_unique<ContinuousPlayback>(
            session, store, [](const MediaRecord&) -> std::shared_ptr<PlaybackFileLease> { throw std::runtime_error("no"); });
        player.playback = playback.get();
    }
};

} // namespace quorvel::test
