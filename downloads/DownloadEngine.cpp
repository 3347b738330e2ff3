/*
 * Supplies the default resolveSelection(), which awaits resolve() and pairs its video with an
 * empty second member; exceptions pass through.
 */
#include "downloads/DownloadEngine.h"

namespace quorvel {

QCoro::Task<DownloadResolution> DownloadEngine::resolveSelection(QString link, QString directory, CancellationToken token)
{
    auto task = resolve(std::move(link), std::move(directory), std::move(token));
    DownloadVideo video = co_await std::move(task);
    co_return DownloadResolution{std::move(video), {}};
}

} // namespace quorvel
