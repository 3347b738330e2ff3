#pragma once
// A real queue and history ("playback.sqlite" in a temporary folder) over a fake engine that
// stops at once; a record opens only when the test has named its file in `openable`.

#include "LibraryTestSupport.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlayerSession.h"
#include "playback/tests/FakePlaybackEngine.h"
#include "playback/tests/WritesLanded.h"

#include <QDir>
#include <QHash>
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
    // Record id -> the file it opens as.
    QHash<QString, QUrl> openable;

    // Makes the queue and hands it to `player`, whose progress hook hears every checkpoint, as
    // the player model's does.
    void startPlayback(ScriptedPlayer& player)
    {
        engine.stopsAtOnce = true;
        playback = std::make_unique<ContinuousPlayback>(
            session, store,
            [this](const MediaRecord& record) -> std::shared_ptr<PlaybackFileLease> {
                const auto file = openable.constFind(record.id);
                if (file == openable.constEnd()) {
                    throw std::runtime_error("no");
                }
                return std::make_shared<FakeLease>(*file, record.name);
            },
            clock);
        ScriptedPlayer* hooks = &player;
        playback->didCheckpoint = [hooks](const MediaRecord& record) {
            if (hooks->didCheckpoint) {
                hooks->didCheckpoint(record);
            }
        };
        player.playback = playback.get();
    }

    // One poll of the player: the session, then continuous playback; then the history writes it
    // queued land.
    void tick(double seconds = 0.016)
    {
        clock.advance(seconds);
        session.update();
        playback->update(clock.uptime());
        writesLanded(store);
    }

    // Opens `record` as `file` and plays it to its first checkpoint, at `position` of `duration`.
    void playToCheckpoint(const MediaRecord& record, const QUrl& file, double position, double duration = 600)
    {
        openable.insert(record.id, file);
        playback->open({record}, false);
        tick();
        engine.play(duration, position);
        tick();
    }

    // The next checkpoint of what plays, at `position`.
    void checkpointAt(double position)
    {
        engine.next.position = position;
        tick(ContinuousPlayback::checkpointInterval);
    }
};

} // namespace quorvel::test
