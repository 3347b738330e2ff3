// The hand-over of a finished torrent with many files into a fresh library, with a scripted
// worker and validation, so only our own steps are timed. Prints one line:
//   hand-over <n> files: total <ms> ms, longest stall <ms> ms
// total runs from the job entering "importing" to its completion; the longest stall is the
// longest time the event loop did not run a 1 ms timer meanwhile.
// Usage: downloads_hand_over_benchmark <files> <scratch folder>

#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/benchmarks/ChainBenchmarkSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using namespace quorvel;

namespace {

QCoro::Task<int> run(QStringList arguments)
{
    const int count = arguments[0].toInt();
    const QString scratch = arguments[1];
    test::FakeDownloadEngine siteEngine;
    test::FakeTorrentEngine engine;
    engine.metadata.infoHash = QStringLiteral("00112233445566778899aabbccddeeff00112233");
    engine.metadata.name = QStringLiteral("Many");
    for (int i = 0; i < count; ++i) {
        engine.metadata.files.append({i, QStringLiteral("Many/clip %1.mp4").arg(i), 64, true});
    }
    MediaLibraryService library(scratch + "/support", scratch + "/documents", false);
    DownloadCoordinator downloads(scratch + "/support/Downloads", scratch + "/documents", library, siteEngine);
    TorrentCoordinator torrents(scratch + "/support/Torrents", downloads, library.groups(), engine);
    const QUuid group = library.groups().createGroup(QStringLiteral("Many"), LibraryGroup::Icon::folder);

    auto resolving = torrents.resolve(QStringLiteral("magnet:?xt=urn:btih:") + engine.metadata.infoHash);
    const TorrentDraft draft = co_await std::move(resolving);
    QSet<qint64> all;
    for (int i = 0; i < count; ++i) {
        all.insert(i);
    }

    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> handOverStart;
    qint64 handOverEnd = 0;
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (handOverStart && !handOverEnd) {
            longestStall = std::max(longestStall, now - std::max(lastTick, *handOverStart));
        }
        lastTick = now;
    });
    QUuid id;
    QObject::connect(&torrents, &TorrentCoordinator::jobsChanged, [&] {
        for (const TorrentJob& job : torrents.jobs()) {
            if (job.id != id) {
                continue;
            }
            const qint64 now = clock.nsecsElapsed();
            if (job.state == TorrentJob::State::importing && !handOverStart) {
                handOverStart = now;
            } else if (handOverStart && !handOverEnd && !job.isActive()) {
                handOverEnd = now;
                longestStall = std::max(longestStall, now - std::max(lastTick, *handOverStart));
            }
        }
    });
    ticker.start();
    id = torrents.enqueue(draft, all, group, 0);
    auto waiting = bench::waitForCompletion(torrents, id);
    if (!co_await std::move(waiting)) {
        co_return 1;
    }
    if (library.entries().size() != count) {
        std::fprintf(stderr, "%lld library items, not %d\n", qint64(library.entries().size()), count);
        co_return 1;
    }
    std::printf("hand-over %d files: total %.0f ms, longest stall %.0f ms\n", count,
                (handOverEnd - *handOverStart) / 1e6, longestStall / 1e6);
    auto stopping = torrents.shutdown();
    co_await std::move(stopping);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runChainBenchmark(argc, argv, 2, "<files> <scratch folder>", run);
}
