// One website download through the whole chain: the coordinator resolves the link with the
// site script, enqueues the default quality, the job worker runs the script (download and
// merge) and imports the file into a fresh library. Prints the wall times in seconds:
//   resolve <s>
//   download <s>   (enqueue to the library item being saved)
// Usage: downloads_chain_benchmark <DownloadRuntime folder> <link> <http proxy> <scratch folder>

#include "data/MediaLibraryService.h"
#include "downloads/BundledDownloadEngine.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/benchmarks/ChainBenchmarkSupport.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace quorvel;

namespace {

QCoro::Task<int> run(QStringList arguments)
{
    const QString scratch = arguments[3];
    BundledDownloadEngine engine(arguments[0]);
    engine.setExtraEnvironmentForTesting({QStringLiteral("http_proxy=") + arguments[2]});
    MediaLibraryService library(scratch + "/support", scratch + "/documents", false);
    DownloadCoordinator coordinator(scratch + "/support/Downloads", scratch + "/documents", library, engine);

    QElapsedTimer timer;
    timer.start();
    DownloadVideo video;
    try {
        auto resolving = coordinator.resolve(arguments[1]);
        video = co_await std::move(resolving);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "resolution failed: %s\n", error.what());
        co_return 1;
    }
    std::printf("resolve %.3f\n", timer.nsecsElapsed() / 1e9);
    timer.restart();
    const QUuid id = coordinator.enqueue(video, video.defaultQuality);
    auto waiting = bench::waitForCompletion(coordinator, id);
    if (!co_await std::move(waiting)) {
        co_return 1;
    }
    std::printf("download %.3f\n", timer.nsecsElapsed() / 1e9);
    std::printf("file %s\n", qPrintable(coordinator.fileURL(coordinator.items().first())));
    auto stopping = coordinator.shutdown();
    co_await std::move(stopping);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runChainBenchmark(argc, argv, 4, "<runtime> <link> <proxy> <scratch>", run);
}
