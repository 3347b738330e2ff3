// The check and the hand-over of a finished torrent with many files into a fresh library, with a
// scripted worker and validation, so only our own steps are timed. Prints, last:
//   hand-over <n> files: total <ms> ms, longest stall <ms> ms, one sync <ms> ms
// and on the line before the same for the check ("verifying", with the scripted validation):
//   check <n> files: total <ms> ms, longest stall <ms> ms
// total runs from the job entering "importing" to its completion; the longest stall is the
// longest time the event loop did not run a 1 ms timer meanwhile. A turn waits for several
// syncs of the disk, so the median time of one sync of a small file in the scratch folder,
// taken right after, tells how busy the disk was.
// Usage: downloads_hand_over_benchmark <files> <scratch folder>

#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/benchmarks/ChainBenchmarkSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace quorvel;

namespace {

// The median time of writing a few bytes to a file and syncing it.
double syncMilliseconds(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/sync-probe"));
    std::vector<qint64> times;
    for (int i = 0; i < 21; ++i) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "probe", 5) != 5) {
            std::perror("sync probe");
            return -1;
        }
        QElapsedTimer clock;
        clock.start();
        ::fsync(fd);
        times.push_back(clock.nsecsElapsed());
        ::close(fd);
    }
    ::unlink(path.constData());
    std::nth_element(times.begin(), times.begin() + 10, times.end());
    return times[10] / 1e6;
}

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
    // A stretch of the job: from the state that starts it until the one that ends it.
    struct Phase {
        std::optional<qint64> start;
        qint64 end = 0;
        qint64 longestStall = 0;
        bool running() const { return start && !end; }
        void observe(qint64 now, qint64 lastTick)
        {
            if (running()) {
                longestStall = std::max(longestStall, now - std::max(lastTick, *start));
            }
        }
    };
    Phase check;
    Phase handOver;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        check.observe(now, lastTick);
        handOver.observe(now, lastTick);
        lastTick = now;
    });
    QUuid id;
    QObject::connect(&torrents, &TorrentCoordinator::jobsChanged, [&] {
        for (const TorrentJob& job : torrents.jobs()) {
            if (job.id != id) {
                continue;
            }
            const qint64 now = clock.nsecsElapsed();
            if (job.state == TorrentJob::State::verifying && !check.start) {
                check.start = now;
            } else if (job.state == TorrentJob::State::importing && !handOver.start) {
                check.observe(now, lastTick);
                check.end = now;
                handOver.start = now;
            } else if (handOver.running() && !job.isActive()) {
                handOver.observe(now, lastTick);
                handOver.end = now;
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
    if (!check.start || !handOver.start) {
        std::fprintf(stderr, "the job went neither through checking nor through importing\n");
        co_return 1;
    }
    std::printf("check %d files: total %.0f ms, longest stall %.0f ms\n", count, (check.end - *check.start) / 1e6,
                check.longestStall / 1e6);
    std::printf("hand-over %d files: total %.0f ms, longest stall %.0f ms, one sync %.2f ms\n", count,
                (handOver.end - *handOver.start) / 1e6, handOver.longestStall / 1e6, syncMilliseconds(scratch));
    auto stopping = torrents.shutdown();
    co_await std::move(stopping);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runChainBenchmark(argc, argv, 2, "<files> <scratch folder>", run);
}
