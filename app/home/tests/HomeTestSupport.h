#pragma once
// A main player over a scripted engine whose "playback.sqlite" is seeded with records first.

#include "app/kit/Theme.h"
#include "app/player/tests/PlayerTestSupport.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Bookmark.h"
#include "playback/ContinuousPlayback.h"

#include <QApplication>
#include <QDateTime>

namespace quorvel::test {

inline MediaRecord networkRecord(int n, double position = 0, double duration = 0)
{
    MediaRecord record(QStringLiteral("NET-%1").arg(n), QStringLiteral("stream-%1.example").arg(n), {});
    record.networkAddress = QStringLiteral("https://stream-%1.example/live.m3u8").arg(n);
    record.position = position;
    record.duration = duration;
    return record;
}

class HomeFixture : public PlayerFixture {
protected:
    static void SetUpTestSuite() { Theme::apply(*qApp); }

    // A local record of a file made under files/.
    MediaRecord fileRecord(const QString& name, double position = 0, double duration = 0)
    {
        const QString file = makeFile(QStringLiteral("files/") + name);
        MediaRecord record(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded), name, *Bookmark::create(file));
        record.position = position;
        record.duration = duration;
        return record;
    }

    // Writes the history (newest first) and the queue before the model reads them.
    void seed(const QList<MediaRecord>& history, const QList<MediaRecord>& queue = {})
    {
        QDir().mkpath(support());
        PlaybackLibraryStore store(supportFile(QStringLiteral("playback.sqlite")));
        const QDateTime newest = QDateTime::currentDateTimeUtc();
        for (qsizetype i = history.size() - 1; i >= 0; --i) {
            MediaRecord record = history[i];
            record.lastPlayed = newest.addSecs(-60 * i);
            store.saveHistory(record);
        }
        store.saveQueue(queue);
    }

    PlayerModel& mainModel()
    {
        PlayerModel& model = makeModel();
        EXPECT_NE(model.library(), nullptr);
        return model;
    }
};

} // namespace quorvel::test
