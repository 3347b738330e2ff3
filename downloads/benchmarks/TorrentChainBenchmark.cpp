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
#include "downloads/Pause.h"
#include "downloads/TorrentCoordinator.h"

#include <QCoreApplication>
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
    for (;;) {
        const auto job = std::find_if(torrents.jobs().begin(), torrents.jobs().end(),
                                      [&](const TorrentJob& j) { return j.id == id; });
        if (job != torrents.jobs().end() && !job->isActive()) {
            if (job->state != TorrentJob::State::completed) {
                std::fprintf(stderr, "the job ended %s (%s)\n", qPrintable(TorrentJob::rawValue(job->state)),
                             qPrintable(job->errorCode.value_or(QString())));
                co_return 1;
            }
            break;
        }
        auto pause = pauseFor(std::chrono::milliseconds(5));
        co_await std::move(pause);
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
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <Resources> <link> <scratch>\n", argv[0]);
        return 2;
    }
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    int status = 1;
    const auto body = [&]() -> QCoro::Task<void> {
        auto inner = run(arguments);
        status = co_await std::move(inner);
        QCoreApplication::quit();
    };
    auto task = body();
    app.exec();
    return status;
}
