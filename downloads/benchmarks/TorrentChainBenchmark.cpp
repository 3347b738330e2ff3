// One torrent download through the whole chain: the coordinator resolves the link with the
// worker's inspect, enqueues every video file, and the job worker downloads, validates with
// ffprobe and hands the files over into a fresh library. Prints the wall times in seconds:
//   resolve <s>
//   download <s>   (enqueue to the job completed, every library item saved)
// Usage: downloads_torrent_chain_benchmark <Resources folder> <link> <scratch folder>

#include "data/MediaLibraryService.h"
#include "downloads/BundledDownloadEngine.h"
#include "downloads/BundledTorrentEngine.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/benchmarks/ChainBenchmarkSupport.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace quorvel;

namespace {

QCoro::Task<int> run(QStringList arguments)
{
    const QString scratch = arguments[2];
    BundledDownloadEngine siteEngine(arguments[0] + "/DownloadRuntime");
    BundledTorrentEngine engine(arguments[0] + "/TorrentRuntime", arguments[0] + "/DownloadRuntime");
    MediaLibraryService library(scratch + "/support", scratch + "/documents", false);
    DownloadCoordinator downloads(scratch + "/support/Downloads", scratch + "/documents", library, siteEngine);
    TorrentCoordinator torrents(scratch + "/support/Torrents", downloads, library.groups(), engine);

    QElapsedTimer timer;
    timer.start();
    TorrentDraft draft;
    try {
        auto resolving = torrents.resolve(arguments[1]);
        draft = co_await std::move(resolving);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "resolution failed: %s\n", error.what());
        co_return 1;
    }
    std::printf("resolve %.3f\n", timer.nsecsElapsed() / 1e9);
    QSet<qint64> videos;
    for (const TorrentFile& file : draft.metadata.files) {
        if (file.isVideo) {
            videos.insert(file.index);
        }
    }
    timer.restart();
    const QUuid id = torrents.enqueue(draft, videos, std::nullopt, 0); // no upload limit, as in the worker-alone run
    auto waiting = bench::waitForCompletion(torrents, id);
    if (!co_await std::move(waiting)) {
        co_return 1;
    }
    std::printf("download %.3f\n", timer.nsecsElapsed() / 1e9);
    std::printf("file %s\n", qPrintable(downloads.fileURL(downloads.items().first())));
    auto stopping = torrents.shutdown();
    co_await std::move(stopping);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runChainBenchmark(argc, argv, 3, "<Resources> <link> <scratch>", run);
}
